// Image files through libvips, no Lisp: the size an image shows at, read
// from its header, and a resized copy of it. JPEG, PNG, WebP and GIF; any
// other file fails with a reason. The library starts with the first call,
// in the process that makes it.
#pragma once

#include <cstdint>
#include <string>

namespace mivo::images {

// An image may have at most this many pixels (all frames of an animation
// together): a header claiming more is refused before any pixel is decoded.
// 16384 x 16384, beyond any camera's photo.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

struct Size {
    int width = 0;
    int height = 0;
};

struct SizeResult {
    bool ok = false;
    Size size;            // when ok
    std::string failure;  // why not, otherwise: a phrase ("it is not an image")
};

// The width and height the image PATH shows at (after the orientation its
// EXIF data gives; an animation's frame), from its header alone.
SizeResult read_image_size(const std::string& path) noexcept;

struct CopyResult {
    bool ok = false;
    Size size;            // the copy's, when ok
    std::string data;     // the copy's file, in the format of the original
    std::string failure;  // why not, otherwise
};

// The image PATH resized to WIDTH pixels (never enlarged), in proportion,
// turned as its EXIF orientation says, without metadata, in its own format;
// an animation keeps its frames.
CopyResult resized_copy(const std::string& path, int width) noexcept;

}  // namespace mivo::images
