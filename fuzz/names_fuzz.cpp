// libFuzzer target for the handling of names: percent decoding to bytes,
// confinement of a decoded path to the document root, the test of a
// resolved name being inside the root, and the names of a page source and
// its generated page. Build with -fsanitize=fuzzer,address,undefined.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/file-system.hpp"
#include "base/page-names.hpp"
#include "http/protocol.hpp"

namespace {

using namespace mivo;
using http::decode_url;
using http::path_is_confined;

void require(bool condition) {
    if (!condition) std::abort();
}

int strict_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every byte written as an escape, in upper or lower case as SHAPE's bits
// say, or as itself where that is no '%'.
std::string percent_encoded(std::string_view bytes, std::string_view shape) {
    constexpr char upper[] = "0123456789ABCDEF";
    constexpr char lower[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const unsigned bits = shape.empty() ? 0 : static_cast<unsigned char>(shape[i % shape.size()]);
        if (byte != '%' && (bits & 1) == 0) {
            text += bytes[i];
            continue;
        }
        const char* digits = (bits & 2) != 0 ? lower : upper;
        text += '%';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Any bytes, escaped or not, decode to themselves.
void check_decoding_to_bytes(std::string_view bytes) {
    const auto decoded = decode_url(percent_encoded(bytes, bytes));
    require(decoded.ok() && decoded.value() == bytes);
}

// A text whose every '%' begins two hexadecimal digits decodes as the
// standard says; any decoded text takes two bytes less for each escape.
void check_decoding(std::string_view text) {
    std::string expected;
    bool strict = true;
    std::size_t escapes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            expected += text[i];
        } else if (text.size() - i < 3) {
            strict = false;
            break;
        } else {
            const int high = strict_hex(text[i + 1]);
            const int low = strict_hex(text[i + 2]);
            if (high < 0 || low < 0) strict = false;
            expected += static_cast<char>(high * 16 + low);
            ++escapes;
            i += 2;
        }
    }
    const auto decoded = decode_url(text);
    if (strict) require(decoded.ok() && decoded.value() == expected);
    if (decoded.ok()) require(decoded.value().size() == text.size() - 2 * escapes);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

constexpr std::string_view root = "/srv/site";

// A confined path, taken from the root the way the file system takes it
// ('/' separates, "." stays, ".." goes up), never leaves the root.
void check_confinement(std::string_view path) {
    if (!path_is_confined(path)) return;
    std::vector<std::string_view> below;
    for (const std::string_view part : split(path, '/')) {
        if (part.empty() || part == ".") continue;
        require(part != "..");
        below.push_back(part);
    }
    std::string resolved(root);
    for (const std::string_view part : below) {
        resolved += '/';
        resolved += part;
    }
    require(is_inside(resolved, root));
    require(is_inside(resolved, std::string(root) + "/"));
}

// The name of a directory without links, "." or "..": '/' and the parts.
std::string canonical(const std::vector<std::string_view>& parts) {
    std::string name;
    for (const std::string_view part : parts) {
        name += '/';
        name += part;
    }
    return name.empty() ? "/" : name;
}

std::vector<std::string_view> parts_of(std::string_view text) {
    std::vector<std::string_view> parts;
    for (const std::string_view part : split(text, '/')) {
        if (!part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos) {
            parts.push_back(part);
        }
    }
    return parts;
}

// A name is inside a root exactly when the root's parts begin its parts.
void check_is_inside(std::string_view text) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return;
    const auto name_parts = parts_of(text.substr(0, newline));
    const auto root_parts = parts_of(text.substr(newline + 1));
    bool prefix = root_parts.size() <= name_parts.size();
    for (std::size_t i = 0; prefix && i < root_parts.size(); ++i) prefix = name_parts[i] == root_parts[i];
    const std::string name = canonical(name_parts);
    const std::string root_name = canonical(root_parts);
    require(is_inside(name, root_name) == prefix);
    if (root_name != "/") require(is_inside(name, root_name + "/") == prefix);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A page source and its generated page name each other, in the same
// directory, and are confined alike.
void check_page_names(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
    const std::string_view last = path.substr(directory.size());
    if (is_page_source_name(last)) {
        const std::string page = generated_page_of(path);
        require(page.starts_with(directory) && page.ends_with(".html"));
        require(page.size() == path.size() && page.substr(0, page.size() - 5) == path.substr(0, path.size() - 5));
        require(page_source_of(page) == path);
        require(path_is_confined(page) == path_is_confined(path));
    }
    constexpr std::string_view html = ".html";
    if (last.size() > html.size()) {
        std::string type(last.substr(last.size() - html.size()));
        for (char& c : type) c = ascii_lower(c);
        if (type == html) {
            const std::string source = page_source_of(path);
            require(source.starts_with(directory) && is_page_source_name(source.substr(directory.size())));
            std::string lowered(path);
            for (std::size_t i = lowered.size() - 4; i < lowered.size(); ++i) lowered[i] = ascii_lower(lowered[i]);
            require(generated_page_of(source) == lowered);
            require(path_is_confined(source) == path_is_confined(path));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_decoding_to_bytes(input);
    check_decoding(input);
    check_confinement(input);
    if (const auto decoded = decode_url(input); decoded.ok()) {
        check_confinement(decoded.value());
        check_page_names(decoded.value());
    }
    check_is_inside(input);
    check_page_names(input);
    return 0;
}
