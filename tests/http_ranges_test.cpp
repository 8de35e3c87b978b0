// Conditional requests and byte ranges of static files: the header fields a
// request head keeps, the HTTP dates and Range values they hold, and the
// answers built from them.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/http-date.hpp"
#include "http/protocol.hpp"

namespace mivo::http {
namespace {

using namespace std::string_literals;

// --- Header fields kept by the head reader -----------------------------------

struct FieldCase {
    // Used in the trace message, so a failure names the row.
    std::string name;
    std::string head;
    // Set for a head with no closing blank line. The loop then calls finish() after the last byte,
    // and the cut line must still count as a field.
    bool then_end_of_stream;
    // Absent and empty are different results: nullopt means no such field was kept, while "" means
    // the field was sent without a value, as in the "Range:" row.
    std::optional<std::string> range;
    std::optional<std::string> if_modified_since;
    // The last two expectations have defaults, so rows that send neither field can leave them out
    // and still assert that nothing was kept for them.
    std::optional<std::string> if_range = std::nullopt;
    std::optional<std::string> if_none_match = std::nullopt;
};

// Runs each head through the reader twice, as one chunk and as single bytes, and compares the four
// kept fields. Both runs share one set of expected values, so the result must not depend on how
// the bytes arrive.
TEST(RequestHeadReaderFields, KeepsTheFieldsThatAnswersDependOn) {
    // The rows fix the matching rules: names are compared without regard to case but must match
    // whole, so "Ranges", "X-Range" and "Range " are other names. Blanks around a value are
    // trimmed. A repeated field becomes one value joined by ", ", which the Range parser later
    // sees as a list. A line without a colon ends the collecting of fields, yet the head still
    // completes.
    const std::vector<FieldCase> cases = {
        {"none", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, std::nullopt, std::nullopt},
        {"range", "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n", false, "bytes=0-1", std::nullopt},
        {"names in any case", "GET / HTTP/1.1\nrAnGe: bytes=5-\nIF-MODIFIED-SINCE: d\n\n", false, "bytes=5-", "d"},
        {"spaces, tabs and CR around the value", "GET / HTTP/1.1\r\nRange: \t bytes=1-2 \t\r\n\r\n", false, "bytes=1-2",
         std::nullopt},
        {"no space after the colon", "GET / HTTP/1.1\r\nRange:bytes=1-2\r\n\r\n", false, "bytes=1-2", std::nullopt},
        {"empty value", "GET / HTTP/1.1\r\nRange:\r\n\r\n", false, "", std::nullopt},
        {"colon inside the value", "GET / HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", false,
         std::nullopt, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"sent twice: joined as a list", "GET / HTTP/1.1\r\nRange: bytes=0-1\r\nRange: bytes=4-5\r\n\r\n", false,
         "bytes=0-1, bytes=4-5", std::nullopt},
        {"space before the colon: another name", "GET / HTTP/1.1\r\nRange : bytes=0-1\r\n\r\n", false, std::nullopt,
         std::nullopt},
        {"longer name", "GET / HTTP/1.1\r\nRanges: bytes=0-1\r\nX-Range: bytes=0-1\r\n\r\n", false, std::nullopt,
         std::nullopt},
        {"folded continuation is not a field", "GET / HTTP/1.1\r\nX: a\r\n Range: bytes=0-1\r\n\r\n", false,
         std::nullopt, std::nullopt},
        {"after the end of the head", "GET / HTTP/1.1\r\n\r\nRange: bytes=0-1\r\n\r\n", false, std::nullopt,
         std::nullopt},
        {"after a line without colon", "GET / HTTP/1.1\r\nbogus\r\nRange: bytes=0-1\r\n\r\n", false, std::nullopt,
         std::nullopt},
        {"last line cut by the end of the stream", "GET / HTTP/1.1\r\nRange: bytes=0-1", true, "bytes=0-1",
         std::nullopt},
        {"in the request line, not a field", "GET /Range:x HTTP/1.1\r\n\r\n", false, std::nullopt, std::nullopt},
        {"all four",
         "GET / HTTP/1.1\r\nIf-Range: a\r\nIf-None-Match: \"e\"\r\nRange: r\r\nIf-Modified-Since: m\r\n\r\n", false,
         "r", "m", "a", "\"e\""},
    };
    for (const auto& c : cases) {
        // Fed byte by byte, the head is split between CR and LF, inside names and inside values,
        // so state that the reader holds between calls is exercised at each of these places.
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(c.name + (byte_by_byte ? " (byte by byte)" : " (one chunk)"));
            RequestHeadReader reader;
            if (byte_by_byte) {
                // The view points at the loop variable, which is gone after the call, so the
                // reader has to copy whatever it wants to keep.
                for (const char byte : c.head) reader.feed(std::string_view(&byte, 1));
            } else {
                reader.feed(c.head);
            }
            // For the cut head this must come before the status check, because no blank line has
            // marked the end.
            if (c.then_end_of_stream) reader.finish();
            // An assertion rather than an expectation: the fields of an incomplete head would say
            // nothing about the row.
            ASSERT_EQ(reader.status(), RequestHeadReader::Status::Complete);
            const RequestHeaders fields = reader.take_headers();
            EXPECT_EQ(fields.range, c.range);
            EXPECT_EQ(fields.if_modified_since, c.if_modified_since);
            EXPECT_EQ(fields.if_range, c.if_range);
            EXPECT_EQ(fields.if_none_match, c.if_none_match);
        }
    }
}

// The Range line has 13 + 40 + 1 = 54 characters, over max_line = 32, while the request line has
// 14. The whole head is 74 bytes, far below max_head = 1024, so the line limit alone can cause the
// refusal.
TEST(RequestHeadReaderFields, AFieldOverTheLineLimitRefusesTheHead) {
    RequestHeadReader reader(HeadLimits{.max_line = 32, .max_head = 1024});
    reader.feed("GET / HTTP/1.1\r\nRange: bytes=" + std::string(40, '1') + "-\r\n\r\n");
    EXPECT_EQ(reader.status(), RequestHeadReader::Status::TooLarge);
}

// --- HTTP dates --------------------------------------------------------------

constexpr std::int64_t unix_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// Universal time counts seconds from 1900 and Unix time from 1970. The constant
// unix_epoch_universal_time is the distance between them, so it is added to go from Unix to
// universal time.
constexpr std::int64_t universal_1994 = unix_1994 + unix_epoch_universal_time;
// Serves as the current time for the date parser, which needs one to choose the century of a
// two-digit year.
constexpr std::int64_t universal_2026 = 1798000000 + unix_epoch_universal_time;  // in 2026

// Expected values are written as Unix seconds, although the parser returns universal time. The
// loop adds the offset, so the table can hold the familiar numbers.
struct HttpDateCase {
    std::string text;
    std::optional<std::int64_t> unix_time;  // nullopt: not a date
};

// Accepts the three date forms and refuses near misses of each: wrong case, missing digits, extra
// blanks, trailing bytes and days or times that do not exist.
TEST(ParseHttpDate, ReadsTheThreeFormsAndNothingElse) {
    // A two-digit year is read relative to the 2026 clock. 94 would be 2094, 68 years ahead, so it
    // becomes 1994; 80 would be 54 years ahead and becomes 1980; 70 is 44 years ahead and stays
    // 2070. The leap second 23:59:60 on 31 Dec 2025 gives the same number as midnight after it,
    // 1767225600, while second 61 is refused.
    const std::vector<HttpDateCase> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", unix_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", unix_1994},
        {"Sun Nov  6 08:49:37 1994", unix_1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Mon, 01 Jan 1900 00:00:00 GMT", -unix_epoch_universal_time},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Wed, 31 Dec 2025 23:59:60 GMT", 1767225600},      // a leap second
        {"Mon, 06 Nov 1994 08:49:37 GMT", unix_1994},       // the weekday is not checked
        {"Tuesday, 01-Jan-80 00:00:00 GMT", 315532800},     // 2080 is more than 50 years ahead
        {"Wednesday, 01-Jan-70 00:00:00 GMT", 3155760000},  // 2070 is not
        {"Thu Jan  1 00:00:00 1970", 0},
        {"Thu Jan 01 00:00:00 1970", 0},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
        {"Sux, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT, Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov -994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT\0"s, std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"Sun Nov   6 08:49:37 1994", std::nullopt},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"784111777", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_http_date(c.text, universal_2026);
        // Comparing presence first guards the dereference below: a date that was wrongly refused
        // ends the test here instead of reading an empty optional.
        ASSERT_EQ(parsed.has_value(), c.unix_time.has_value());
        if (c.unix_time) {
            // The first row, for example, expects 784111777 plus the offset between the epochs.
            EXPECT_EQ(*parsed, *c.unix_time + unix_epoch_universal_time);
        }
    }
}

// Writing a universal time and parsing the text must give back the same number, which ties the
// writer and the parser to one epoch and to whole seconds.
TEST(ParseHttpDate, ReadsBackEveryDateThatIsWritten) {
    // Steps of seven days plus 3671 seconds shift the time of day by 1:01:11 each time, so hours,
    // minutes, seconds, days and months vary, and the weekday moves on after about 24 steps. The
    // range runs from 1900 for about 400 years. The LL keeps the product, 12648960000, from
    // overflowing a 32-bit int.
    for (std::int64_t time = 0; time < 400LL * 366 * 86400; time += 86400 * 7 + 3671) {
        ASSERT_EQ(parse_http_date(get_gmt_datestring(time), universal_2026), time) << time;
    }
}

// --- Range values ------------------------------------------------------------

using Kind = RangeRequest::Kind;

// Both offsets are inclusive and count from 0, so "bytes=0-0" is one byte. They are compared for
// Partial rows, and the other rows leave them at their defaults.
struct RangeCase {
    std::string value;
    std::int64_t size;
    Kind kind;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Separates three outcomes: one readable range that touches the file is Partial, one that starts
// at or past its end is Unsatisfiable, and a list or malformed value is Whole, as if no range had
// been asked for.
TEST(ParseRange, ReadsOneRangeAndIgnoresWhatItCannotRead) {
    // Twenty digits, above even the unsigned 64-bit maximum of 18446744073709551615, so a plain
    // conversion would overflow.
    const std::string huge = "99999999999999999999";
    // An end past the file is cut to size - 1: 990-2000 of 1000 bytes gives 990-999. A suffix
    // counts from the end: -100 gives 1000 - 100 = 900 to 999, and a suffix longer than the file
    // starts at 0. Reversed numbers are malformed even when both lie past the end, so 2000-1000 is
    // Whole and not Unsatisfiable. With a size of INT64_MAX the last offset is INT64_MAX - 1, so
    // the arithmetic must not step over the maximum.
    const std::vector<RangeCase> cases = {
        // one range
        {"bytes=0-499", 1000, Kind::Partial, 0, 499},
        {"bytes=0-0", 1000, Kind::Partial, 0, 0},
        {"bytes=0-1", 1, Kind::Partial, 0, 0},
        {"bytes=999-999", 1000, Kind::Partial, 999, 999},
        {"bytes=500-", 1000, Kind::Partial, 500, 999},
        {"bytes=0-", 1000, Kind::Partial, 0, 999},
        {"bytes=-100", 1000, Kind::Partial, 900, 999},
        {"bytes=-1", 1000, Kind::Partial, 999, 999},
        {"BYTES=1-2", 1000, Kind::Partial, 1, 2},
        {"  bytes=1-2\t", 1000, Kind::Partial, 1, 2},
        {"bytes=007-010", 1000, Kind::Partial, 7, 10},
        // the end is past the end of the file, the suffix longer than the file
        {"bytes=990-2000", 1000, Kind::Partial, 990, 999},
        {"bytes=-1000", 1000, Kind::Partial, 0, 999},
        {"bytes=-2000", 1000, Kind::Partial, 0, 999},
        // starting at or past the end
        {"bytes=1000-", 1000, Kind::Unsatisfiable},
        {"bytes=1000-1001", 1000, Kind::Unsatisfiable},
        {"bytes=5000-6000", 1000, Kind::Unsatisfiable},
        {"bytes=-0", 1000, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"bytes=0-0", 0, Kind::Unsatisfiable},
        {"bytes=-1", 0, Kind::Unsatisfiable},
        // numbers beyond 64 bits count as larger than any file
        {"bytes=" + huge + "-", 1000, Kind::Unsatisfiable},
        {"bytes=" + huge + "-" + huge, 1000, Kind::Unsatisfiable},
        {"bytes=0-" + huge, 1000, Kind::Partial, 0, 999},
        {"bytes=-" + huge, 1000, Kind::Partial, 0, 999},
        {"bytes=9223372036854775807-", 1000, Kind::Unsatisfiable},
        {"bytes=9223372036854775806-9223372036854775807", INT64_MAX, Kind::Partial, 9223372036854775806,
         9223372036854775806},
        // several ranges: the whole file
        {"bytes=0-1,5-6", 1000, Kind::Whole},
        {"bytes=0-1, 5-6", 1000, Kind::Whole},
        {"bytes=0-1,", 1000, Kind::Whole},
        {"bytes=2000-3000,0-1", 1000, Kind::Whole},
        // malformed: ignored
        {"", 1000, Kind::Whole},
        {"bytes", 1000, Kind::Whole},
        {"bytes=", 1000, Kind::Whole},
        {"bytes=-", 1000, Kind::Whole},
        {"bytes=--1", 1000, Kind::Whole},
        {"bytes=1-2-3", 1000, Kind::Whole},
        {"bytes=5-3", 1000, Kind::Whole},
        {"bytes=2000-1000", 1000, Kind::Whole},
        {"bytes=a-b", 1000, Kind::Whole},
        {"bytes=1-a", 1000, Kind::Whole},
        {"bytes=0x1-2", 1000, Kind::Whole},
        {"bytes=+1-2", 1000, Kind::Whole},
        {"bytes=1-+2", 1000, Kind::Whole},
        {"bytes= 1-2", 1000, Kind::Whole},
        {"bytes=1 -2", 1000, Kind::Whole},
        {"bytes=1- 2", 1000, Kind::Whole},
        {"bytes = 1-2", 1000, Kind::Whole},
        {"bytes:1-2", 1000, Kind::Whole},
        {"byte=1-2", 1000, Kind::Whole},
        {"items=0-1", 1000, Kind::Whole},
        {"1-2", 1000, Kind::Whole},
        {"bytes=\xD9\xA1-2", 1000, Kind::Whole},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) {
        // The size is part of the trace because the same value, such as "bytes=0-", has different
        // outcomes for 1000 and for 0 bytes.
        SCOPED_TRACE("\"" + c.value + "\" of " + std::to_string(c.size) + " bytes");
        const RangeRequest range = parse_range(c.value, c.size);
        EXPECT_EQ(range.kind, c.kind);
        // Offsets carry meaning for a partial answer alone, so nothing is demanded of them for the
        // other kinds.
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
        }
    }
}

// --- Answers for files -------------------------------------------------------

constexpr std::int64_t now = universal_1994 + 3600;
// A whole second, one hour before the response time. With no fraction, the date and the file's
// write time agree exactly, and a date alone can prove a copy current.
constexpr std::int64_t modified = universal_1994;
// Written out by hand rather than formatted from the constants, so a fault in the date writer
// shows up. These two texts must be changed together with the constants above them.
const std::string now_text = "Sun, 06 Nov 1994 09:49:37 GMT";
const std::string modified_text = "Sun, 06 Nov 1994 08:49:37 GMT";
// The last fields of each head that is compared in full, including the blank line that ends it.
const std::string closing = "Date: " + now_text + "\r\nServer: mivo/0.1.1\r\nConnection: close\r\n\r\n";
// Both parts are hexadecimal without leading zeros: 3e8 is 1000, and the first part is
// 784111777000000000. The quotes belong to the tag.
const std::string tag = "\"ae1b981bc490a00-3e8\"";  // the write date's nanoseconds and the size, 1000
// These three fields appear together and in this order in the 200, 206 and 304 answers, but not in
// the 416 answer.
const std::string validators =
    "Last-Modified: " + modified_text + "\r\nETag: " + tag + "\r\nCache-Control: no-cache\r\n";

// The write date in nanoseconds of the universal time UNIVERSAL, and FRACTION
// nanoseconds more.
constexpr std::int64_t nanoseconds_of(std::int64_t universal, std::int64_t fraction = 0) {
    // The offset is removed first because write dates count from 1970. For the 1994 date the
    // product is about 7.8e17, well inside 64 bits.
    return (universal - unix_epoch_universal_time) * 1000000000 + fraction;
}

Request request_with(std::string method, RequestHeaders headers) {
    Request request;
    // The comparison has to come before the next line moves the string away, since a moved-from
    // string has no specified content.
    request.is_head = method == "HEAD";
    request.method = std::move(method);
    request.headers = std::move(headers);
    return request;
}

// Gives a real descriptor that can be owned and closed. That the device holds no bytes does not
// matter, since the size is passed to file_response separately.
UniqueFd open_dev_null() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// One request and the complete answer expected for it: the exact head, and the window of the file
// to send after it.
struct AnswerCase {
    std::string name;
    std::string method;
    RequestHeaders headers;
    std::string head;
    std::int64_t file_start;
    // The window length, not the size of the file: "bytes=990-" of 1000 bytes has start 990 and
    // length 10.
    std::int64_t file_size;  // 0: no file follows
};

// Checks the order in which the conditions decide. If-None-Match goes first and replaces
// If-Modified-Since, either can end in 304 before the range is looked at, and If-Range then
// decides whether the range is honoured. Methods other than GET and HEAD ignore the conditions and
// the range.
TEST(FileResponse, AnswersWithTheWholeFileAPartOrNothing) {
    const std::string whole_head = "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nContent-Length: 1000\r\n" +
                                   validators + "Accept-Ranges: bytes\r\n" + closing;
    // The caller passes the length and the range separately, and they must agree: both ends are
    // inclusive, so 100-199 is 199 - 100 + 1 = 100 bytes.
    const auto partial_head = [](std::string length, std::string range) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Type: video/webm\r\nContent-Length: " + length +
               "\r\nContent-Range: bytes " + range + "/1000\r\n" + validators + "Accept-Ranges: bytes\r\n" + closing;
    };
    // A 304 repeats the validators but describes no content, so it has no Content-Type,
    // Content-Length or Accept-Ranges.
    const std::string not_modified_head = "HTTP/1.1 304 Not Modified\r\n" + validators + closing;
    // The star stands in place of a range, and the number after the slash tells the client the
    // real size.
    const std::string unsatisfiable_head =
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n" + closing;
    // One second on each side of the write date, the smallest step an HTTP date can express.
    const std::string earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
    const std::string later = "Sun, 06 Nov 1994 08:49:38 GMT";

    // For HEAD the head is the same as for GET, Content-Length included, but the window is empty.
    // If-None-Match compares weakly, so W/ before the tag still gives 304. If-Range compares
    // strongly, so the same prefix makes the range void and the whole file is sent. A date in
    // If-Range must equal the write date, and a later one does not count.
    const std::vector<AnswerCase> cases = {
        {"plain GET", "GET", {}, whole_head, 0, 1000},
        {"plain HEAD", "HEAD", {}, whole_head, 0, 0},
        {"another method is answered like GET", "POST", {}, whole_head, 0, 1000},
        {"range", "GET", {.range = "bytes=100-199"}, partial_head("100", "100-199"), 100, 100},
        {"range for HEAD", "HEAD", {.range = "bytes=100-199"}, partial_head("100", "100-199"), 0, 0},
        {"open range", "GET", {.range = "bytes=990-"}, partial_head("10", "990-999"), 990, 10},
        {"suffix range", "GET", {.range = "bytes=-10"}, partial_head("10", "990-999"), 990, 10},
        {"suffix longer than the file", "GET", {.range = "bytes=-5000"}, partial_head("1000", "0-999"), 0, 1000},
        {"range past the end", "GET", {.range = "bytes=1000-"}, unsatisfiable_head, 0, 0},
        {"range past the end for HEAD", "HEAD", {.range = "bytes=1000-"}, unsatisfiable_head, 0, 0},
        {"several ranges", "GET", {.range = "bytes=0-1,3-4"}, whole_head, 0, 1000},
        {"malformed range", "GET", {.range = "bytes=x-"}, whole_head, 0, 1000},
        {"range with another method", "POST", {.range = "bytes=0-1"}, whole_head, 0, 1000},
        {"modified since an earlier date", "GET", {.if_modified_since = earlier}, whole_head, 0, 1000},
        {"not modified since the write date", "GET", {.if_modified_since = modified_text}, not_modified_head, 0, 0},
        {"not modified since a later date", "GET", {.if_modified_since = later}, not_modified_head, 0, 0},
        {"not modified, in the obsolete form",
         "GET",
         {.if_modified_since = "Sunday, 06-Nov-94 08:49:37 GMT"},
         not_modified_head,
         0,
         0},
        {"not modified for HEAD", "HEAD", {.if_modified_since = later}, not_modified_head, 0, 0},
        {"not modified comes before the range",
         "GET",
         {.range = "bytes=0-1", .if_modified_since = later},
         not_modified_head,
         0,
         0},
        {"modified: the range is sent",
         "GET",
         {.range = "bytes=0-1", .if_modified_since = earlier},
         partial_head("2", "0-1"),
         0,
         2},
        {"unparseable date is ignored", "GET", {.if_modified_since = "yesterday"}, whole_head, 0, 1000},
        {"two dates are ignored", "GET", {.if_modified_since = later + ", " + later}, whole_head, 0, 1000},
        {"conditional with another method", "POST", {.if_modified_since = later}, whole_head, 0, 1000},
        {"If-None-Match overrides If-Modified-Since",
         "GET",
         {.if_modified_since = later, .if_none_match = "\"abc\""},
         whole_head,
         0,
         1000},
        {"If-None-Match: * matches the file", "GET", {.if_none_match = "*"}, not_modified_head, 0, 0},
        {"If-None-Match with the file's tag", "GET", {.if_none_match = tag}, not_modified_head, 0, 0},
        {"If-None-Match with the file's tag for HEAD", "HEAD", {.if_none_match = tag}, not_modified_head, 0, 0},
        {"If-None-Match with the file's tag overrides an earlier date",
         "GET",
         {.if_modified_since = earlier, .if_none_match = "\"abc\", W/" + tag},
         not_modified_head,
         0,
         0},
        {"If-None-Match with the file's tag comes before the range",
         "GET",
         {.range = "bytes=0-1", .if_none_match = tag},
         not_modified_head,
         0,
         0},
        {"If-None-Match with the file's tag and another method", "POST", {.if_none_match = tag}, whole_head, 0, 1000},
        {"If-Range with the file's tag",
         "GET",
         {.range = "bytes=0-1", .if_range = tag},
         partial_head("2", "0-1"),
         0,
         2},
        {"If-Range with the file's tag made weak",
         "GET",
         {.range = "bytes=0-1", .if_range = "W/" + tag},
         whole_head,
         0,
         1000},
        {"If-Range with the write date",
         "GET",
         {.range = "bytes=0-1", .if_range = modified_text},
         partial_head("2", "0-1"),
         0,
         2},
        {"If-Range with another date", "GET", {.range = "bytes=0-1", .if_range = later}, whole_head, 0, 1000},
        {"If-Range with an entity tag", "GET", {.range = "bytes=0-1", .if_range = "\"abc\""}, whole_head, 0, 1000},
        {"If-Range alone", "GET", {.if_range = modified_text}, whole_head, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each row, because the descriptor is moved into the call and belongs to
        // the answer afterwards.
        UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const Response response = file_response(request_with(c.method, c.headers),
                                                {.content_type = "video/webm",
                                                 .file = std::move(file),
                                                 .size = 1000,
                                                 .write_date_ns = nanoseconds_of(modified)},
                                                now);
        // Comparing the whole text also fixes the order of the fields and shows that no extra ones
        // are sent.
        EXPECT_EQ(response.head, c.head);
        // File content travels through the descriptor and the window, so the in-memory body stays
        // empty in each of these answers.
        EXPECT_EQ(response.body, "");
        // An answer that sends nothing from the file must not hold on to the descriptor either.
        EXPECT_EQ(static_cast<bool>(response.file), c.file_size > 0);
        EXPECT_EQ(response.file_start, c.file_start);
        EXPECT_EQ(response.file_size, c.file_size);
    }
}

// Changing the date by a single nanosecond changes the tag, which is what lets it tell apart two
// writes within one second.
TEST(EntityTag, NamesTheWriteDateToTheNanosecondAndTheSize) {
    EXPECT_EQ(entity_tag(nanoseconds_of(modified), 1000), tag);
    // 250000000 is ee6b280 in hexadecimal, and bc490a00 + ee6b280 = cb2fbc80, the last eight
    // digits of the date part.
    EXPECT_EQ(entity_tag(nanoseconds_of(modified, 250000000), 1000), "\"ae1b981cb2fbc80-3e8\"");
    EXPECT_EQ(entity_tag(nanoseconds_of(modified, 1), 1000), "\"ae1b981bc490a01-3e8\"");
    // Zero is written as a single digit, so neither part is ever empty here.
    EXPECT_EQ(entity_tag(0, 0), "\"0-0\"");
}

// The weak comparison ignores a W/ prefix on the listed tag. The rest of the table is about
// reading the list: commas separate tags only outside quotes, blanks around entries are skipped,
// and a malformed entry ends the reading, so a matching tag behind it does not count.
TEST(NoneMatch, NamesTheTagInTheWeakComparison) {
    struct Case {
        std::string field;
        bool names;
    };
    const std::vector<Case> cases = {
        {tag, true},
        {"W/" + tag, true},
        {"*", true},
        {" * ", true},
        {"\"abc\", " + tag, true},
        {"\"abc\",W/" + tag + ",\"def\"", true},
        {"\"a,b\", " + tag, true},  // a comma inside a tag separates nothing
        {"\"abc\"", false},
        {"\"ae1b981bc490a00-3e9\"", false},  // the same date, another size
        {"\"ae1b981bc490a01-3e8\"", false},  // a nanosecond later
        {"", false},
        {"ae1b981bc490a00-3e8", false},  // unquoted
        {"w/" + tag, false},             // the prefix is case-sensitive
        {"*, " + tag, false},            // "*" stands alone or not at all
        {"\"abc\" x " + tag, false},     // malformed: read no further
        {"\"abc", false},
    };
    // The tag looked for stays the same, and the field alone varies from row to row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(none_match_names(c.field, tag), c.names);
    }
}

// The tag carries the fraction and the date does not, so the same request date that gives 304 for
// a file written on the full second must give 200 here.
TEST(FileResponse, ADateCannotTellAWriteWithinItsSecond) {
    // Written a quarter of a second into the second Last-Modified names: a
    // copy fetched in that second may be older than the file.
    const std::int64_t written = nanoseconds_of(modified, 250000000);
    // The tag used by the tests above stands here for an earlier write at the start of the same
    // second, with the same size.
    const std::string quarter_tag = "\"ae1b981cb2fbc80-3e8\"";
    // The fraction is dropped in Last-Modified, so the date text is the same as for a write on the
    // full second.
    const std::string quarter_validators =
        "Last-Modified: " + modified_text + "\r\nETag: " + quarter_tag + "\r\nCache-Control: no-cache\r\n";
    const std::string whole_head = "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nContent-Length: 1000\r\n" +
                                   quarter_validators + "Accept-Ranges: bytes\r\n" + closing;
    const std::string not_modified_head = "HTTP/1.1 304 Not Modified\r\n" + quarter_validators + closing;
    const std::string partial_head =
        "HTTP/1.1 206 Partial Content\r\nContent-Type: video/webm\r\nContent-Length: "
        "2\r\nContent-Range: bytes 0-1/1000\r\n" +
        quarter_validators + "Accept-Ranges: bytes\r\n" + closing;
    const std::string later = "Sun, 06 Nov 1994 08:49:38 GMT";
    // The file was written at 37.25 seconds. A request date of second 37 lies before that, so the
    // file counts as modified; second 38 lies after it and gives 304. If-Range with second 37 is
    // refused for the same reason, as joining parts of two different writes would corrupt the
    // client's copy.
    const std::vector<AnswerCase> cases = {
        {"the second of the write date", "GET", {.if_modified_since = modified_text}, whole_head, 0, 1000},
        {"a later second", "GET", {.if_modified_since = later}, not_modified_head, 0, 0},
        {"the tag of the write before", "GET", {.if_none_match = tag}, whole_head, 0, 1000},
        {"the tag of the write before, with a later date",
         "GET",
         {.if_modified_since = later, .if_none_match = tag},
         whole_head,
         0,
         1000},
        {"the file's own tag", "GET", {.if_none_match = quarter_tag}, not_modified_head, 0, 0},
        {"If-Range with the second of the write date",
         "GET",
         {.range = "bytes=0-1", .if_range = modified_text},
         whole_head,
         0,
         1000},
        {"If-Range with the tag of the write before",
         "GET",
         {.range = "bytes=0-1", .if_range = tag},
         whole_head,
         0,
         1000},
        {"If-Range with the file's own tag",
         "GET",
         {.range = "bytes=0-1", .if_range = quarter_tag},
         partial_head,
         0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = file_response(
            request_with(c.method, c.headers),
            {.content_type = "video/webm", .file = open_dev_null(), .size = 1000, .write_date_ns = written}, now);
        EXPECT_EQ(response.head, c.head);
        EXPECT_EQ(response.file_start, c.file_start);
        EXPECT_EQ(response.file_size, c.file_size);
    }
}

// Without the limit the date sent would be 500 seconds ahead of the Date field, 09:57:57 instead
// of 09:49:37.
TEST(FileResponse, NeverDatesAFileAfterTheResponse) {
    // A write date in the future (a clock set wrong) is sent as the current time.
    const Response response =
        file_response(request_with("GET", {}),
                      {.content_type = "text/css", .size = 1, .write_date_ns = nanoseconds_of(now + 500)}, now);
    // The line ends on both sides make sure that a complete field is matched and not a part of a
    // longer one.
    EXPECT_NE(response.head.find("\r\nLast-Modified: " + now_text + "\r\n"), std::string::npos) << response.head;
    // ... and the same date asked for again is current.
    const Response again =
        file_response(request_with("GET", {.if_modified_since = now_text}),
                      {.content_type = "text/css", .size = 1, .write_date_ns = nanoseconds_of(now + 500)}, now);
    // The comparison has to use the limited date as well. Against the raw write date, 500 seconds
    // later, the client's date would look old and the file would be sent again on each request.
    EXPECT_TRUE(again.head.starts_with("HTTP/1.1 304 Not Modified\r\n")) << again.head;
}

// With a size of 0 there is no first byte, so even "bytes=0-" cannot be satisfied, while a request
// without a range is an ordinary 200 of length 0.
TEST(FileResponse, AnEmptyFileIsSentWholeAndHasNoRange) {
    const Response whole =
        file_response(request_with("GET", {}),
                      {.content_type = "text/plain", .size = 0, .write_date_ns = nanoseconds_of(modified)}, now);
    EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(whole.head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
    const Response range =
        file_response(request_with("GET", {.range = "bytes=0-"}),
                      {.content_type = "text/plain", .size = 0, .write_date_ns = nanoseconds_of(modified)}, now);
    EXPECT_TRUE(range.head.starts_with("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n"))
        << range.head;
}

// F_GETFD reads a flag without changing the descriptor and fails with EBADF when the number is not
// open. errno is looked at only after a failed call, where its value is meaningful.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A HEAD answer sends no content, so the file must be closed inside file_response and not later,
// when the answer itself goes away.
TEST(FileResponse, ClosesTheFileForHeadAtOnce) {
    UniqueFd file = open_dev_null();
    // The number is saved before the move, since the local owner no longer holds it afterwards.
    const int fd = file.get();
    // Without this check a failed open would make the final expectation pass for the wrong reason.
    ASSERT_TRUE(is_open(fd));
    const Response response = file_response(
        request_with("HEAD", {}),
        {.content_type = "text/plain", .file = std::move(file), .size = 10, .write_date_ns = nanoseconds_of(modified)},
        now);
    // The answer is still alive at this point, so its destructor cannot be what closed the
    // descriptor.
    EXPECT_FALSE(is_open(fd));
}

// Follows one descriptor from the local owner into the answer, through a move of the answer, and
// to its closing at the end of the block.
TEST(FileResponse, OwnsTheDescriptor) {
    // Declared outside the block, so the number can still be tested after the owners are
    // destroyed.
    int fd = -1;
    {
        UniqueFd file = open_dev_null();
        fd = file.get();
        Response response = file_response(request_with("GET", {}),
                                          {.content_type = "text/plain",
                                           .file = std::move(file),
                                           .size = 10,
                                           .write_date_ns = nanoseconds_of(modified)},
                                          now);
        // The same number shows that ownership was handed over and the descriptor was not
        // duplicated.
        EXPECT_EQ(response.file.get(), fd);
        Response moved = std::move(response);
        // Moving the answer must neither close the file nor leave it without an owner.
        EXPECT_TRUE(is_open(fd));
    }
    // Both answers are destroyed at the end of the block, and the one that was moved to closes the
    // file.
    EXPECT_FALSE(is_open(fd));
}

// The parameter is appended after "; ", which gives a complete Content-Type value.
TEST(Utf8TextType, FollowsTheMediaTypeWithTheCharset) {
    EXPECT_EQ(utf8_text_type("text/html"), "text/html; charset=utf-8");
    EXPECT_EQ(utf8_text_type("text/plain"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace mivo::http
