#pragma once

// Request-line parsing, percent decoding, path confinement and response
// formatting for the HTTP server. Everything here is pure: no I/O, no clock
// except the default date arguments of the response builders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "base/unique-fd.hpp"
#include "http/http-date.hpp"

namespace mivo::http {

inline constexpr std::string_view server_version = MIVO_VERSION;  // from the build

struct Failure {
    std::string message;
};

// A value or the reason there is none.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const std::string& error() const { return std::get<Failure>(state_).message; }

  private:
    std::variant<T, Failure> state_;
};

// The byte that two characters encode as a hexadecimal escape. They are read
// like Common Lisp's (parse-integer s :radix 16 :junk-allowed t): leading
// whitespace, an optional sign, then hex digits up to the first non-digit.
// No digit gives the fallback (a failure when there is none); a negative
// number is a failure.
Result<unsigned char> http_char(char first, char second, std::optional<unsigned char> fallback = ' ');

// Percent-decodes text; each escape gives one byte and '+' stays '+'.
// Fails on a '%' followed by fewer than two characters, or a negative escape.
Result<std::string> decode_url(std::string_view text);

// The header fields that requests are answered by; the head reader drops
// every other one. A field sent twice is kept as the values joined by ", ",
// as a list field would be.
struct RequestHeaders {
    std::optional<std::string> range;
    std::optional<std::string> if_range;
    std::optional<std::string> if_modified_since;
    std::optional<std::string> if_none_match;
};

struct Request {
    std::string method;  // upper-cased ASCII
    bool is_head = false;
    std::string path;  // decoded bytes of the target's path, without its leading '/'
    // False for a target that is no path ("*", "host:443", "index.html"): it
    // names no file, and such a request gets the 404. Then path holds the
    // whole decoded target.
    bool has_path = true;
    // What follows the first '?' of the line, up to the line's last space
    // when that comes later: undecoded.
    std::string query;
    RequestHeaders headers;
};

// Takes a request line apart: the method is the text before the first space;
// the target starts after that space and ends at the first '?' of the line,
// or else at its last space. A target that begins with '/' gives the path
// after it; an absolute URL ("http://host/a.txt", either scheme, any case)
// gives the path after its host. A trailing CR stays in the line.
Result<Request> parse_request(std::string_view line);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
using text::is_valid_utf8;

// Whether a decoded request path stays inside the document root: it does not
// begin with '/' or '\', no segment (split on '/' and '\') is "..", and it
// holds no NUL byte.  Bytes that are not UTF-8 are allowed: they name the
// file of exactly those bytes, and a ':' is a character like any other (there
// are no drive letters here).
bool path_is_confined(std::string_view decoded_path);

// TEXT that a visitor sent, made safe to print on a console: every control
// byte (below 0x20, and 0x7F), both bytes of a control character U+0080 to
// U+009F, and every byte that is not part of valid UTF-8 written as \xHH,
// everything else as it is.
std::string printable(std::string_view text);

struct HeadLimits {
    std::size_t max_line = 8192;   // bytes of one line, without its LF
    std::size_t max_head = 65536;  // bytes of the whole head, line ends included
};

// Reads a request head as it arrives: the request line (up to LF, a CR before
// it stays in the line), then header lines up to and including the first line
// without a colon, keeping the fields of RequestHeaders. The end of the stream
// completes a started head.
class RequestHeadReader {
  public:
    enum class Status { NeedMore, Complete, TooLarge, ClosedBeforeLine };

    explicit RequestHeadReader(HeadLimits limits = {}) : limits_(limits) {}

    // Consumes the next bytes of the stream. Bytes after the end of the head
    // are ignored. Once the status is not NeedMore it no longer changes.
    Status feed(std::string_view bytes);
    // Reports the end of the stream.
    Status finish();

    Status status() const { return status_; }
    const std::string& request_line() const { return request_line_; }
    // Whether the request line has ended and header lines are being read.
    bool request_line_complete() const { return in_header_lines_; }
    // Why the head was refused, for TooLarge and ClosedBeforeLine.
    const std::string& failure() const { return failure_; }
    // The kept header fields of the lines read so far, taken out.
    RequestHeaders take_headers() { return std::move(headers_); }

  private:
    Status refuse(Status status, std::string why);
    void keep_field(std::string_view line);

    HeadLimits limits_;
    Status status_ = Status::NeedMore;
    std::string request_line_;
    bool in_header_lines_ = false;
    std::string header_line_;  // the header line being read, without its LF
    std::size_t head_length_ = 0;
    std::string failure_;
    RequestHeaders headers_;
};

struct Header {
    std::string_view name;
    std::string_view value;
};

inline constexpr std::string_view status_ok = "HTTP/1.1 200 OK";
inline constexpr std::string_view status_partial_content = "HTTP/1.1 206 Partial Content";
inline constexpr std::string_view status_not_modified = "HTTP/1.1 304 Not Modified";
inline constexpr std::string_view status_not_found = "HTTP/1.1 404 Not Found";
inline constexpr std::string_view status_range_not_satisfiable = "HTTP/1.1 416 Range Not Satisfiable";
inline constexpr std::string_view status_server_error = "HTTP/1.1 500 Lisp to HTML compile error";

// The media type of text that mivo writes itself, always as UTF-8.
std::string utf8_text_type(std::string_view media_type);

// Status line, the caller's headers, then Date, Server and Connection, each
// line ended by CRLF, then the empty line.
std::string format_response_head(std::string_view status_line, std::span<const Header> headers, std::string_view date);

struct Response;

// The answer to a request that waits for something to happen: the loop
// parks the connection (every other one goes on) and asks poll() about it
// on a timer, until it gives the response; a request parked too long gets
// expire()'s. Both are called on the loop thread and must not block.
class PendingResponse {
  public:
    virtual ~PendingResponse() = default;
    virtual std::optional<Response> poll() = 0;
    virtual Response expire() = 0;
};

struct Response {
    std::string head;             // status line, header lines and the empty line
    std::string body;             // content bytes; for a file response, any that come before the file's
    UniqueFd file;                // when open: after head, file_size bytes of this file follow,
    std::int64_t file_start = 0;  // beginning at this byte
    std::int64_t file_size = 0;
    // When set, nothing of this response is sent: the answer comes later.
    std::unique_ptr<PendingResponse> pending;
};

// What a Range header asks of a representation of a known size.
struct RangeRequest {
    enum class Kind {
        Whole,          // the field is malformed or names several ranges: send it all
        Partial,        // bytes first..last, both included
        Unsatisfiable,  // the range starts at or past the end
    };
    Kind kind = Kind::Whole;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Reads the value of a Range header for a file of SIZE bytes: "bytes=A-B",
// "bytes=A-" or "bytes=-N" (the last N bytes), the unit in any case. A last
// byte past the end means the end, a suffix longer than the file the whole
// file. A number too large for 64 bits counts as larger than any file.
RangeRequest parse_range(std::string_view value, std::int64_t size);

// An open regular file to answer a request with.
struct FileToSend {
    std::string_view content_type;
    UniqueFd file;
    std::int64_t size = 0;
    std::int64_t write_date_ns = 0;  // nanoseconds since the Unix epoch
};

// The strong entity tag of a file's version: its write date to the
// nanosecond and its size, in hexadecimal, "<write date>-<size>" quoted.
std::string entity_tag(std::int64_t write_date_ns, std::int64_t size);

// Whether the value of an If-None-Match field names the entity tag TAG:
// "*", or a list of entity tags one of which matches TAG in the weak
// comparison (a W/ prefix on either is ignored). A malformed list matches
// only as far as it could be read.
bool none_match_names(std::string_view field, std::string_view tag);

// The answer to a GET or HEAD (or another method, answered like GET) for a
// file: 200 with the whole file, 206 with one range of it, 304 when the
// client's copy is current, 416 for a range past the end. Every 200, 206 and
// 304 carries Last-Modified (the write date, or NOW if that is later), ETag
// (entity_tag) and Cache-Control: no-cache, and 200 and 206 Accept-Ranges:
// bytes. If-None-Match, when sent, decides whether the copy is current;
// else If-Modified-Since, which cannot tell when the file was written within
// the second it names (after a fraction of it). If-Range keeps the range for
// the same entity tag (strong comparison) or a write date of whole seconds
// at least a second before NOW. Conditional and range fields count for GET
// and HEAD only; HEAD gets the head GET would get, and its file is closed at
// once.
Response file_response(const Request& request, FileToSend file, std::int64_t now = current_universal_time());

// 200 with content; Content-Length counts bytes. HEAD gets no body.
Response ok_response(bool is_head, std::string_view content_type, std::string content,
                     const std::string& date = current_gmt_datestring());
// 200 with CONTENT followed by FILE_SIZE bytes of FILE from FILE_START;
// Content-Length counts both. HEAD gets neither, and the file is closed.
Response ok_response_then_file(bool is_head, std::string_view content_type, std::string content, UniqueFd file,
                               std::int64_t file_start, std::int64_t file_size,
                               const std::string& date = current_gmt_datestring());
// 404 naming the path in the body (none for HEAD); no Content-Length.
Response not_found_response(bool is_head, std::string_view path, const std::string& date = current_gmt_datestring());
// 500 whose body is the report, for every method; no Content-Length.
Response server_error_response(std::string report, const std::string& date = current_gmt_datestring());
// The same, with the header X-Mivo-Location: LOCATION (a page failure's
// location, percent-encoded by the caller) when LOCATION is not empty.
Response located_server_error_response(std::string report, std::string_view location,
                                       const std::string& date = current_gmt_datestring());

}  // namespace mivo::http
