// --init: a new site to start from, laid out in a directory.
#pragma once

#include <string>

namespace mivo {

// Creates the starter site in DIRECTORY, which must be missing or empty.
// Returns an empty string, or why nothing (or not everything) was made.
std::string make_starter_site(const std::string& directory);

}  // namespace mivo
