// The image file that a URL in a page names, and its size: for the width
// and height of a page's images.  No Lisp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lisp/image-files.hpp"

namespace mivo::images {

// The name of the file that URL, the src of an image on a page in
// DIRECTORY, names: a relative URL from DIRECTORY, an absolute path from
// ROOT (both absolute names in byte form), its query and fragment dropped
// and its escapes decoded. None for a URL of another host or scheme, and
// for a path without the directory it starts from. The file system is not
// asked.
std::optional<std::string> image_file_name(std::string_view url, std::string_view directory, std::string_view root);

// An image file of the site that a page's URL leads to: its name, resolved
// (absolute, without symbolic links), and its size.
struct LocalImage {
    std::string file;
    Size size;
};

// The image that URL names, as image_file_name finds it, when that leads to
// a file inside ROOT (any file for an empty ROOT); none for a remote or
// missing file, one outside, or one that is no image.
std::optional<LocalImage> local_image(std::string_view url, std::string_view directory, std::string_view root) noexcept;

}  // namespace mivo::images
