// libFuzzer target for the question a browser asks to wait for a change:
// any query is read or refused whole, every file it names stays inside the
// document root, and a question written out is read back as it was. Build
// with -fsanitize=fuzzer,address,undefined.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/protocol.hpp"
#include "site/live-reload.hpp"

namespace {

using namespace mivo;
using live_reload::parse_question;
using live_reload::Question;

void require(bool condition) {
    if (!condition) std::abort();
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The file a URL names is its decoded path after the '/', when confined.
void check_file_of_url(std::string_view url, std::string_view path) {
    if (path.empty()) return;
    require(url.starts_with('/'));
    const auto decoded = http::decode_url(url.substr(1));
    require(decoded.ok() && decoded.value() == path);
    require(http::path_is_confined(path));
}

void check_any_query(std::string_view query) {
    const auto question = parse_question(query);
    if (!question) return;
    require(question->pages.size() <= occurrences(query, "page="));
    require(question->assets.size() <= occurrences(query, "asset="));
    for (const Question::Page& page : question->pages) check_file_of_url(page.url, page.path);
    for (const Question::Asset& asset : question->assets) check_file_of_url(asset.url, asset.path);
}

std::string escaped(std::string_view bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '.' || c == '-' || c == '_';
        if (plain) {
            text += c;
        } else {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
    }
    return text;
}

std::int64_t number_from(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes.substr(0, 8)) value = value << 8 | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(value);
}

// The lines of INPUT as a question: the first gives "since", each other
// line a page (with its HTML date when it begins with '#') or an asset
// (when it begins with '@'). Few enough to be under any cap on a wait.
void check_written_question(std::string_view input) {
    constexpr std::size_t most = 8;
    Question expected;
    std::string query;
    std::size_t start = 0;
    for (bool first = true; start <= input.size(); first = false) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (first) {
            expected.since = number_from(line);
            query = "since=" + std::to_string(expected.since);
        } else if (line.starts_with('@')) {
            if (expected.assets.size() == most) return;
            const std::string url(line.substr(1));
            expected.assets.push_back({url, {}});
            query += "&asset=" + escaped(url);
        } else {
            if (expected.pages.size() == most) return;
            const bool dated = line.starts_with('#');
            const std::string url(line.substr(dated ? 1 : 0));
            const std::int64_t date = dated ? number_from(url) : 0;
            expected.pages.push_back({url, {}, date});
            query += "&page=" + escaped(url);
            if (dated) query += "&html=" + std::to_string(date);
        }
    }
    const auto question = parse_question(query);
    require(question.has_value());
    require(question->since == expected.since);
    require(question->pages.size() == expected.pages.size() && question->assets.size() == expected.assets.size());
    for (std::size_t i = 0; i < expected.pages.size(); ++i) {
        require(question->pages[i].url == expected.pages[i].url);
        require(question->pages[i].html_date == expected.pages[i].html_date);
    }
    for (std::size_t i = 0; i < expected.assets.size(); ++i) require(question->assets[i].url == expected.assets[i].url);
    check_any_query(query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_any_query(input);
    check_written_question(input);
    return 0;
}
