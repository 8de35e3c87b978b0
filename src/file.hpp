// Files written whole.  The natives of the file helpers (mivo::natives::file)
// are defined in file.cpp.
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

}  // namespace mivo
