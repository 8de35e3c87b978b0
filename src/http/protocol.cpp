/*
 * Turns the bytes of a request into its parts and builds the heads and bodies of responses.
 * RequestHeadReader gathers the request line and a few header fields within size limits;
 * parse_request splits that line and decodes its path, and path_is_confined has to be given the
 * decoded path because it does not look at percent escapes. For a file, file_response settles the
 * conditional fields first, then the range, and only then passes the open file on. Every response
 * head is written by format_response_head, which announces that the connection closes.
 */
#include "http/protocol.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "base/text.hpp"

namespace mivo::http {
namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Without the spaces, tabs and carriage returns at either end.
std::string_view trim_whitespace(std::string_view text) {
    // Once a first kept character exists, the search from the end must find one too, so the length
    // below cannot underflow.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string quoted(std::string_view text) {
    std::string result = "\"";
    result.append(text);
    result += '"';
    return result;
}

}  // namespace

// Reads the two characters as an integer parser that stops at junk would: optional whitespace, an
// optional sign, then hexadecimal digits up to the first other character. So "4G" gives 4 and "+A"
// gives 10. The fallback replaces only an escape without digits; a negative number fails even when
// a fallback is given.
Result<unsigned char> http_char(char first, char second, std::optional<unsigned char> fallback) {
    const std::array<char, 2> chars = {first, second};
    std::size_t i = 0;
    while (i < chars.size() && text::is_lisp_whitespace(static_cast<unsigned char>(chars[i]))) ++i;
    bool negative = false;
    if (i < chars.size() && (chars[i] == '+' || chars[i] == '-')) {
        negative = chars[i] == '-';
        ++i;
    }
    int value = 0;
    int digits = 0;
    for (; i < chars.size() && hex_digit_value(chars[i]) >= 0; ++i, ++digits) {
        value = value * 16 + hex_digit_value(chars[i]);
    }
    const std::string escape = {'%', first, second};
    if (digits == 0) {
        if (fallback) return *fallback;
        return Failure{"Escape " + quoted(escape) + " has no hexadecimal digit"};
    }
    // "-0" passes as 0. Two digits give at most 255, so the cast below loses nothing.
    if (negative && value != 0) {
        return Failure{"Escape " + quoted(escape) + " reads as a negative number"};
    }
    return static_cast<unsigned char>(value);
}

// Decodes in a single pass, so "%2541" becomes "%41" and is not decoded again. A plus sign stays a
// plus sign, and the result may hold any byte, NUL included.
Result<std::string> decode_url(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // The escape needs the percent sign and two more characters: "%4" at the end leaves 2 and
        // fails before text[i + 2] could be read out of bounds.
        if (text.size() - i < 3) {
            return Failure{"Percent sign without two following characters in " + quoted(text)};
        }
        auto byte = http_char(text[i + 1], text[i + 2]);
        if (!byte.ok()) return Failure{byte.error() + " in " + quoted(text)};
        decoded += static_cast<char>(byte.value());
        // Together with the loop's own increment this steps over all three characters of the
        // escape.
        i += 2;
    }
    return decoded;
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::ascii_iequal(text.substr(0, prefix.size()), prefix);
}

// The path of an absolute URL after the '/' that ends its host, or empty for
// a URL without one; nullopt when the target is no http or https URL.
std::optional<std::string_view> path_of_absolute_url(std::string_view target) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(target, scheme)) continue;
        const std::string_view after_scheme = target.substr(scheme.size());
        const std::size_t slash = after_scheme.find('/');
        if (slash == std::string_view::npos) return std::string_view{};
        return after_scheme.substr(slash + 1);
    }
    return std::nullopt;
}

}  // namespace

// Splits "METHOD target version" by position, without checking the method or the version. The
// target is cut out before it is decoded, so an encoded "%3F" or "%20" becomes part of the path
// and never ends it.
Result<Request> parse_request(std::string_view line) {
    const std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) {
        return Failure{"Request line without a space: " + quoted(line)};
    }
    const std::size_t target_start = first_space + 1;
    const std::size_t question_mark = line.find('?');
    // Without a query the path runs to the last space, not the next one, so "GET /a b HTTP/1.1"
    // asks for "a b". With a query it ends at the first question mark.
    const std::size_t target_end = question_mark != std::string_view::npos ? question_mark : line.rfind(' ');
    // Catches "GET /", whose only space is also its last: the end, 3, lies before the start, 4. It
    // also guarantees a non-empty target, which target.front() below relies on.
    if (target_end <= target_start) {
        return Failure{"Request line whose path ends before it starts: " + quoted(line)};
    }
    std::string_view target = line.substr(target_start, target_end - target_start);
    bool has_path = true;
    if (target.front() == '/') {
        target.remove_prefix(1);
    } else if (const auto path = path_of_absolute_url(target)) {
        target = *path;
    } else {
        // A target such as "*" is neither a path nor an http URL; it is still decoded and stored
        // in request.path, so callers must look at has_path before using that as a file path.
        has_path = false;
    }
    auto path = decode_url(target);
    if (!path.ok()) return Failure{path.error()};

    Request request;
    request.method.resize(first_space);
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(first_space), request.method.begin(),
                   [](char c) { return text::ascii_upper(c); });
    request.is_head = request.method == "HEAD";
    request.path = std::move(path).value();
    request.has_path = has_path;
    if (question_mark != std::string_view::npos) {
        const std::size_t last_space = line.rfind(' ');
        // When no space follows the question mark there is no version, and the query takes the
        // rest of the line. The query is kept undecoded.
        const std::size_t query_end = last_space > question_mark ? last_space : line.size();
        request.query = line.substr(question_mark + 1, query_end - question_mark - 1);
    }
    return request;
}

// Refuses a suspicious path instead of normalising it: "a/../b" fails although it would stay
// inside, while "a..b" and "..." pass because only a whole segment of two dots counts. Slash and
// backslash both separate segments.
bool path_is_confined(std::string_view path) {
    // Bytes that are not UTF-8 are a name like any other: a file may be named
    // so, and no file system reads an overlong form as a slash or a dot.
    if (path.find('\0') != std::string_view::npos) return false;
    // parse_request removes just one leading slash, so a request for "//etc" arrives here as
    // "/etc" and is refused as absolute.
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
    std::size_t segment_start = 0;
    for (;;) {
        const std::size_t segment_end = path.find_first_of("/\\", segment_start);
        // On the last segment segment_end is npos; the count is then huge and substr cuts it to
        // what remains, so a trailing ".." is seen before the loop returns.
        const std::string_view segment = path.substr(segment_start, segment_end - segment_start);
        if (segment == "..") return false;
        if (segment_end == std::string_view::npos) return true;
        segment_start = segment_end + 1;
    }
}

// Makes text fit for display on one line: control characters and bytes that are not valid UTF-8
// become \xNN, other text stays. A backslash passes unchanged, so the result cannot be decoded
// back reliably.
std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        // The longest valid UTF-8 sequence starting here, else one bad byte.
        std::size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
        // U+0080 to U+009F are controls too (CSI among them).
        const bool c1_control = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // The length test comes first so that a sequence cut off at the end is escaped instead of
        // being checked short. Only one byte is consumed on failure and scanning resumes at the
        // next: C2 9B gives \xC2, then 9B, which cannot start a sequence, gives \x9B.
        if (length > 1 && !c1_control && i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            escape(byte);
            ++i;
        }
    }
    return out;
}

// Ends reading for good: feed and finish do nothing more once the status has left NeedMore, so the
// first reason is the one that stays.
RequestHeadReader::Status RequestHeadReader::refuse(Status status, std::string why) {
    status_ = status;
    failure_ = std::move(why);
    return status_;
}

// Takes the head in pieces of any size; a line split between calls accumulates in request_line_ or
// header_line_ until its line feed arrives. Bytes after the end of the head are ignored.
RequestHeadReader::Status RequestHeadReader::feed(std::string_view bytes) {
    while (status_ == Status::NeedMore && !bytes.empty()) {
        const std::size_t line_feed = bytes.find('\n');
        const bool line_ends = line_feed != std::string_view::npos;
        const std::string_view piece = bytes.substr(0, line_ends ? line_feed : bytes.size());
        bytes.remove_prefix(line_ends ? line_feed + 1 : bytes.size());

        // Measured before appending, so a stored line never grows past max_line. A carriage return
        // counts towards the length, the line feed does not.
        const std::size_t line_length = (in_header_lines_ ? header_line_.size() : request_line_.size()) + piece.size();
        if (line_length > limits_.max_line) {
            return refuse(Status::TooLarge, (in_header_lines_ ? "Header" : "Request") +
                                                std::string(" line longer than ") + std::to_string(limits_.max_line) +
                                                " bytes");
        }
        // Counts every byte of the head, including fields that keep_field throws away, so many
        // short lines still run into max_head.
        head_length_ += piece.size() + (line_ends ? 1 : 0);
        if (head_length_ > limits_.max_head) {
            return refuse(Status::TooLarge, "Request head longer than " + std::to_string(limits_.max_head) + " bytes");
        }

        if (!in_header_lines_) {
            request_line_.append(piece);
            // The line feed that ends the request line switches all later pieces to header lines,
            // even if the request line was empty.
            in_header_lines_ = line_ends;
            continue;
        }
        header_line_.append(piece);
        if (line_ends) {
            // A blank line still holds its carriage return here, so the end of the head is
            // recognised by the missing colon. Any other line without a colon ends the head as
            // well.
            if (header_line_.find(':') == std::string::npos) {
                status_ = Status::Complete;
            } else {
                keep_field(header_line_);
            }
            header_line_.clear();
        }
    }
    return status_;
}

// Called when the client has stopped sending. A head without its closing blank line is accepted,
// even a request line without a line feed; only a connection that sent no byte at all is refused.
RequestHeadReader::Status RequestHeadReader::finish() {
    if (status_ != Status::NeedMore) return status_;
    if (head_length_ == 0) {
        return refuse(Status::ClosedBeforeLine,
                      "End of stream before the request line: the client closed the connection");
    }
    // The last header line may lack its line feed and so was not yet handled by feed; without a
    // colon it is dropped.
    if (header_line_.find(':') != std::string::npos) keep_field(header_line_);
    header_line_.clear();
    status_ = Status::Complete;
    return status_;
}

// Keeps the value of a "Name: value" line when Name is one of RequestHeaders'
// fields. The name is matched ignoring case and must reach the colon; the
// value loses the spaces, tabs and CR around it.
void RequestHeadReader::keep_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::optional<std::string>* field = nullptr;
    if (text::ascii_iequal(name, "range")) {
        field = &headers_.range;
    } else if (text::ascii_iequal(name, "if-range")) {
        field = &headers_.if_range;
    } else if (text::ascii_iequal(name, "if-modified-since")) {
        field = &headers_.if_modified_since;
    } else if (text::ascii_iequal(name, "if-none-match")) {
        field = &headers_.if_none_match;
    } else {
        return;
    }
    const std::string_view value = trim_whitespace(line.substr(colon + 1));
    // A repeated field is joined to the earlier value with a comma, as HTTP does for lists. Two
    // Range lines thus become one value with a comma, which parse_range answers with the whole
    // file.
    if (*field) {
        (*field)->append(", ").append(value);
    } else {
        field->emplace(value);
    }
}

// Writes the caller's headers in their order, then Date, Server and Connection, then the empty
// line that ends the head. Callers therefore must not pass those three themselves, or they appear
// twice.
std::string format_response_head(std::string_view status_line, std::span<const Header> headers, std::string_view date) {
    const std::string server = "mivo/" + std::string(server_version);
    const std::array<Header, 3> closing_headers = {Header{"Date", date}, Header{"Server", server},
                                                   Header{"Connection", "close"}};
    std::string head;
    head.reserve(160);
    head.append(status_line).append("\r\n");
    for (const auto& list : {headers, std::span<const Header>(closing_headers)}) {
        for (const Header& header : list) {
            head.append(header.name).append(": ").append(header.value).append("\r\n");
        }
    }
    head.append("\r\n");
    return head;
}

std::string utf8_text_type(std::string_view media_type) { return std::string(media_type) + "; charset=utf-8"; }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a run of decimal digits, or nullopt when TEXT is empty or
// holds anything else; a value beyond 64 bits stays at the largest one.
std::optional<std::int64_t> decimal(std::string_view text) {
    // Signs and spaces are refused too, which lets parse_range treat "bytes=--5" as malformed.
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and gives exactly the largest value; an 8 lowers the bound
        // to 922337203685477579 and returns the largest value instead.
        if (value > (largest - digit) / 10) return largest;
        value = value * 10 + digit;
    }
    return value;
}

constexpr std::int64_t nanoseconds_per_second = 1000000000;

// A file's write date as the date fields see it: a universal time in whole
// seconds, and whether the file was written after that second began, when a
// date naming that second cannot tell whether it was written again in it.
struct WriteDate {
    std::int64_t universal_time = 0;
    bool within_second = false;
};

// The write date of a file written at WRITE_DATE_NS; a date later than NOW
// (a clock set wrong) is taken as NOW.
WriteDate write_date_of(std::int64_t write_date_ns, std::int64_t now) {
    std::int64_t seconds = write_date_ns / nanoseconds_per_second;
    std::int64_t fraction = write_date_ns % nanoseconds_per_second;
    // Division rounds towards zero, so -1 ns gives second 0 and fraction -1; the correction turns
    // that into second -1 and fraction 999999999.
    if (fraction < 0) {  // before 1970: the second begins earlier
        --seconds;
        fraction += nanoseconds_per_second;
    }
    const std::int64_t universal_time = seconds + unix_epoch_universal_time;
    // Keeps Last-Modified from lying after the Date header, which file_response makes from the
    // same now.
    if (universal_time > now) return {now, false};
    return {universal_time, fraction != 0};
}

// Whether the client's copy, described by the conditional fields, is the
// current one, whose entity tag is TAG. If-None-Match comes first; else
// If-Modified-Since holds when its date is after the file's write date, or
// names its second and the file was written as that second began.
bool client_copy_is_current(const RequestHeaders& fields, std::string_view tag, WriteDate written, std::int64_t now) {
    // When If-None-Match is present it decides alone: if no tag matches, the date is not
    // consulted.
    if (fields.if_none_match) return none_match_names(*fields.if_none_match, tag);
    if (!fields.if_modified_since) return false;
    const auto since = parse_http_date(*fields.if_modified_since, now);
    // A date that cannot be parsed counts as no match, so the client gets the file again.
    return since && (*since > written.universal_time || (*since == written.universal_time && !written.within_second));
}

bool is_entity_tag(std::string_view value) { return value.starts_with('"') || value.starts_with("W/"); }

// Whether Range counts: without If-Range always; with it only when it names
// the current version: its entity tag TAG, compared strongly (a weak tag
// never matches), or its write date exactly when that date is a strong
// validator (a whole second, a second or more in the past).
bool range_applies(const RequestHeaders& fields, std::string_view tag, WriteDate written, std::int64_t now) {
    if (!fields.if_range) return true;
    const std::string_view value = trim_whitespace(*fields.if_range);
    // Plain equality is a strong comparison here because entity_tag makes tags without the W/
    // prefix.
    if (is_entity_tag(value)) return value == tag;
    const auto date = parse_http_date(value, now);
    // A file written in the current second could change again under the same date, so that date
    // does not yet prove which version the client holds.
    return date && *date == written.universal_time && !written.within_second && written.universal_time < now;
}

// TEXT without the spaces, tabs and commas that separate a list's members.
std::string_view after_list_separators(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t,");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string hexadecimal(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The loop body runs at least once so that zero gives "0" and not an empty string.
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

// Joins write date and size in hexadecimal: 255 ns and 16 bytes give "ff-10", quotes included. The
// write date is used in full, so two writes within one second still get different tags if their
// nanoseconds differ. A negative date wraps to a large unsigned number.
std::string entity_tag(std::int64_t write_date_ns, std::int64_t size) {
    return '"' + hexadecimal(static_cast<std::uint64_t>(write_date_ns)) + '-' +
           hexadecimal(static_cast<std::uint64_t>(size)) + '"';
}

// Compares weakly: the W/ prefix is dropped on both sides. For the field W/"a", "b" and the tag
// "b" in quotes, the first member fails and the second matches. The quotes are part of the
// comparison.
bool none_match_names(std::string_view field, std::string_view tag) {
    if (trim_whitespace(field) == "*") return true;
    const std::string_view opaque_tag = tag.starts_with("W/") ? tag.substr(2) : tag;
    for (std::string_view rest = after_list_separators(field); !rest.empty();) {
        if (rest.starts_with("W/")) rest.remove_prefix(2);
        const std::size_t close = rest.starts_with('"') ? rest.find('"', 1) : std::string_view::npos;
        // A member without quotes or without its closing quote ends the search as no match, since
        // it is unclear where the next one would begin.
        if (close == std::string_view::npos) return false;
        if (rest.substr(0, close + 1) == opaque_tag) return true;
        rest = after_list_separators(rest.substr(close + 1));
    }
    return false;
}

// Gives inclusive positions within the file. For a size of 1000, "bytes=0-499" gives 0 to 499,
// "bytes=-200" gives 800 to 999 and "bytes=900-5000" gives 900 to 999. Another unit, several
// ranges or malformed numbers mean the whole file; only a well-formed range that selects no byte
// is unsatisfiable.
RangeRequest parse_range(std::string_view value, std::int64_t size) {
    const RangeRequest whole{};
    value = trim_whitespace(value);
    constexpr std::string_view unit = "bytes=";
    if (value.size() < unit.size() || !text::ascii_iequal(value.substr(0, unit.size()), unit)) {
        return whole;
    }
    const std::string_view spec = value.substr(unit.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole;
    const std::string_view first_text = spec.substr(0, dash);
    const std::string_view last_text = spec.substr(dash + 1);
    const RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable};

    if (first_text.empty()) {  // the last N bytes
        const auto suffix = decimal(last_text);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return unsatisfiable;
        // A suffix longer than the file is cut to its size, so the range starts at 0 and never
        // below.
        return {RangeRequest::Kind::Partial, size - std::min(*suffix, size), size - 1};
    }
    const auto first = decimal(first_text);
    const auto last = last_text.empty() ? std::optional<std::int64_t>(size - 1) : decimal(last_text);
    if (!first || !last) return whole;
    // Only an explicit end is compared. For "bytes=1000-" and a size of 1000, last is 999 and lies
    // before first, yet the request must reach the next test and be unsatisfiable, not ignored.
    if (!last_text.empty() && *last < *first) return whole;  // an invalid range is ignored
    if (*first >= size) return unsatisfiable;
    // Also cuts an end that decimal capped at the largest value, so the length computed from it
    // later cannot overflow.
    return {RangeRequest::Kind::Partial, *first, std::min(*last, size - 1)};
}

// Chooses between not modified, unsatisfiable, partial and whole. The file is taken by value and
// moved into the response only on the last step, so the answers without a body never carry it.
Response file_response(const Request& request, FileToSend file, std::int64_t now) {
    const WriteDate written = write_date_of(file.write_date_ns, now);
    const std::string date = get_gmt_datestring(now);
    const std::string last_modified = get_gmt_datestring(written.universal_time);
    const std::string tag = entity_tag(file.write_date_ns, file.size);
    const std::string size_text = std::to_string(file.size);
    const RequestHeaders& fields = request.headers;
    // Other methods ignore the conditional fields and Range and get the whole file.
    const bool conditional = request.method == "GET" || request.method == "HEAD";
    Response response;

    if (conditional && client_copy_is_current(fields, tag, written, now)) {
        const std::array<Header, 3> headers = {Header{"Last-Modified", last_modified}, Header{"ETag", tag},
                                               Header{"Cache-Control", "no-cache"}};
        response.head = format_response_head(status_not_modified, headers, date);
        return response;
    }
    // Stays at its default, the whole file, when Range is missing or If-Range names another
    // version.
    RangeRequest range;
    if (conditional && fields.range && range_applies(fields, tag, written, now)) {
        range = parse_range(*fields.range, file.size);
    }
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable: {
            const std::string content_range = "bytes */" + size_text;
            const std::array<Header, 2> headers = {Header{"Content-Range", content_range},
                                                   Header{"Content-Length", "0"}};
            response.head = format_response_head(status_range_not_satisfiable, headers, date);
            return response;
        }
        case RangeRequest::Kind::Partial: {
            // Both ends are inclusive, so 0 to 499 makes 500 bytes.
            const std::int64_t length = range.last - range.first + 1;
            const std::string length_text = std::to_string(length);
            const std::string content_range =
                "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + size_text;
            const std::array<Header, 7> headers = {Header{"Content-Type", file.content_type},
                                                   Header{"Content-Length", length_text},
                                                   Header{"Content-Range", content_range},
                                                   Header{"Last-Modified", last_modified},
                                                   Header{"ETag", tag},
                                                   Header{"Cache-Control", "no-cache"},
                                                   Header{"Accept-Ranges", "bytes"}};
            response.head = format_response_head(status_partial_content, headers, date);
            response.file_start = range.first;
            response.file_size = length;
            break;
        }
        case RangeRequest::Kind::Whole: {
            const std::array<Header, 6> headers = {
                Header{"Content-Type", file.content_type}, Header{"Content-Length", size_text},
                Header{"Last-Modified", last_modified},    Header{"ETag", tag},
                Header{"Cache-Control", "no-cache"},       Header{"Accept-Ranges", "bytes"}};
            response.head = format_response_head(status_ok, headers, date);
            response.file_size = file.size;
            break;
        }
    }
    if (request.is_head) {
        // HEAD keeps the lengths already written into the head, but the range set for sending must
        // be cleared because no file goes with it.
        response.file_start = response.file_size = 0;
    } else {
        response.file = std::move(file.file);
    }
    return response;
}

Response ok_response(bool is_head, std::string_view content_type, std::string content, const std::string& date) {
    // Taken before content is moved away, and also for HEAD, which reports the length that GET
    // would have.
    const std::string length = std::to_string(content.size());
    const std::array<Header, 2> headers = {Header{"Content-Type", content_type}, Header{"Content-Length", length}};
    Response response;
    response.head = format_response_head(status_ok, headers, date);
    if (!is_head) response.body = std::move(content);
    return response;
}

// Sends content first and then file_size bytes of the file from file_start, under one
// Content-Length: 120 bytes of text and 880 of the file announce 1000. The caller must make sure
// the file holds that many bytes there.
Response ok_response_then_file(bool is_head, std::string_view content_type, std::string content, UniqueFd file,
                               std::int64_t file_start, std::int64_t file_size, const std::string& date) {
    const std::string length = std::to_string(static_cast<std::int64_t>(content.size()) + file_size);
    const std::array<Header, 2> headers = {Header{"Content-Type", content_type}, Header{"Content-Length", length}};
    Response response;
    response.head = format_response_head(status_ok, headers, date);
    if (is_head) return response;
    response.body = std::move(content);
    response.file = std::move(file);
    response.file_start = file_start;
    response.file_size = file_size;
    return response;
}

// Sends no Content-Length; the client finds the end of the body when the connection closes.
Response not_found_response(bool is_head, std::string_view path, const std::string& date) {
    const std::string content_type = utf8_text_type("text/plain");
    const std::array<Header, 1> headers = {Header{"Content-Type", content_type}};
    Response response;
    response.head = format_response_head(status_not_found, headers, date);
    if (!is_head) {
        response.body = "Mivo cannot find resource `";
        response.body.append(path).append("'.");
    }
    return response;
}

Response server_error_response(std::string report, const std::string& date) {
    return located_server_error_response(std::move(report), std::string_view{}, date);
}

Response located_server_error_response(std::string report, std::string_view location, const std::string& date) {
    const std::string content_type = utf8_text_type("text/plain");
    const std::array<Header, 2> headers = {Header{"Content-Type", content_type}, Header{"X-Mivo-Location", location}};
    Response response;
    response.head = format_response_head(status_server_error,
                                         std::span<const Header>(headers).first(location.empty() ? 1 : 2), date);
    response.body = std::move(report);
    return response;
}

}  // namespace mivo::http
