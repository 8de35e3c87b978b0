// Compressed copies of published text files (--out --compress): NAME.gz
// (gzip, by zlib) and NAME.br (Brotli), for web servers that send a file's
// compressed copy as it lies (nginx's gzip_static and brotli_static).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace mivo::precompress {

struct Encoding {
    std::string_view suffix;  // ".gz"
    std::optional<std::string> (*compress)(std::string_view data);
};

// The encodings, in the order their copies are made.
extern const Encoding encodings[2];

// DATA in the gzip format, at zlib's best compression; nullopt on failure.
std::optional<std::string> gzip(std::string_view data);

// DATA in the Brotli format, at its best quality for text; nullopt on failure.
std::optional<std::string> brotli(std::string_view data);

// Whether the file named NAME is text by its media type, and so worth
// compressed copies: HTML, CSS, JavaScript, SVG, XML, JSON, plain text.
bool is_text(std::string_view name);

enum class Made { Written, NotSmaller };

struct Outcome {
    Made made = Made::NotSmaller;
    std::string error;  // empty unless the copy could not be made
};

// Writes the new file TARGET, the file ORIGINAL (whose status is INFO)
// compressed by ENCODING, with ORIGINAL's mode and dates; nothing when the
// compressed bytes are not fewer than the original's.
Outcome write_compressed(const std::string& original, const struct stat& info, const std::string& target,
                         const Encoding& encoding);

}  // namespace mivo::precompress
