// The image file that a URL in a page names, and its size: for the width
// and height of a page's images.  No Lisp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lisp/image-files.hpp"

namespace mivo::images {

// The file that URL, the src of an image on a page in DIRECTORY, names: a
// relative URL from DIRECTORY, an absolute path from ROOT (both absolute
// names in byte form), its query and fragment dropped and its escapes
// decoded. None for a URL of another host or scheme, or one that leads
// outside ROOT (when ROOT is not empty).
std::optional<std::string> local_image_file(std::string_view url, const std::string& directory,
                                            const std::string& root);

// The size of the image that URL names, as local_image_file finds it; none
// for a remote or missing file, or one that is no image.
std::optional<Size> local_image_size(std::string_view url, const std::string& directory,
                                     const std::string& root) noexcept;

}  // namespace mivo::images
