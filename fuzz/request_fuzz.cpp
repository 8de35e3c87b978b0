// libFuzzer target for request-line parsing, percent decoding, confinement,
// request-head framing, the header fields kept from the head, and the Range
// and HTTP-date values in them. Build with -fsanitize=fuzzer,address,undefined.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http-date.hpp"
#include "http/protocol.hpp"

namespace {

using namespace mivo::http;
using mivo::get_gmt_datestring;
using mivo::parse_http_date;

// Aborts instead of using assert, so a build with NDEBUG still checks. The abort is what the
// fuzzer reports as a crash, together with the input that led to it.
void require(bool condition) {
    if (!condition) std::abort();
}

// Well-formed UTF-8 by the byte ranges of the Unicode standard's table,
// independent of the decoder under test.
bool reference_utf8(std::string_view text) {
    struct Range {
        unsigned char low, high;
    };
    struct Form {
        Range lead;
        std::size_t length;
        Range second;
    };
    // The narrower second ranges carry the rules that a length alone misses: E0 needs A0 or more
    // and F0 needs 90 or more (no overlong forms), ED stops at 9F (no surrogates), F4 at 8F
    // (nothing above U+10FFFF). Leads 80 to C1 and F5 to FF are in no row and so are refused.
    constexpr Form forms[] = {
        {{0x00, 0x7F}, 1, {0, 0}},       {{0xC2, 0xDF}, 2, {0x80, 0xBF}}, {{0xE0, 0xE0}, 3, {0xA0, 0xBF}},
        {{0xE1, 0xEC}, 3, {0x80, 0xBF}}, {{0xED, 0xED}, 3, {0x80, 0x9F}}, {{0xEE, 0xEF}, 3, {0x80, 0xBF}},
        {{0xF0, 0xF0}, 4, {0x90, 0xBF}}, {{0xF1, 0xF3}, 4, {0x80, 0xBF}}, {{0xF4, 0xF4}, 4, {0x80, 0x8F}},
    };
    auto in = [](unsigned char byte, Range range) { return byte >= range.low && byte <= range.high; };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const Form* form = nullptr;
        for (const Form& candidate : forms) {
            if (in(lead, candidate.lead)) form = &candidate;
        }
        // The length is checked before a later byte is read. E2 82 at the end of the text leaves 2
        // bytes where the form needs 3, so it is refused without reading past the end.
        if (form == nullptr || text.size() - i < form->length) return false;
        // A one-byte form has no second byte, so its {0, 0} must not be tested.
        if (form->length > 1 && !in(static_cast<unsigned char>(text[i + 1]), form->second)) return false;
        for (std::size_t k = 2; k < form->length; ++k) {
            if (!in(static_cast<unsigned char>(text[i + k]), {0x80, 0xBF})) return false;
        }
        i += form->length;
    }
    return true;
}

void check_confined_path(std::string_view path) {
    require(is_valid_utf8(path) == reference_utf8(path));
    // A refusal is accepted as it is; only a path that was let through has to prove itself below.
    if (!path_is_confined(path)) return;
    require(path.empty() || (path.front() != '/' && path.front() != '\\'));
    require(path.find('\0') == std::string_view::npos);
    std::size_t start = 0;
    // Runs one step past the last byte so that the final part is judged too: in "a/.." the part
    // from 2 is compared when i is 4. After a trailing slash, start equals the size, which substr
    // allows and gives an empty part.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            require(path.substr(start, i - start) != "..");
            start = i + 1;
        }
    }
}

void check_request_line(std::string_view line) {
    const auto parsed = parse_request(line);
    if (!parsed.ok()) {
        require(!parsed.error().empty());
        return;
    }
    const Request& request = parsed.value();
    const std::size_t space = line.find(' ');
    // The lengths must agree before the loop below indexes both strings.
    require(space != std::string_view::npos && request.method.size() == space);
    for (std::size_t i = 0; i < space; ++i) {
        const char c = line[i];
        // Only ASCII letters change case: "get" must come back as "GET", and any other byte as it
        // was.
        require(request.method[i] == ((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c));
    }
    // Compared with the method already in upper case, so "head" counts as HEAD as well.
    require(request.is_head == (request.method == "HEAD"));
    require(request.path.size() <= line.size());
    // Only a target that begins with '/' or is an http(s) URL names a file.
    const std::string_view target = line.substr(space + 1);
    const auto starts_with = [&](std::string_view prefix) {
        if (target.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = target[i];
            if (((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c) != prefix[i]) return false;
        }
        return true;
    };
    const bool path_form = starts_with("/") || starts_with("http://") || starts_with("https://");
    require(request.has_path == path_form);
    check_confined_path(request.path);
}

void check_decode(std::string_view text) {
    const auto decoded = decode_url(text);
    if (!decoded.ok()) return;
    require(decoded.value().size() <= text.size());
    // Without a percent sign nothing may change, so a plus sign stays a plus sign.
    if (text.find('%') == std::string_view::npos) require(decoded.value() == text);
    check_confined_path(decoded.value());
}

// Framing must not depend on how the stream is cut into reads.
void check_head_framing(std::string_view bytes, std::size_t chunk) {
    // Small limits, so that short inputs already reach them.
    const HeadLimits limits{.max_line = 64, .max_head = 256};
    RequestHeadReader whole(limits);
    whole.feed(bytes);
    RequestHeadReader pieces(limits);
    // A chunk of 0 would never advance; the caller passes 1 to 7.
    for (std::size_t i = 0; i < bytes.size(); i += chunk) pieces.feed(bytes.substr(i, chunk));
    // Compared before finish(), which tells the readers that the stream has ended, and so
    // separately from its result.
    require(whole.status() == pieces.status());
    require(whole.finish() == pieces.finish());
    if (whole.status() == RequestHeadReader::Status::Complete) {
        require(whole.request_line() == pieces.request_line());
        const RequestHeaders a = whole.take_headers();
        const RequestHeaders b = pieces.take_headers();
        require(a.range == b.range && a.if_range == b.if_range && a.if_modified_since == b.if_modified_since &&
                a.if_none_match == b.if_none_match);
        for (const auto* field : {&a.range, &a.if_range, &a.if_modified_since, &a.if_none_match}) {
            require(!*field || (*field)->size() <= limits.max_head);
            require(!*field || (*field)->find('\n') == std::string::npos);
        }
    }
    // Outside the branch above, so it holds for an incomplete or refused head too.
    require(whole.request_line().size() <= limits.max_line);
    require(whole.request_line().find('\n') == std::string::npos);
}

void check_range(std::string_view value, std::int64_t size) {
    const RangeRequest range = parse_range(value, size);
    switch (range.kind) {
        case RangeRequest::Kind::Partial:
            // The last position is inclusive, so a file of size 0 can have no partial range.
            require(0 <= range.first && range.first <= range.last && range.last < size);
            break;
        // A value with a comma, as a list of ranges has, may be answered in part or whole but
        // never as unsatisfiable.
        case RangeRequest::Kind::Unsatisfiable: require(value.find(',') == std::string_view::npos); break;
        case RangeRequest::Kind::Whole: break;
    }
}

// A fixed clock, so that an input gives the same result on every run.
constexpr std::int64_t fuzz_now = 3'975'000'000;     // a universal time in 2025
constexpr std::int64_t year_1000 = -28'401'235'200;  // 1000-01-01 as a universal time

void check_http_date(std::string_view text) {
    const auto time = parse_http_date(text, fuzz_now);
    if (!time || *time < year_1000) return;
    // A date that was read writes back as one that reads the same (a leap
    // second is written as the next second). Years before 1000 are written
    // with fewer than four digits, as the page function has always done.
    const auto again = parse_http_date(get_gmt_datestring(*time), fuzz_now);
    require(again && *again == *time);
}

// The answer to a head as the server builds it: the fields it kept must give
// a consistent head whatever they hold.
void check_file_answer(RequestHeadReader& head, std::int64_t size) {
    if (head.status() != RequestHeadReader::Status::Complete) return;
    Request request;
    request.method = "GET";
    request.headers = head.take_headers();
    // The file is dated 100 seconds before the clock plus a quarter of a second, a fraction that
    // an HTTP date in whole seconds cannot carry.
    const Response response = file_response(
        request,
        {.content_type = "video/webm",
         .size = size,
         .write_date_ns = (fuzz_now - 100 - mivo::unix_epoch_universal_time) * 1'000'000'000 + 250'000'000},
        fuzz_now);
    require(response.head.ends_with("\r\n\r\n"));
    require(response.file_start >= 0 && response.file_size >= 0);
    require(response.file_start + response.file_size <= size);
    if (response.head.starts_with(status_partial_content)) require(response.file_size > 0);
    // An answer that is neither whole nor partial sends no bytes of the file.
    if (!response.head.starts_with(status_ok) && !response.head.starts_with(status_partial_content)) {
        require(response.file_size == 0);
    }
    if (!response.head.starts_with(status_range_not_satisfiable)) {
        require(response.head.find("\r\nETag: \"") != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Without a newline, find gives npos and the whole input is the line.
    check_request_line(input.substr(0, input.find('\n')));
    check_decode(input);
    check_confined_path(input);
    // The first byte also picks the cut: 'G' is 71, 71 % 7 is 1, so the pieces are 2 bytes long.
    // Empty input has no first byte to read.
    check_head_framing(input, size == 0 ? 1 : 1 + data[0] % 7);
    // Sizes run from 0 to 9435 in steps of 37. A value starting with "b", as "bytes=0-99" does,
    // meets a file of 98 * 37 = 3626 bytes, so its range can fit.
    const std::int64_t file_size = size == 0 ? 0 : static_cast<std::int64_t>(data[0]) * 37;
    check_range(input, file_size);
    check_http_date(input);
    // This reader has the default limits, unlike those of the framing check, so longer heads can
    // get through to the answer.
    RequestHeadReader head;
    head.feed(input);
    head.finish();
    check_file_answer(head, file_size);
    if (size >= 2) {
        const auto byte = http_char(input[0], input[1]);
        // Two bytes may be refused only when one of them is a minus sign.
        require(byte.ok() || input.substr(0, 2).find('-') != std::string_view::npos);
    }
    return 0;
}
