// How a Markdown page and its generated page name each other: with Markdown
// pages on, NAME.md that begins with front matter is the page source of
// NAME.html beside it, unless NAME.lisp is there (the .lisp file wins).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/front-matter.hpp"
#include "base/page-names.hpp"
#include "base/unique-fd.hpp"

namespace mivo {

// How a Markdown file's name ends.
inline constexpr std::string_view markdown_ending = ".md";

// Whether NAME, a file's last name, is a Markdown file's: a name before the
// type "md".
inline bool is_markdown_name(std::string_view name) {
    return name.size() > markdown_ending.size() && name.ends_with(markdown_ending);
}

// The Markdown source that would be the page source of the page PAGE, a file
// name whose type is "html" in any case of its letters.
inline std::string markdown_source_of(std::string_view page) {
    return std::string(page.substr(0, page.size() - 4)) + "md";
}

// The name of the generated page of the Markdown file NAME (is_markdown_name)
// without its type.
inline std::string_view markdown_page_stem(std::string_view name) {
    return name.substr(0, name.size() - markdown_ending.size());
}

// Whether the file open for reading as FD begins with front matter.
inline bool begins_with_front_matter(int fd) {
    char head[front_matter_head_size];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    return got > 0 && front_matter_of({head, static_cast<std::size_t>(got)}) != FrontMatter::none;
}

// Whether a page source ending in .lisp, which wins, has the name of the
// Markdown file NAME (is_markdown_name) in the directory open as DIRECTORY_FD.
inline bool has_lisp_page_source_beside(int directory_fd, std::string_view name) {
    struct stat info {};
    const std::string lisp_name = std::string(markdown_page_stem(name)) + std::string(page_source_ending);
    return ::fstatat(directory_fd, lisp_name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Whether the Markdown file NAME (is_markdown_name) of the directory open as
// DIRECTORY_FD is a page source: a regular file that begins with front
// matter, beside no page source of its name ending in .lisp.
inline bool is_markdown_page_source(int directory_fd, std::string_view name) {
    if (has_lisp_page_source_beside(directory_fd, name)) return false;
    struct stat info {};
    const UniqueFd file(::openat(directory_fd, std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && begins_with_front_matter(file.get());
}

}  // namespace mivo
