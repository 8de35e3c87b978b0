#include "run/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "base/file-system.hpp"
#include "base/page-names.hpp"
#include "base/stop-signals.hpp"
#include "base/temporary-name.hpp"
#include "base/unique-fd.hpp"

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

bool same_contents_date(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

class Publisher {
  public:
    Publisher(std::string root, std::string out) : root_(std::move(root)), out_(std::move(out)) {}

    Summary run() {
        std::error_code error;
        real_root_ = fs::canonical(root_, error).string();
        if (error) {
            fail("cannot resolve the document root " + root_ + ": " + error.message());
            return summary_;
        }
        fs::create_directories(out_, error);
        if (error) {
            fail("cannot create the directory " + out_ + ": " + error.message());
        } else if (write_marker() && copy_tree("")) {
            prune("");
        }
        return summary_;
    }

  private:
    std::string root_;
    std::string real_root_;  // root_ with every link resolved
    std::string out_;
    std::set<std::string> kept_;                    // relative paths below OUT that the site has
    std::vector<std::pair<dev_t, ino_t>> walking_;  // a link back to one of these is a loop
    Summary summary_;

    bool fail(std::string message) {
        summary_.error = std::move(message);
        return false;
    }

    bool make_directory(const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return true;
            if (::unlink(path.c_str()) != 0) return fail(failure("remove", path, errno));
        }
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(failure("create the directory", path, errno));
        return true;
    }

    bool write_marker() {
        const std::string path = out_ + "/" + std::string(marker_name);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd || write_all(fd.get(), kMarkerText) != 0) {
            return fail(failure("write", path, errno));
        }
        return true;
    }

    // Makes OUT/RELATIVE and the directories above it, replacing files in the way.
    bool ensure_directory(const std::string& relative) {
        if (relative.empty() || kept_.count(relative) != 0) return true;
        if (!ensure_directory(parent_of(relative))) return false;
        kept_.insert(relative);
        return make_directory(out_ + "/" + relative);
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
            const std::string child = join(relative, name);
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
        const std::string source = root_ + "/" + relative;
        const std::string target = out_ + "/" + relative;
        struct stat target_info {};
        const bool exists = ::lstat(target.c_str(), &target_info) == 0;
        if (exists && S_ISREG(target_info.st_mode) && same_contents_date(source_info, target_info)) {
            ++summary_.unchanged;
            return true;
        }
        if (exists && S_ISDIR(target_info.st_mode)) {
            std::error_code ignored;
            if (fs::remove_all(target, ignored) == static_cast<std::uintmax_t>(-1)) {
                return fail("cannot remove " + target + ": " + ignored.message());
            }
        }
        const StopSignalsDeferred whole_write;
        UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!in) return fail(failure("read", source, errno));
        std::string temporary;
        UniqueFd out = create_temporary_beside(target, 0600, temporary);
        if (!out) return fail(failure("create a temporary file beside", target, errno));
        const timespec dates[2] = {source_info.st_atim, source_info.st_mtim};
        const bool ok = copy_bytes(in.get(), out.get()) && ::fchmod(out.get(), source_info.st_mode & 0777) == 0 &&
                        ::futimens(out.get(), dates) == 0;
        const int error = errno;
        out.reset();
        if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
            const int cause = ok ? errno : error;
            ::unlink(temporary.c_str());
            return fail(failure("copy " + source + " to", target, cause));
        }
        ++summary_.copied;
        return true;
    }

    // Removes what OUT/RELATIVE holds that the site does not.
    bool prune(const std::string& relative) {
        std::vector<std::string> names;
        if (!read_names(relative.empty() ? out_ : out_ + "/" + relative, names)) return false;
        for (const std::string& name : names) {
            const std::string child = join(relative, name);
            if (relative.empty() && name == marker_name) continue;
            const std::string path = out_ + "/" + child;
            if (kept_.count(child) == 0) {
                std::error_code error;
                const std::uintmax_t count = fs::remove_all(path, error);
                if (error) return fail("cannot remove " + path + ": " + error.message());
                summary_.removed += count;
                continue;
            }
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !prune(child)) return false;
        }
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

Summary publish(const std::string& root, const std::string& directory) { return Publisher(root, directory).run(); }

}  // namespace mivo::publish
