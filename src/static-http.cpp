/*
 * Turns the bytes of an HTTP request head into a method and a path, and builds the head and body
 * of the answer. RequestHeadReader gathers the request line over as many reads as it takes and
 * watches for the end of the head; parse_request cuts the path out of such a line and decodes it
 * through decode_url and http_char. parse_request does not call path_is_confined, which has to see
 * the path after decoding, when "%2e%2e" has become "..". The response builders share
 * print_response, so their heads end alike. Only the reader keeps state between calls.
 */
#include "static-http.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace mivo::http {
namespace {

bool is_lisp_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves bytes outside a to z alone whatever the locale, which toupper would not promise.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string quoted(std::string_view text) {
  std::string result = "\"";
  result.append(text);
  result += '"';
  return result;
}

}  // namespace

// Reads the two characters as a small signed hexadecimal number, not as two strict digits: "2F"
// gives 2 * 16 + 15 = 47, " 5" and "+5" give 5, and "4G" gives 4 because reading stops at the
// first other character. The fallback answers only when there is no digit at all, as in "G4"; a
// negative number fails even with a fallback.
Result<unsigned char> http_char(char first, char second, std::optional<unsigned char> fallback) {
  const std::array<char, 2> chars = {first, second};
  std::size_t i = 0;
  while (i < chars.size() && is_lisp_whitespace(chars[i])) ++i;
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
  // "-0" passes as 0; "-1" has no byte to stand for.
  if (negative && value != 0) {
    return Failure{"Escape " + quoted(escape) + " reads as a negative number"};
  }
  // The cast loses nothing: two digits reach at most 255, and a sign or a space leaves room for
  // one digit only.
  return static_cast<unsigned char>(value);
}

// Decodes in one pass, so a decoded percent sign does not start another escape: "%2541" becomes
// "%41". A plus sign stays a plus sign. The first bad escape fails the whole text.
Result<std::string> decode_url(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Written as a subtraction from the size, which cannot wrap because i is below it. It also
    // guards the reads of i + 1 and i + 2 below.
    if (text.size() - i < 3) {
      return Failure{"Percent sign without two following characters in " + quoted(text)};
    }
    auto byte = http_char(text[i + 1], text[i + 2]);
    if (!byte.ok()) return Failure{byte.error() + " in " + quoted(text)};
    decoded += static_cast<char>(byte.value());
    // The loop's own increment steps over the third character.
    i += 2;
  }
  return decoded;
}

// For "GET /a%20b?x=1 HTTP/1.1" the first space is at 3, the path starts at 5 and the question
// mark is at 10, so "a%20b" is decoded to "a b". The query is dropped before decoding, which keeps
// an escaped question mark (%3F) part of the path.
Result<Request> parse_request(std::string_view line) {
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos) {
    return Failure{"Request line without a space: " + quoted(line)};
  }
  // Steps over the space and the character after it, the slash of an ordinary request, so the path
  // comes out relative and "GET / HTTP/1.1" gives an empty one.
  const std::size_t path_start = first_space + 2;
  const std::size_t question_mark = line.find('?');
  const std::size_t path_end =
      question_mark != std::string_view::npos ? question_mark : line.rfind(' ');
  // Catches "GET /x", where the only space is both first and last, and a question mark inside the
  // method. Without it the length passed to substr would wrap around.
  if (path_end < path_start) {
    return Failure{"Request line whose path ends before it starts: " + quoted(line)};
  }
  auto path = decode_url(line.substr(path_start, path_end - path_start));
  if (!path.ok()) return Failure{path.error()};

  Request request;
  request.method.resize(first_space);
  std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(first_space),
                 request.method.begin(), ascii_upper);
  request.is_head = request.method == "HEAD";
  request.path = std::move(path).value();
  return request;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    // The least code point that needs this many bytes; anything below it is an overlong form. E0
    // 80 AF, for example, yields 0x2F, which is under 0x800 and is refused.
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
      return false;  // a continuation byte or 0xF8..0xFF in lead position
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Checked once the sequence is whole, since overlong forms, surrogates and values past
    // U+10FFFF can all be made of well-formed continuation bytes.
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Looks at the spelling only and never at the disk, so links are not followed here. Both slashes
// separate segments. "a/../b" is refused even though it would stay inside, while "a..b" and the
// empty path pass.
bool path_is_confined(std::string_view path) {
  // Bytes that are not UTF-8 are a name like any other: a file may be named
  // so, and no file system reads an overlong form as a slash or a dot.
  if (path.find('\0') != std::string_view::npos) return false;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  std::size_t segment_start = 0;
  for (bool first_segment = true;; first_segment = false) {
    const std::size_t segment_end = path.find_first_of("/\\", segment_start);
    // For the last segment segment_end is npos, and substr cuts the huge length down to what is
    // left.
    const std::string_view segment = path.substr(segment_start, segment_end - segment_start);
    if (segment == "..") return false;
    // Refuses drive forms such as "C:x"; in later segments a colon is an ordinary character.
    if (first_segment && segment.find(':') != std::string_view::npos) return false;
    if (segment_end == std::string_view::npos) return true;
    segment_start = segment_end + 1;
  }
}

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
    if (length > 1 && !c1_control && i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is escaped before the scan resumes, so a broken sequence cannot swallow
      // valid text after it. For the control U+0085 (C2 85), the second byte is then escaped on
      // its own as a stray continuation byte.
      escape(byte);
      ++i;
    }
  }
  return out;
}

// A refusal is final: feed and finish both hand back any status other than NeedMore unchanged.
RequestHeadReader::Status RequestHeadReader::refuse(Status status, std::string why) {
  status_ = status;
  failure_ = std::move(why);
  return status_;
}

// Takes pieces cut anywhere, even in the middle of a line, because line length and the colon seen
// so far are kept in members. Input after the end of the head is left unexamined. A carriage
// return before the line feed stays in the piece and counts toward the limits.
RequestHeadReader::Status RequestHeadReader::feed(std::string_view bytes) {
  while (status_ == Status::NeedMore && !bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    const bool line_ends = line_feed != std::string_view::npos;
    const std::string_view piece = bytes.substr(0, line_ends ? line_feed : bytes.size());
    bytes.remove_prefix(line_ends ? line_feed + 1 : bytes.size());

    const std::size_t line_length =
        (in_header_lines_ ? header_line_length_ : request_line_.size()) + piece.size();
    // Tested before anything is stored, so request_line_ never grows past max_line. A line of
    // exactly max_line bytes is accepted.
    if (line_length > limits_.max_line) {
      return refuse(Status::TooLarge, (in_header_lines_ ? "Header" : "Request") +
                                          std::string(" line longer than ") +
                                          std::to_string(limits_.max_line) + " bytes");
    }
    head_length_ += piece.size() + (line_ends ? 1 : 0);
    if (head_length_ > limits_.max_head) {
      return refuse(Status::TooLarge,
                    "Request head longer than " + std::to_string(limits_.max_head) + " bytes");
    }

    if (!in_header_lines_) {
      request_line_.append(piece);
      in_header_lines_ = line_ends;
      continue;
    }
    header_line_length_ = line_length;
    header_line_has_colon_ = header_line_has_colon_ || piece.find(':') != std::string_view::npos;
    if (line_ends) {
      // An empty line, or one holding just a carriage return, has no colon and so ends the head.
      if (!header_line_has_colon_) status_ = Status::Complete;
      header_line_length_ = 0;
      header_line_has_colon_ = false;
    }
  }
  return status_;
}

// To be called at the end of the stream. A head that broke off after at least one byte counts as
// complete, leaving the request line to be judged by its parser; no bytes at all means the client
// left.
RequestHeadReader::Status RequestHeadReader::finish() {
  if (status_ != Status::NeedMore) return status_;
  if (head_length_ == 0) {
    return refuse(Status::ClosedBeforeLine,
                  "End of stream before the request line: the client closed the connection");
  }
  status_ = Status::Complete;
  return status_;
}

std::string print_response(std::string_view status_line, std::span<const Header> headers,
                        std::string_view date) {
  const std::string server = "mivo/" + std::string(server_version);
  const std::array<Header, 3> closing_headers = {
      Header{"Date", date}, Header{"Server", server}, Header{"Connection", "close"}};
  std::string head;
  head.reserve(160);
  head.append(status_line).append("\r\n");
  // The caller's headers come first, then the three closing ones.
  for (const auto& list : {headers, std::span<const Header>(closing_headers)}) {
    for (const Header& header : list) {
      head.append(header.name).append(": ").append(header.value).append("\r\n");
    }
  }
  head.append("\r\n");
  return head;
}

Response ok_response(bool is_head, std::string_view content_type, std::string content,
                    const std::string& date) {
  // Measured before content is moved away, and sent for HEAD too, where it tells the size a GET
  // would have returned.
  const std::string length = std::to_string(content.size());
  const std::array<Header, 2> headers = {Header{"Content-Type", content_type},
                                         Header{"Content-Length", length}};
  Response response;
  response.head = print_response(status_ok, headers, date);
  if (!is_head) response.body = std::move(content);
  return response;
}

Response ok_response(bool is_head, std::string_view content_type, UniqueFd file, std::int64_t size,
                 const std::string& date) {
  const std::string length = std::to_string(size);
  const std::array<Header, 2> headers = {Header{"Content-Type", content_type},
                                         Header{"Content-Length", length}};
  Response response;
  response.head = print_response(status_ok, headers, date);
  // For HEAD the descriptor is not handed on; it stays with the parameter and ends with this call.
  // The size is the caller's word and is not compared with the file.
  if (!is_head) {
    response.file = std::move(file);
    response.file_size = size;
  }
  return response;
}

Response not_found_response(bool is_head, std::string_view path, const std::string& date) {
  const std::array<Header, 1> headers = {Header{"Content-Type", "text/plain"}};
  Response response;
  response.head = print_response(status_not_found, headers, date);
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
  const std::array<Header, 2> headers = {Header{"Content-Type", "text/plain"},
                                         Header{"X-Mivo-Location", location}};
  Response response;
  response.head = print_response(status_server_error,
                                 std::span<const Header>(headers).first(location.empty() ? 1 : 2), date);
  // An empty location shortens the span to one header, so X-Mivo-Location is left out rather than
  // sent empty.
  response.body = std::move(report);
  return response;
}

}  // namespace mivo::http
