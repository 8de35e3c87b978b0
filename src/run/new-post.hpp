// --new: a new post, a Markdown page that begins as a draft.
#pragma once

#include <ctime>
#include <string>

namespace mivo {

// The title a post named NAME.md gets: its last name without the type, each
// hyphen or underscore a space, each word begun with a capital letter.
std::string title_from_file_name(const std::string& path);

// The text of a new post PATH written at NOW: YAML front matter with its
// title, the day of NOW in local time and draft: true.
std::string new_post_text(const std::string& path, std::time_t now);

// Writes the new post PATH (making the directories above it), which must
// not exist. Returns an empty string, or why it was not written.
std::string make_new_post(const std::string& path, std::time_t now);

}  // namespace mivo
