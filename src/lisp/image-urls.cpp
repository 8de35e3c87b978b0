/*
 * Turns an image URL from a page into a local file and its size. The first step works on text
 * alone: it refuses remote URLs, cuts and decodes the rest, and joins it to a base directory. The
 * second resolves that name on disk, and reads the image header only once the result passes the
 * root check and is a file.
 */
#include "lisp/image-urls.hpp"

#include <climits>

#include "base/file-system.hpp"
#include "http/protocol.hpp"

namespace mivo::images {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether URL begins with a scheme ("https:", "data:"): a colon before any
// slash, question mark or hash, after a letter.
bool has_scheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    // Without a slash, question mark or hash the search gives npos, which exceeds any colon's
    // index; in "a/b:c" the slash at 1 precedes the colon at 3, so there is no scheme.
    return colon != std::string_view::npos && colon > 0 && is_ascii_letter(url[0]) && url.find_first_of("/?#") > colon;
}

std::string with_slash(std::string_view directory) {
    std::string name(directory);
    // back() needs a non-empty string; image_file_name returns before this for an empty base.
    if (name.back() != '/') name += '/';
    return name;
}

}  // namespace

std::optional<std::string> image_file_name(std::string_view url, std::string_view directory, std::string_view root) {
    if (url.empty() || url.starts_with("//") || has_scheme(url)) return std::nullopt;
    // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
    url = url.substr(0, url.find_first_of("?#"));
    if (url.empty()) return std::nullopt;
    auto decoded = http::decode_url(url);
    if (!decoded.ok()) return std::nullopt;
    const std::string& path = decoded.value();
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const std::string_view base = path.starts_with('/') ? root : directory;
    if (base.empty()) return std::nullopt;
    return with_slash(base) + (path.starts_with('/') ? path.substr(1) : path);
}

std::optional<LocalImage> local_image(std::string_view url, std::string_view directory, std::string_view root) noexcept {
    try {
        const std::optional<std::string> name = image_file_name(url, directory, root);
        char resolved[PATH_MAX];
        if (!name || !resolves_inside(*name, std::string(root), resolved) ||
            locate(resolved, {}).kind != EntryKind::File) {
            return std::nullopt;
        }
        const SizeResult result = read_image_size(std::string(resolved));
        if (!result.ok) return std::nullopt;
        return LocalImage{resolved, result.size};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace mivo::images
