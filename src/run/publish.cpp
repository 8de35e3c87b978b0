#include "run/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "base/file-system.hpp"
#include "base/markdown-pages.hpp"
#include "base/page-names.hpp"
#include "base/stop-signals.hpp"
#include "base/temporary-name.hpp"
#include "base/unique-fd.hpp"
#include "run/precompress.hpp"

namespace mivo::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerText =
    "This directory is the published copy of a site, made by mivo --build --out.\n"
    "mivo replaces and removes the files here to match the site.\n";

std::string failure(std::string_view step, const std::string& path, int error) {
    return "cannot " + std::string(step) + " " + path + ": " + std::strerror(error);
}

std::string join(const std::string& base, const std::string& name) { return base.empty() ? name : base + "/" + name; }

std::string parent_of(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The names in the directory PATH, sorted, or the errno of the failure.
int list_directory(const std::string& path, std::vector<std::string>& names) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return errno;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return error;
}

bool same_write_date(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool same_contents_date(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && same_write_date(a, b);
}

// Copies SOURCE's bytes to the descriptor TARGET; false with errno set.
bool copy_bytes(int source, int target) {
    while (true) {
        const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // not between these files: copy through a buffer
    }
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (write_all(target, {buffer, static_cast<std::size_t>(n)}) != 0) return false;
    }
}

// The directory beside DIRECTORY that a publish of the process PID builds
// its copy in (WORD "publishing"), or moves the copy it replaces to (WORD
// "replaced") when the file system cannot exchange two directories.
std::string beside(const fs::path& directory, std::string_view word, long pid) {
    return directory.parent_path() /
           temporary_name(directory.filename().native(), ".mivo-" + std::string(word) + "-" + std::to_string(pid));
}

// Whether NAME, in the directory that holds DIRECTORY, is one of those
// directories, of a process that is no longer running or of this one (a
// process with the same number long ago); a killed publish leaves them.
bool left_by_a_killed_publish(const fs::path& directory, const std::string& name) {
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size() || name.size() - dash > 10) return false;
    const std::string digits = name.substr(dash + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const long pid = std::stol(digits);
    const std::string path = (directory.parent_path() / name).native();
    if (path != beside(directory, "publishing", pid) && path != beside(directory, "replaced", pid)) return false;
    return pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

class Publisher {
  public:
    Publisher(std::string root, std::string out, const LeftOut& left_out, bool compress)
        : root_(std::move(root)), out_(std::move(out)), left_out_(left_out), compress_(compress) {}

    Summary run() {
        if (prepare()) {
            const bool made = write_marker() && copy_tree("") && count_removed("");
            if (made && !interrupted() && switch_over()) {
                staging_.clear();
            }
        }
        if (!staging_.empty()) remove_tree(staging_);
        return summary_;
    }

  private:
    std::string root_;
    std::string real_root_;  // root_ with every link resolved
    std::string out_;
    const LeftOut& left_out_;
    bool compress_;
    fs::path target_;                               // out_ with every link resolved
    std::string old_;                               // target_ when it is a directory: the copy to replace
    std::string staging_;                           // where the new copy is made, until it replaces the old one
    std::set<std::string> kept_;                    // relative paths below OUT that the site has
    std::vector<std::pair<dev_t, ino_t>> walking_;  // a link back to one of these is a loop
    Summary summary_;

    bool fail(std::string message) {
        summary_.error = std::move(message);
        return false;
    }

    // A stop signal waits: the copy is given up, OUT left as it was.
    bool interrupted() {
        if (stop_signal_waiting()) summary_.interrupted = true;
        return summary_.interrupted;
    }

    void remove_tree(const std::string& path) {
        std::error_code error;
        fs::remove_all(path, error);
        if (error && summary_.error.empty()) summary_.error = "cannot remove " + path + ": " + error.message();
    }

    // Finds where OUT is and makes the empty staging directory beside it.
    bool prepare() {
        std::error_code error;
        real_root_ = fs::canonical(root_, error).string();
        if (error) return fail("cannot resolve the document root " + root_ + ": " + error.message());
        fs::path named = fs::path(out_).lexically_normal();
        if (!named.has_filename()) named = named.parent_path();  // a final slash
        target_ = fs::weakly_canonical(named, error);
        if (error) return fail("cannot resolve " + out_ + ": " + error.message());
        if (!target_.has_filename()) return fail("cannot publish to " + target_.string());
        fs::create_directories(target_.parent_path(), error);
        if (error)
            return fail("cannot create the directory " + target_.parent_path().string() + ": " + error.message());
        if (!remove_stale_staging()) return false;
        struct stat info {};
        if (::lstat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) old_ = target_.native();
        const std::string staging = beside(target_, "publishing", ::getpid());
        if (::mkdir(staging.c_str(), 0777) != 0) return fail(failure("create the directory", staging, errno));
        staging_ = staging;
        return keep_mode_of_old("");
    }

    bool remove_stale_staging() {
        std::vector<std::string> names;
        if (!read_names(target_.parent_path().native(), names)) return false;
        for (const std::string& name : names) {
            if (!left_by_a_killed_publish(target_, name)) continue;
            remove_tree((target_.parent_path() / name).native());
            if (!summary_.error.empty()) return false;
        }
        return true;
    }

    // Gives the staging directory RELATIVE the mode of the old copy's, if it had one.
    bool keep_mode_of_old(const std::string& relative) {
        if (old_.empty()) return true;
        struct stat info {};
        const std::string old = relative.empty() ? old_ : old_ + "/" + relative;
        if (::lstat(old.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
        const std::string path = relative.empty() ? staging_ : staging_ + "/" + relative;
        if (::chmod(path.c_str(), info.st_mode & 07777) != 0) return fail(failure("set the mode of", path, errno));
        return true;
    }

    bool write_marker() {
        const std::string path = staging_ + "/" + std::string(marker_name);
        if (!old_.empty() && keep_old_file(std::string(marker_name), nullptr)) return true;
        if (!summary_.error.empty()) return false;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd || write_all(fd.get(), kMarkerText) != 0) {
            return fail(failure("write", path, errno));
        }
        return true;
    }

    // Makes OUT/RELATIVE and the directories above it.
    bool ensure_directory(const std::string& relative) {
        if (relative.empty() || kept_.count(relative) != 0) return true;
        if (!ensure_directory(parent_of(relative))) return false;
        kept_.insert(relative);
        const std::string path = staging_ + "/" + relative;
        if (::mkdir(path.c_str(), 0777) != 0) return fail(failure("create the directory", path, errno));
        return keep_mode_of_old(relative);
    }

    // The names in DIRECTORY, sorted; false, the failure recorded, when it
    // cannot be read.
    bool read_names(const std::string& directory, std::vector<std::string>& names) {
        const int error = list_directory(directory, names);
        return error == 0 || fail(failure("read the directory", directory, error));
    }

    bool copy_tree(const std::string& relative) {
        std::vector<std::string> names;
        if (!read_names(relative.empty() ? root_ : root_ + "/" + relative, names)) return false;
        for (const std::string& name : names) {
            if (left_out(name) || (relative.empty() && name == marker_name)) continue;
            if (interrupted()) return false;
            const std::string child = join(relative, name);
            if (left_out_.paths.count(child) != 0 || is_markdown_page_source(relative, name)) continue;
            struct stat info {};
            if (::stat((root_ + "/" + child).c_str(), &info) != 0) continue;  // a dangling link
            if (!leads_inside_root(child)) continue;                          // served as absent, so never published
            if (S_ISREG(info.st_mode)) {
                if (!copy_file(child, info)) return false;
            } else if (S_ISDIR(info.st_mode)) {
                const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
                if (std::find(walking_.begin(), walking_.end(), id) != walking_.end()) continue;
                walking_.push_back(id);
                const bool ok = copy_tree(child);
                walking_.pop_back();
                if (!ok) return false;
            }
            // Devices, sockets and FIFOs are never served.
        }
        return true;
    }

    // Whether NAME in the directory RELATIVE is a Markdown page source.
    bool is_markdown_page_source(const std::string& relative, const std::string& name) const {
        if (!left_out_.markdown_pages || !is_markdown_name(name)) return false;
        const std::string directory = relative.empty() ? root_ : root_ + "/" + relative;
        const UniqueFd directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return directory_fd && mivo::is_markdown_page_source(directory_fd.get(), name);
    }

    // Whether ROOT/RELATIVE, when it is a link, leads to a file inside the
    // document root; anything that is no link does.
    bool leads_inside_root(const std::string& relative) const {
        const std::string path = root_ + "/" + relative;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char resolved[PATH_MAX];
        return resolves_inside(path, real_root_, resolved);
    }

    bool copy_file(const std::string& relative, const struct stat& source_info) {
        if (!ensure_directory(parent_of(relative))) return false;
        kept_.insert(relative);
        if (!old_.empty() && keep_old_file(relative, &source_info)) {
            ++summary_.unchanged;
            return !compress_ || compress_beside(relative, source_info, true);
        }
        if (!summary_.error.empty()) return false;
        if (!copy_whole(root_ + "/" + relative, staging_ + "/" + relative, source_info)) return false;
        ++summary_.copied;
        return !compress_ || compress_beside(relative, source_info, false);
    }

    // The compressed copies of the text file RELATIVE, just put in the
    // staging directory from a source of SOURCE_INFO; UNCHANGED when it is
    // the old copy's file.
    bool compress_beside(const std::string& relative, const struct stat& source_info, bool unchanged) {
        if (!precompress::is_text(relative)) return true;
        for (const precompress::Encoding& encoding : precompress::encodings) {
            const std::string name = relative + std::string(encoding.suffix);
            struct stat own {};
            if (::lstat((root_ + "/" + name).c_str(), &own) == 0) continue;  // the site's own file is published
            kept_.insert(name);
            if (unchanged && keep_old_compressed(name, source_info)) continue;
            if (!summary_.error.empty()) return false;
            const precompress::Outcome made =
                precompress::write_compressed(staging_ + "/" + relative, source_info, staging_ + "/" + name, encoding);
            if (!made.error.empty()) return fail(made.error);
            if (made.made == precompress::Made::Written) ++summary_.compressed;
        }
        return true;
    }

    // Puts the old copy's compressed copy NAME into the staging directory
    // when its write date is that of its original, of SOURCE_INFO. False
    // when there is none (or on a failure, recorded).
    bool keep_old_compressed(const std::string& name, const struct stat& source_info) {
        const std::string old = old_ + "/" + name;
        struct stat old_info {};
        if (::lstat(old.c_str(), &old_info) != 0 || !S_ISREG(old_info.st_mode)) return false;
        if (!same_write_date(old_info, source_info)) return false;
        const std::string target = staging_ + "/" + name;
        return ::link(old.c_str(), target.c_str()) == 0 || copy_whole(old, target, old_info);
    }

    // Puts the old copy's file RELATIVE into the staging directory, when it
    // is a plain file with the size and write date of SOURCE_INFO (any, when
    // null): the same file, linked, or a copy of it where it cannot be. False
    // when it is not (or on a failure, recorded).
    bool keep_old_file(const std::string& relative, const struct stat* source_info) {
        const std::string old = old_ + "/" + relative;
        const std::string target = staging_ + "/" + relative;
        struct stat old_info {};
        if (::lstat(old.c_str(), &old_info) != 0 || !S_ISREG(old_info.st_mode)) return false;
        if (source_info != nullptr && !same_contents_date(*source_info, old_info)) return false;
        return ::link(old.c_str(), target.c_str()) == 0 || copy_whole(old, target, old_info);
    }

    // Copies the file SOURCE to the new file TARGET, with the mode and the
    // dates of INFO.
    bool copy_whole(const std::string& source, const std::string& target, const struct stat& info) {
        UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!in) return fail(failure("read", source, errno));
        UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out) return fail(failure("create", target, errno));
        const timespec dates[2] = {info.st_atim, info.st_mtim};
        const bool ok = copy_bytes(in.get(), out.get()) && ::fchmod(out.get(), info.st_mode & 0777) == 0 &&
                        ::futimens(out.get(), dates) == 0 && ::close(out.release()) == 0;
        if (!ok) return fail(failure("copy " + source + " to", target, errno));
        return true;
    }

    // Counts what the old copy below RELATIVE holds that the site does not.
    bool count_removed(const std::string& relative) {
        if (old_.empty()) return true;
        std::vector<std::string> names;
        if (!read_names(relative.empty() ? old_ : old_ + "/" + relative, names)) return false;
        for (const std::string& name : names) {
            const std::string child = join(relative, name);
            if (relative.empty() && name == marker_name) continue;
            const std::string path = old_ + "/" + child;
            if (kept_.count(child) == 0) {
                if (!count_entries(path)) return false;
                continue;
            }
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !count_removed(child)) return false;
        }
        return true;
    }

    // Counts PATH and, for a directory, everything below it.
    bool count_entries(const std::string& path) {
        ++summary_.removed;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
        std::vector<std::string> names;
        if (!read_names(path, names)) return false;
        for (const std::string& name : names) {
            if (!count_entries(path + "/" + name)) return false;
        }
        return true;
    }

    // Puts the staging directory in OUT's place in one step, then removes
    // the old copy.
    bool switch_over() {
        const std::string target = target_.native();
        if (old_.empty()) {
            if (::rename(staging_.c_str(), target.c_str()) != 0)
                return fail(failure("rename " + staging_ + " to", target, errno));
            return true;
        }
        std::string replaced = staging_;
        if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno == EXDEV || errno == EBUSY) {
                return fail(failure("put a new copy in the place of", target, errno) +
                            " (a mount point cannot be replaced: publish to a directory inside it)");
            }
            if (errno != EINVAL && errno != ENOSYS)
                return fail(failure("exchange " + staging_ + " and", target, errno));
            // A file system that cannot exchange directories: two renames,
            // with a moment without OUT between them.
            replaced = beside(target_, "replaced", ::getpid());
            if (::rename(target.c_str(), replaced.c_str()) != 0)
                return fail(failure("rename " + target + " to", replaced, errno));
            if (::rename(staging_.c_str(), target.c_str()) != 0) {
                const int error = errno;
                ::rename(replaced.c_str(), target.c_str());
                return fail(failure("rename " + staging_ + " to", target, error));
            }
        }
        std::error_code error;
        fs::remove_all(replaced, error);
        if (error) summary_.left_behind = "cannot remove the old copy " + replaced + ": " + error.message();
        return true;
    }
};

}  // namespace

bool left_out(std::string_view name) {
    // Page sources and the site's data files; a write a killed process left.
    return is_page_source_name(name) || is_temporary_name(name);
}

std::string check_destination(const std::string& root, const std::string& directory) {
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    if (error) return "cannot resolve the document root: " + error.message();
    const fs::path real_directory = fs::weakly_canonical(directory, error);
    if (error) return "cannot resolve it: " + error.message();
    if (is_inside(real_directory.native(), real_root.native())) {
        return "it is inside the document root " + real_root.string();
    }
    if (is_inside(real_root.native(), real_directory.native())) {
        return "it holds the document root " + real_root.string();
    }
    const fs::file_status status = fs::status(real_directory, error);
    if (status.type() == fs::file_type::not_found) return {};
    if (error) return "cannot read it: " + error.message();
    if (status.type() != fs::file_type::directory) return "it is not a directory";
    if (fs::exists(real_directory / marker_name, error)) return {};
    const bool empty = fs::is_empty(real_directory, error);
    if (error) return "cannot read it: " + error.message();
    if (!empty) {
        return "it is not empty and was not made by mivo --out (it has no " + std::string(marker_name) +
               " file); nothing was touched";
    }
    return {};
}

Summary publish(const std::string& root, const std::string& directory, const LeftOut& left_out, bool compress) {
    return Publisher(root, directory, left_out, compress).run();
}

}  // namespace mivo::publish
