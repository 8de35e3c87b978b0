/*
 * Checks the functions that read requests and write responses in mivo::http against tables of
 * literal inputs and expected outputs. A typical test fills a vector of cases and loops over it
 * under SCOPED_TRACE, so that a failure names its case. The order follows a request: escapes, URL
 * decoding, the request line, path confinement, the reader that gathers a head from chunks, then
 * dates and responses. Parsing functions return a result whose ok() decides whether value() or
 * error() may be read, and an empty optional in a case stands for failure or refusal.
 * path_reaching_handler chains parsing and confinement, so those two are also tested together.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http-date.hpp"
#include "http/protocol.hpp"

namespace mivo::http {
namespace {

using namespace std::string_literals;

// --- http_char ---------------------------------------------------------------

struct HttpCharCase {
    char first;
    char second;
    std::optional<int> expected;  // nullopt: failure
};

// The pair is read as a signed hexadecimal number with white space skipped in front, and reading
// stops at the first character that does not fit. So '4','z' gives 4 and '+','f' gives 15, while
// 'z','4' has no digit at the start and gives the default fallback, a space. A negative number is
// a failure, but '-','0' is 0 and passes. Vertical tab does not count as white space here, unlike
// tab, line feed, form feed and carriage return.
TEST(HttpChar, ReadsTwoCharactersLikeParseIntegerWithJunkAllowed) {
    const std::vector<HttpCharCase> cases = {
        {'4', '1', 0x41},
        {'f', 'F', 0xFF},
        {'0', '0', 0},
        {'a', '0', 0xA0},
        {'4', 'z', 4},
        {'1', '-', 1},
        {'1', ' ', 1},
        {'z', 'z', ' '},
        {'z', '4', ' '},
        {'g', '1', ' '},
        {' ', ' ', ' '},
        {'+', '+', ' '},
        {'-', '-', ' '},
        {'-', ' ', ' '},
        {'+', 'f', 15},
        {' ', '7', 7},
        {'\t', 'a', 10},
        {'\n', '1', 1},
        {'\r', '1', 1},
        {'\f', '1', 1},
        {'\v', '1', ' '},
        {'-', '0', 0},
        {'-', '1', std::nullopt},
        {'-', 'f', std::nullopt},
        {'\xC3', '\xA9', ' '},
    };
    for (const auto& c : cases) {
        // The s suffix matters: a plain literal plus a char would be pointer arithmetic, not
        // concatenation.
        SCOPED_TRACE("escape %"s + c.first + c.second);
        const auto result = http_char(c.first, c.second);
        // ASSERT leaves the test on a mismatch, which keeps value() below from being called on a
        // failed result. The message asks for error() only when there is one.
        ASSERT_EQ(result.ok(), c.expected.has_value()) << (result.ok() ? "" : result.error());
        if (c.expected) {
            EXPECT_EQ(result.value(), *c.expected);
        }
    }
}

// The third argument is used only when no digit was read: a character becomes the value, and
// nullopt turns the case into a failure. With '4','1' a number is found, so even nullopt does no
// harm and the value is 0x41, 'A'.
TEST(HttpChar, GivesTheFallbackWhenNoDigitIsRead) {
    EXPECT_EQ(http_char('z', 'z', 'x').value(), 'x');
    EXPECT_FALSE(http_char('z', 'z', std::nullopt).ok());
    EXPECT_EQ(http_char('4', '1', std::nullopt).value(), 'A');
}

// --- decode_url --------------------------------------------------------------

struct DecodeCase {
    std::string input;
    std::optional<std::string> expected;
};

// An escape always consumes the two characters after the percent sign, even when they are junk. In
// "%%41" the pair is '%','4', which has no leading digit and gives a space, and the '1' left over
// is plain text, hence " 1". A percent sign with fewer than two characters behind it fails the
// whole input, whatever was decoded before it. A plus sign stays a plus sign.
TEST(DecodeUrl, DecodesEachEscapeToOneByte) {
    // The expected NUL byte needs the s suffix, since a std::string built from a plain literal
    // would stop at the NUL and be empty.
    const std::vector<DecodeCase> cases = {
        {"", ""},
        {"abc", "abc"},
        {"a%20b", "a b"},
        {"a+b", "a+b"},
        {"%41%42c", "ABc"},
        {"%4z", "\x04"},
        {"%zz", " "},
        {"%ff%FF", "\xFF\xFF"},
        {"%00", "\0"s},
        {"%-0", "\0"s},
        {"%2e%2e/x", "../x"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"%%41", " 1"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"ab%", std::nullopt},
        {"x%4", std::nullopt},
        {"%41%", std::nullopt},
        {"%-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        const auto result = decode_url(c.input);
        ASSERT_EQ(result.ok(), c.expected.has_value()) << (result.ok() ? result.value() : result.error());
        if (c.expected) {
            EXPECT_EQ(result.value(), *c.expected);
        }
    }
}

// --- parse_request ------------------------------------------------------

struct RequestLineCase {
    std::string line;
    // nullopt: the line must be rejected. The query is not compared through this struct; it has
    // its own test below.
    std::optional<Request> expected;
};

Request request(std::string method, std::string path, bool has_path = true) {
    // Taken before method is moved from on the next line. The comparison is case-sensitive, so
    // expected methods must be passed in upper case, as the parser is to return them.
    const bool is_head = method == "HEAD";
    return Request{std::move(method), is_head, std::move(path), has_path};
}

// A request whose target is no path: it gets the 404, whatever it names.
Request no_path(std::string method, std::string target) { return request(std::move(method), std::move(target), false); }

// The target starts after the first space, loses its leading slash and is then decoded. Its end is
// the first question mark or, without one, the last space: "GET / HTTP/1.1 extra" therefore gives
// the path " HTTP/1.1". Whether a target is a path or an absolute URL is decided before decoding,
// so "%2fetc/passwd" and "http%3a//host/a.txt" are no paths although their decoded text looks like
// one. The method is upper-cased in ASCII only, so the two bytes of an accented letter stay as
// they are.
TEST(ParseRequestLine, SplitsMethodAndDecodedPath) {
    const std::vector<RequestLineCase> cases = {
        {"GET / HTTP/1.1", request("GET", "")},
        {"GET /index.html?x=1 HTTP/1.1", request("GET", "index.html")},
        {"GET /docs/ HTTP/1.1", request("GET", "docs/")},
        {"get /a.html HTTP/1.1", request("GET", "a.html")},
        {"HEAD /a.html HTTP/1.1", request("HEAD", "a.html")},
        {"hEaD /a.html HTTP/1.1", request("HEAD", "a.html")},
        {"POST /form HTTP/1.1", request("POST", "form")},
        {"GET /a%20b.html HTTP/1.1", request("GET", "a b.html")},
        {"GET /a+b.html HTTP/1.1", request("GET", "a+b.html")},
        {"GET /x%zz HTTP/1.1", request("GET", "x ")},
        {"GET /x%4z HTTP/1.1", request("GET", "x\x04")},
        {"GET /caf%C3%A9.html HTTP/1.1", request("GET", "caf\xC3\xA9.html")},
        {"GET /x HTTP/1.1", request("GET", "x")},
        {"GET /x HTTP/1.1\r", request("GET", "x")},
        // A target that does not begin with '/' names no file...
        {"GET xindex.html HTTP/1.1", no_path("GET", "xindex.html")},
        {"OPTIONS * HTTP/1.1", no_path("OPTIONS", "*")},
        {"PRI * HTTP/2.0", no_path("PRI", "*")},
        {"CONNECT example.com:443 HTTP/1.1", no_path("CONNECT", "example.com:443")},
        {"GET %2fetc/passwd HTTP/1.1", no_path("GET", "/etc/passwd")},
        {"GET http:/a.txt HTTP/1.1", no_path("GET", "http:/a.txt")},
        {"GET ftp://host/a.txt HTTP/1.1", no_path("GET", "ftp://host/a.txt")},
        {"GET http%3a//host/a.txt HTTP/1.1", no_path("GET", "http://host/a.txt")},
        // ...unless it is an absolute URL, which gives the path after its host.
        {"GET http://host/a.txt HTTP/1.1", request("GET", "a.txt")},
        {"GET HTTPS://host:8080/docs/a%20b.txt?q HTTP/1.1", request("GET", "docs/a b.txt")},
        {"GET http://host HTTP/1.1", request("GET", "")},
        {"GET http://host?x HTTP/1.1", request("GET", "")},
        {"GET http://host/ HTTP/1.1", request("GET", "")},
        {"GET http:///a.txt HTTP/1.1", request("GET", "a.txt")},
        {"GET http://host//etc/passwd HTTP/1.1", request("GET", "/etc/passwd")},
        {"GET http://host/../x HTTP/1.1", request("GET", "../x")},
        {"GET http://host/x%4 HTTP/1.1", std::nullopt},
        // The path ends at the last space when there is no question mark...
        {"GET /a b c HTTP/1.1", request("GET", "a b c")},
        {"GET / HTTP/1.1 extra", request("GET", " HTTP/1.1")},
        // ...and at the first question mark anywhere in the line otherwise.
        {"GET /a?b c?d HTTP/1.1", request("GET", "a")},
        {"GET /a?b", request("GET", "a")},
        {"GET /a HTTP/1.1?", request("GET", "a HTTP/1.1")},
        {"M\xC3\xA9th /x HTTP/1.1", request("M\xC3\xA9TH", "x")},
        {"GET /x%4 HTTP/1.1", std::nullopt},
        {"GET /x%-1 HTTP/1.1", std::nullopt},
        {"GET /x", std::nullopt},
        {"GET /x\r", std::nullopt},
        {"GET ", std::nullopt},
        {"GET", std::nullopt},
        {"", std::nullopt},
        {"\r", std::nullopt},
        {"GET ?x HTTP/1.1", std::nullopt},
        {"?GET / HTTP/1.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        const auto result = parse_request(c.line);
        ASSERT_EQ(result.ok(), c.expected.has_value()) << (result.ok() ? result.value().path : result.error());
        if (!c.expected) {
            // A rejected line must also come with a text that says why.
            EXPECT_FALSE(result.error().empty());
            // A failed result has no request to compare, so the field checks are skipped.
            continue;
        }
        EXPECT_EQ(result.value().method, c.expected->method);
        EXPECT_EQ(result.value().is_head, c.expected->is_head);
        EXPECT_EQ(result.value().path, c.expected->path);
        EXPECT_EQ(result.value().has_path, c.expected->has_path);
    }
}

// The query runs from the first question mark to the last space after it, or to the end of the
// line if no space follows. "GET /a?b c?d HTTP/1.1\r" thus gives "b c?d", with the later question
// mark kept as data. Escapes stay as written, so "%2F" is not turned into a slash.
TEST(ParseRequestLine, KeepsTheQueryUndecoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /a HTTP/1.1", ""},  {"GET /a?b=1&c=%2F HTTP/1.1", "b=1&c=%2F"},
        {"GET /a? HTTP/1.1", ""}, {"GET /a?b c?d HTTP/1.1\r", "b c?d"},
        {"GET /a?b", "b"},        {"GET http://host/a?x=1 HTTP/1.1", "x=1"},
    };
    for (const auto& [line, query] : cases) {
        SCOPED_TRACE(line);
        const auto result = parse_request(line);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value().query, query);
    }
}

// --- UTF-8 and confinement ---------------------------------------------------

struct BytesCase {
    // Raw bytes for the direct tests, but a whole request line in the test of percent-encoded
    // traversals.
    std::string bytes;
    bool accepted;
};

// The accepted cases sit on the edges of each sequence length and of the surrogate gap, and the
// refused ones lie just beyond. For example, E0 9F BF carries the bits 0x1F << 6 | 0x3F = 0x7FF,
// which fits in two bytes, so the three-byte form is refused, while E0 A0 80 is 0x800 and is the
// first that needs three.
TEST(IsValidUtf8, AcceptsOnlyShortestFormsOfScalarValues) {
    const std::vector<BytesCase> cases = {
        {"", true},
        {"plain ascii \x7F", true},
        {"\xC2\x80", true},          // U+0080
        {"\xDF\xBF", true},          // U+07FF
        {"\xE0\xA0\x80", true},      // U+0800
        {"\xED\x9F\xBF", true},      // U+D7FF
        {"\xEE\x80\x80", true},      // U+E000
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x90\x80\x80", true},  // U+10000
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"\x80", false},  // lone continuation
        {"\xBF", false},
        {"\xC0\xAF", false},  // overlong '/'
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xED\xBF\xBF", false},      // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC2", false},  // truncated
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC2\x41", false},  // bad continuation
        {"\xE2\x28\xA1", false},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the bytes, so input that is not valid text can still be read in
        // the failure message.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.accepted);
    }
}

// A path is refused when it starts with a slash or backslash, contains a NUL, or has a segment
// that is exactly "..", with both kinds of slash separating segments. The rule does not weigh
// depth: "a/../b" is refused although it would end up inside the root. "...", "..a" and "a.." are
// ordinary names, because the whole segment has to match.
TEST(PathIsConfined, RefusesPathsThatLeaveTheDocumentRoot) {
    const std::vector<BytesCase> cases = {
        {"", true},
        {"index.html", true},
        {"docs/", true},
        {"a/b/c.html", true},
        {"a//b", true},
        {"./x", true},
        {"...", true},
        {"..a", true},
        {"a..", true},
        {"a/..b/c", true},
        // A colon is a character of a name, in any segment: no drive letters.
        {"a/b:c", true},
        {"Re:x.html", true},
        {"C:", true},
        {"C:/x", true},
        {"c:x", true},
        {"a:b/c", true},
        {"a:b\\c", true},
        {"SYS:x.html", true},
        {"caf\xC3\xA9.html", true},
        // Names the Lisp reader would take for syntax are names here.
        {"~", true},
        {"~/page.html", true},
        {"~nobody/x.html", true},
        {"what?.html", true},
        {"b*c.html", true},
        {"faq?/", true},
        {"sys;x.html", true},
        // Bytes that are not UTF-8 name the file of exactly those bytes; no
        // file system reads an overlong form as a slash or a dot.
        {"caf\xE9.html", true},
        {"\xC3", true},
        {"\xC0\xAF..", true},
        {"\xC0\xAE\xC0\xAE/x", true},
        {"a/\xED\xA0\x80", true},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"a\\..\\b", false},
        {"a/..\\b", false},
        {"..\\x", false},
        {"/etc/passwd", false},
        {"\\x", false},
        {"C:/../x", false},
        {"a:b\\..\\..\\x", false},
        {"a\0b"s, false},
        {"x\0"s, false},
        {"\xC0\xAF/..", false},
        {"~/../x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(path_is_confined(c.bytes), c.accepted);
    }
}

// Confinement has to be judged on the decoded path. "/a%2f..%2fb" becomes "a/../b" and is refused,
// and "/%2fetc" loses its first slash in parsing but keeps the decoded one, leaving the absolute
// "/etc". Decoding happens once: "%25%32%65" turns into the three characters "%2e", which is just
// part of a name.
TEST(PathIsConfined, SeesThroughPercentEncodedTraversals) {
    const std::vector<BytesCase> cases = {
        {"GET /%2e%2e/x HTTP/1.1", false},
        {"GET /%2E%2E HTTP/1.1", false},
        {"GET /a/..%5cb HTTP/1.1", false},
        {"GET /a%2f..%2fb HTTP/1.1", false},
        {"GET //etc/passwd HTTP/1.1", false},
        {"GET /%2fetc HTTP/1.1", false},
        {"GET /%5c%5chost HTTP/1.1", false},
        {"GET /C%3a/x HTTP/1.1", true},
        {"GET /C%3a/%2e%2e/%2e%2e/x HTTP/1.1", false},
        {"GET /a%00.html HTTP/1.1", false},
        {"GET /%C0%AF HTTP/1.1", true},
        {"GET /%ff HTTP/1.1", true},
        {"GET /caf%C3%A9.html HTTP/1.1", true},
        {"GET /a/%2e%2e.html HTTP/1.1", true},
        {"GET /caf%E9.html HTTP/1.1", true},
        {"GET /%7e/%2e%2e/%2e%2e/x HTTP/1.1", false},
        {"GET /%7Enobody/x HTTP/1.1", true},
        {"GET /what%3F.html HTTP/1.1", true},
        {"GET /back%5Cslash.html HTTP/1.1", true},
        {"GET /%C0%AE%C0%AE/x HTTP/1.1", true},
        {"GET /%25%32%65%25%32%65/x HTTP/1.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto parsed = parse_request(c.bytes);
        // These lines must all parse, so that a refusal can come from path_is_confined and not
        // from the parser.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(path_is_confined(parsed.value().path), c.accepted);
    }
}

// Valid UTF-8 text passes unchanged, and each byte of a control character or of an invalid
// sequence becomes \x and two upper-case hex digits. Line ends are escaped too, so a name with a
// line feed cannot begin a new output line. The check works on characters, not bytes: C2 9B is
// U+009B, a control, and is escaped as two bytes, while C2 A0 passes. A backslash in the input is
// not doubled.
TEST(Printable, WritesControlAndInvalidBytesAsHexEscapes) {
    // The literal with \x9B is split before "2J" because a hex escape takes in all hex digits that
    // follow, and the 2 would become part of it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "index.html"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"a\r\n;;; forged", "a\\x0D\\x0A;;; forged"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"\x1B]52;c;aGk=\x1B\\", "\\x1B]52;c;aGk=\\x1B\\"},
        {"nul\0"s, "nul\\x00"},
        {"caf\xE9", "caf\\xE9"},
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
        {"\xE2\x82", "\\xE2\\x82"},           // cut short
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B"
         "2J"},                    // U+009B, a control (CSI)
        {"\xC2\xA0", "\xC2\xA0"},  // U+00A0 is text
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(printable(bytes), expected);
    }
}

// A request line as the listener sees it: nullopt when the request gets the
// 404 without reaching the handler, else the path the handler is given.
std::optional<std::string> path_reaching_handler(std::string_view line) {
    const auto parsed = parse_request(line);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one. A line that fails to parse still fails the test here, even where the nullopt
    // returned below would match the expected refusal.
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    // The order counts: ok() is tested first, since value() needs a successful result. has_path is
    // needed beside the confinement check, because a target such as "~/x" is a confined name and
    // would pass that check alone.
    if (!parsed.ok() || !parsed.value().has_path || !path_is_confined(parsed.value().path)) {
        return std::nullopt;
    }
    return parsed.value().path;
}

struct ReachCase {
    std::string line;
    std::optional<std::string> path;  // nullopt: refused
};

// Each line goes through parsing and confinement, and an accepted one must give exactly the listed
// bytes. In "/%252e%252e/x" each %25 decodes to a percent sign, which leaves the harmless-looking
// name "%2e%2e/x" and not "../x". In "/%c0%2e%c0%2e/x" the dots are separated by C0 bytes, so the
// segment is not "..".
TEST(PathIsConfined, NeverLeavesTheRootWhateverTheEncoding) {
    const std::vector<ReachCase> cases = {
        // Dot segments, escaped in any case and mixed.
        {"GET /%2e%2e/etc/passwd HTTP/1.1", std::nullopt},
        {"GET /%2E%2e%2Fetc%2Fpasswd HTTP/1.1", std::nullopt},
        {"GET /.%2e/x HTTP/1.1", std::nullopt},
        {"GET /a/%2e%2e/%2e%2e/x HTTP/1.1", std::nullopt},
        {"GET /a%2f%2e%2e%2f%2e%2e%2fx HTTP/1.1", std::nullopt},
        // Backslashes, escaped or not.
        {"GET /..\\x HTTP/1.1", std::nullopt},
        {"GET /a\\..\\..\\x HTTP/1.1", std::nullopt},
        {"GET /%5c..%5cx HTTP/1.1", std::nullopt},
        {"GET /a%5c%2e%2e%5cx HTTP/1.1", std::nullopt},
        // An escaped slash at the start makes an absolute file name.
        {"GET /%2fetc/passwd HTTP/1.1", std::nullopt},
        {"GET /%5cetc/passwd HTTP/1.1", std::nullopt},
        // Overlong and otherwise invalid UTF-8 forms of '.' and '/' are the
        // bytes of a name, never a dot or a slash.
        {"GET /%c0%ae%c0%ae/x HTTP/1.1", "\xC0\xAE\xC0\xAE/x"},
        {"GET /%e0%80%ae%e0%80%ae/x HTTP/1.1", "\xE0\x80\xAE\xE0\x80\xAE/x"},
        {"GET /%f0%80%80%ae%f0%80%80%ae/x HTTP/1.1", "\xF0\x80\x80\xAE\xF0\x80\x80\xAE/x"},
        {"GET /..%c0%afx HTTP/1.1", "..\xC0\xAFx"},
        {"GET /..%c1%9c..%c1%9cx HTTP/1.1", "..\xC1\x9C..\xC1\x9Cx"},
        {"GET /%c0%2e%c0%2e/x HTTP/1.1", "\xC0.\xC0./x"},
        {"GET /%c0%ae%c0%ae/%2e%2e/x HTTP/1.1", std::nullopt},
        // NUL cuts a C string short: refused wherever it is.
        {"GET /a.txt%00.html HTTP/1.1", std::nullopt},
        {"GET /%00 HTTP/1.1", std::nullopt},
        {"GET /..%00/x HTTP/1.1", std::nullopt},
        // Escapes are decoded once: a doubly encoded traversal is a plain name.
        {"GET /%252e%252e/x HTTP/1.1", "%2e%2e/x"},
        {"GET /%252fetc HTTP/1.1", "%2fetc"},
        {"GET /%25c0%25ae HTTP/1.1", "%c0%ae"},
        // Absolute URLs in the request line are confined like paths.
        {"GET http://host/../etc/passwd HTTP/1.1", std::nullopt},
        {"GET http://host/%2e%2e/x HTTP/1.1", std::nullopt},
        {"GET http://host//etc/passwd HTTP/1.1", std::nullopt},
        {"GET http://host/C:/x HTTP/1.1", "C:/x"},
        {"GET http://host/a.txt HTTP/1.1", "a.txt"},
        {"GET file:///etc/passwd HTTP/1.1", std::nullopt},
        {"GET /etc/passwd HTTP/1.1", "etc/passwd"},
        // Two slashes, escaped or not, make an absolute name.
        {"GET //etc/passwd HTTP/1.1", std::nullopt},
        {"GET ///etc/passwd HTTP/1.1", std::nullopt},
        {"GET /%2f%2fhost/x HTTP/1.1", std::nullopt},
        {"GET /\\\\host\\share HTTP/1.1", std::nullopt},
        // Targets that are no path.
        {"GET ../etc/passwd HTTP/1.1", std::nullopt},
        {"GET .. HTTP/1.1", std::nullopt},
        {"GET ~/x HTTP/1.1", std::nullopt},
        {"OPTIONS * HTTP/1.1", std::nullopt},
        {"PRI * HTTP/2.0", std::nullopt},
        // A colon is a character of a name (no drive letters here), and the
        // name it begins is looked up in the root.
        {"GET /C:/Windows HTTP/1.1", "C:/Windows"},
        {"GET /c%3a%5cx HTTP/1.1", "c:\\x"},
        {"GET /Re:x.html HTTP/1.1", "Re:x.html"},
        {"GET /C:/../../x HTTP/1.1", std::nullopt},
        // A tilde is a name like any other: "~" is a directory of the root,
        // never the home directory.
        {"GET /~/x.html HTTP/1.1", "~/x.html"},
        {"GET /~root/.ssh/id_rsa HTTP/1.1", "~root/.ssh/id_rsa"},
        {"GET /%7e/x HTTP/1.1", "~/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Comparing the optionals checks both things at once: two empty ones are equal, and a path
        // never equals a refusal.
        EXPECT_EQ(path_reaching_handler(c.line), c.path);
    }
}

// --- RequestHeadReader -------------------------------------------------------

using Status = RequestHeadReader::Status;

struct HeadCase {
    std::string name;
    std::string bytes;
    // Whether the peer closes after the bytes, which read_head reports to the reader by calling
    // finish().
    bool then_end_of_stream;
    Status expected;
    std::string request_line;  // when Complete
};

Status read_head(RequestHeadReader& reader, const HeadCase& c, bool byte_by_byte) {
    if (byte_by_byte) {
        // The view points at the loop's own copy of the byte, so the reader has to store what it
        // needs before feed returns. Feeding goes on after the head is complete or too large,
        // which means that later bytes must not change a settled status.
        for (char byte : c.bytes) reader.feed(std::string_view(&byte, 1));
    } else {
        reader.feed(c.bytes);
    }
    // Without an end of stream the status is read as it stands, so an unfinished head shows as
    // NeedMore.
    return c.then_end_of_stream ? reader.finish() : reader.status();
}

// A head ends at an empty line, at a line without a colon after the request line, or at the end of
// the stream, which also completes a line that was cut off. A stream that closes before any byte
// is ClosedBeforeLine, whereas a lone line feed counts as an empty request line and is Complete.
// The line feed is dropped from request_line but a carriage return before it is kept, and
// parse_request accepts that.
TEST(RequestHeadReader, FindsTheEndOfTheHeadInAnyChunking) {
    // Small limits keep the inputs short. "GET /01234567 HTTP/1" is exactly 20 bytes and passes;
    // one more digit makes 21 and fails without waiting for a line feed. The head limit counts
    // line feeds: a request line of 15 bytes and ten headers of 5 make 65, one over 64. In "head
    // completed past the limit" the last line would end the head, but 15 + 18 + 18 + 15 = 66, so
    // TooLarge wins.
    const HeadLimits small{.max_line = 20, .max_head = 64};
    const std::vector<HeadCase> cases = {
        {"crlf", "GET / HTTP/1.1\r\n\r\n", false, Status::Complete, "GET / HTTP/1.1\r"},
        {"bare lf", "GET / HTTP/1.1\n\n", false, Status::Complete, "GET / HTTP/1.1"},
        {"headers", "GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n\r\n", false, Status::Complete, "GET / HTTP/1.1\r"},
        {"headers pending", "GET / HTTP/1.1\r\nHost: x\r\n", false, Status::NeedMore, ""},
        {"headers ended by eof", "GET / HTTP/1.1\r\nHost: x\r\n", true, Status::Complete, "GET / HTTP/1.1\r"},
        {"header cut by eof", "GET / HTTP/1.1\r\nHost: x", true, Status::Complete, "GET / HTTP/1.1\r"},
        {"line without colon ends headers", "GET / HTTP/1.1\nA: b\nbogus\nC: d\n", false, Status::Complete,
         "GET / HTTP/1.1"},
        {"line cut by eof", "GET /cut HTTP/1.1", true, Status::Complete, "GET /cut HTTP/1.1"},
        {"partial line", "GET / HT", false, Status::NeedMore, ""},
        {"nothing then eof", "", true, Status::ClosedBeforeLine, ""},
        {"empty line then eof", "\n", true, Status::Complete, ""},
        {"bytes after the head", "GET /a HTTP/1.1\n\nGET /b HTTP/1.1\n\n", true, Status::Complete, "GET /a HTTP/1.1"},
        {"line at the limit", "GET /01234567 HTTP/1\n\n", false, Status::Complete, "GET /01234567 HTTP/1"},
        {"line over the limit", "GET /012345678 HTTP/1", false, Status::TooLarge, ""},
        {"header line over the limit", "GET / HTTP/1.1\nX: 0123456789abcdefgh\n", false, Status::TooLarge, ""},
        {"head over the limit", "GET / HTTP/1.1\nA: 1\nB: 2\nC: 3\nD: 4\nE: 5\nF: 6\nG: 7\nH: 8\nI: 9\nJ: 0\n", false,
         Status::TooLarge, ""},
        {"head completed past the limit", "GET / HTTP/1.1\nA: 0123456789abcd\nB: 0123456789abcd\nbogus-no-colon\n",
         false, Status::TooLarge, ""},
        {"long line after the head is ignored",
         "GET / HTTP/1.1\n\nXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", false,
         Status::Complete, "GET / HTTP/1.1"},
    };
    for (const auto& c : cases) {
        // Both ways of feeding must give the same result, or the outcome would depend on how the
        // network splits the bytes.
        for (bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(c.name + (byte_by_byte ? " (byte by byte)" : " (one chunk)"));
            // A reader gathers state as it is fed, so each run needs a new one.
            RequestHeadReader reader(small);
            EXPECT_EQ(read_head(reader, c, byte_by_byte), c.expected);
            if (c.expected == Status::Complete) {
                EXPECT_EQ(reader.request_line(), c.request_line);
            }
            if (c.expected == Status::TooLarge || c.expected == Status::ClosedBeforeLine) {
                EXPECT_FALSE(reader.failure().empty());
            }
        }
    }
}

// --- HTTP date ---------------------------------------------------------------

struct DateCase {
    // Seconds since 1900-01-01 00:00:00 GMT, which is 2208988800 more than the Unix time of the
    // same moment.
    std::int64_t universal_time;
    std::string expected;
};

// The cases sit on calendar edges. 5097600 is 59 days of 86400 seconds, and as January and
// February 1900 have 31 + 28 days, it falls on 1 March. 2000 does have a 29 February. The last
// case needs more than 32 bits and a five-digit year, so the text is one character longer than the
// usual 29.
TEST(GmtDatestring, FormatsTheFixedLengthHttpDate) {
    const std::vector<DateCase> cases = {
        {2993100577, "Sun, 06 Nov 1994 08:49:37 GMT"}, {0, "Mon, 01 Jan 1900 00:00:00 GMT"},
        {5097600, "Thu, 01 Mar 1900 00:00:00 GMT"},  // 1900 is no leap year
        {2208988799, "Wed, 31 Dec 1969 23:59:59 GMT"}, {2208988800, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {3155630409, "Fri, 31 Dec 1999 12:00:09 GMT"}, {3160803903, "Tue, 29 Feb 2000 09:05:03 GMT"},
        {3897072000, "Fri, 30 Jun 2023 00:00:00 GMT"}, {3923596799, "Wed, 01 May 2024 23:59:59 GMT"},
        {3945373323, "Thu, 09 Jan 2025 01:02:03 GMT"}, {255611289600, "Sat, 01 Jan 10000 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_gmt_datestring(c.universal_time), c.expected) << c.universal_time;
    }
}

TEST(GmtDatestring, NamesEveryWeekdayAndMonth) {
    // 45290 whole days after 1900-01-01. That day was a Monday too, and 45290 is a multiple of 7.
    const std::int64_t monday_2024_01_01 = 3913056000;
    const std::vector<std::string> weekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (std::size_t day = 0; day < weekdays.size(); ++day) {
        const auto text = get_gmt_datestring(monday_2024_01_01 + static_cast<std::int64_t>(day) * 86400);
        EXPECT_EQ(text.substr(0, 4), weekdays[day] + ",") << text;
    }
    const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // February has 29 days because the loop walks through 2024, a leap year.
    const std::vector<int> month_lengths = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t first_of_month = monday_2024_01_01;
    for (std::size_t month = 0; month < months.size(); ++month) {
        const auto text = get_gmt_datestring(first_of_month);
        // Skips the weekday, comma and space, then takes the 11 characters of day, month and year.
        EXPECT_EQ(text.substr(5, 11), "01 " + months[month] + " 2024") << text;
        // Moves to midnight on the first of the next month: January adds 31 * 86400 = 2678400
        // seconds. A wrong length would shift all later months.
        first_of_month += std::int64_t{month_lengths[month]} * 86400;
    }
}

TEST(GmtDatestring, CurrentTimeIsAfter2020) {
    // Only a lower bound, as the clock cannot be fixed here. It would catch a time counted from
    // 1970 instead of 1900, which is 2208988800 seconds smaller.
    EXPECT_GT(current_universal_time(), 3786825600);  // 2020-01-01
}

// --- Responses ---------------------------------------------------------------

const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
// Ends with the empty line that closes the head. The date is written out again here, so it must be
// changed together with the constant above.
const std::string closing_headers =
    "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: mivo/0.1.1\r\nConnection: close\r\n\r\n";

struct ResponseCase {
    std::string name;
    // Called inside the loop, so the response is built under the trace of its case. The lambdas
    // need no capture because date is a namespace-scope constant.
    std::function<Response()> make;
    std::string head;
    std::string body;
};

// Content-Length counts bytes, not characters: the accented word, the space and the euro sign take
// 5 + 1 + 3 = 9. A HEAD response keeps the head of the full answer, length 9 included, and drops
// just the body. The 404 and 500 heads carry no Content-Length, so the end of their body is marked
// by the closing connection that the headers announce.
TEST(Responses, WriteExactlyTheseBytes) {
    const std::vector<ResponseCase> cases = {
        {"content", [] { return ok_response(false, "text/html", "<p>hi</p>", date); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n" + closing_headers, "<p>hi</p>"},
        {"content for HEAD", [] { return ok_response(true, "text/html", "<p>hi</p>", date); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n" + closing_headers, ""},
        {"empty content", [] { return ok_response(false, "text/html", "", date); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n" + closing_headers, ""},
        {"non-ASCII content counts bytes",
         [] { return ok_response(false, "text/html; charset=utf-8", "caf\xC3\xA9 \xE2\x82\xAC", date); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n" + closing_headers,
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"not found", [] { return not_found_response(false, "x.html", date); },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n" + closing_headers,
         "Mivo cannot find resource `x.html'."},
        {"not found for HEAD", [] { return not_found_response(true, "x.html", date); },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n" + closing_headers, ""},
        {"server error", [] { return server_error_response("\n;;; Boom", date); },
         "HTTP/1.1 500 Lisp to HTML compile error\r\nContent-Type: text/plain; charset=utf-8\r\n" + closing_headers,
         "\n;;; Boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = c.make();
        EXPECT_EQ(response.head, c.head);
        EXPECT_EQ(response.body, c.body);
        // These responses hold their body in memory, so no file may be attached and its size stays
        // 0.
        EXPECT_EQ(response.file_size, 0);
        EXPECT_FALSE(response.file);
    }
}

// Leaves out the date argument. The current time cannot be compared with a fixed text, so the
// position and length of the date are checked instead.
TEST(Responses, CarryTheCurrentDateByDefault) {
    const Response response = not_found_response(true, "x");
    const auto date_line = response.head.find("\r\nDate: ");
    ASSERT_NE(date_line, std::string::npos);
    // 8 is the length of the searched text, CR LF included, and 26 the number of characters before
    // "GMT" in a 29-character date. A date that is shorter or longer would move "GMT" and fail.
    EXPECT_EQ(response.head.find("GMT\r\n", date_line), date_line + 8 + 26);
}

}  // namespace
}  // namespace mivo::http
