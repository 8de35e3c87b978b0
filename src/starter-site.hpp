// --init: a new site to start from, laid out in a directory.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mivo {

// One file of the starter site, by its path relative to the site's directory.
struct StarterFile {
    std::string_view path;
    std::string_view text;
};

// The files of a new site: conf.lisp, a README, and site/ with a layout
// include, a home page, a posts directory with one post, a stylesheet and
// the exclusion file that keeps the includes from being built as pages.
std::span<const StarterFile> starter_files();

// Creates the starter site in DIRECTORY, which must be missing or empty.
// Returns an empty string, or why nothing (or not everything) was made.
std::string make_starter_site(const std::string& directory);

}  // namespace mivo
