// Files written whole, and the natives of the file helpers.
#pragma once

#include <string>
#include <string_view>

namespace mivo {

struct WriteFailure {
    bool failed = false;
    char message[512] = {};
};

// Writes DATA to a temporary file beside PATH and renames it over PATH, so
// that PATH holds either its old or its new contents at every moment. After
// a failure no temporary file is left behind.
WriteFailure write_file_whole(const std::string& path, std::string_view data);

// Defines the natives %WRITE-FILE-ATOMICALLY, %FILE-NAME-BYTES and
// %FILE-NAME-TEXT in MIVO.
void define_file_natives();

}  // namespace mivo
