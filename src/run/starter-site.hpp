// --init: a new site to start from, laid out in a directory.
#pragma once

#include <string>
#include <string_view>

namespace mivo {

// Creates the starter site in DIRECTORY, which must be missing or empty.
// Returns an empty string, or why nothing (or not everything) was made.
std::string make_starter_site(const std::string& directory);

// The shell command that serves the site made in DIRECTORY, to paste into a
// POSIX shell: "cd DIRECTORY && mivo", DIRECTORY quoted when it holds a
// character the shell would read as syntax.
std::string serve_command(std::string_view directory);

}  // namespace mivo
