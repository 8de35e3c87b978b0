/*
 * Writes the file of a new draft post and reports a failure as text, an empty string meaning
 * success. make_new_post creates the directories and the file, new_post_text supplies the front
 * matter, and title_from_file_name derives the title from the last part of the path.
 */
#include "run/new-post.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/file-system.hpp"
#include "base/unique-fd.hpp"

namespace mivo {

namespace {

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// TEXT as a double-quoted YAML scalar.
std::string yaml_quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string title_from_file_name(const std::string& path) {
    std::string name = std::filesystem::path(path).stem().string();
    bool word_start = true;
    // A letter is raised only at the start or right after a space: my-first_post.md gives My First
    // Post.
    for (char& c : name) {
        if (c == '-' || c == '_') c = ' ';
        if (word_start && is_ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
        word_start = c == ' ';
    }
    return name;
}

std::string new_post_text(const std::string& path, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return "---\ntitle: " + yaml_quoted(title_from_file_name(path)) + "\ndate: " + day + "\ndraft: true\n---\n\n";
}

std::string make_new_post(const std::string& path, std::time_t now) {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (error) return "cannot create the directory " + parent.string() + ": " + error.message();
    // O_EXCL makes the test for an existing file and its creation one step, so a post already
    // there is never overwritten.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) {
        return errno == EEXIST ? path + " exists already; it was left as it is"
                               : "cannot create " + path + ": " + std::strerror(errno);
    }
    // close can report a late write error, so its result counts too; release keeps the descriptor
    // from being closed twice.
    if (write_all(file.get(), new_post_text(path, now)) != 0 || ::close(file.release()) != 0) {
        // Built before unlink, which may change errno.
        std::string failure = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());  // no half-written post that a second try would refuse
        return failure;
    }
    return {};
}

}  // namespace mivo
