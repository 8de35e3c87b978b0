// Files written whole, and where names lead inside the document root.
#include "base/file-system.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/stop-signals.hpp"
#include "base/temporary-name.hpp"
#include "base/tree-lock.hpp"
#include "base/unique-fd.hpp"

namespace mivo {

namespace {

// The process's file mode mask, read once: reading it means setting it.
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

// The directory part of PATH with its slash, or "" for a name without one.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The directory that holds PATH, as a name to open: "." for a name without a
// slash.
std::string holding_directory(const std::string& path) {
    const std::string directory = directory_of(path);
    return directory.empty() ? "." : directory;
}

// The file that a write lands on, and what stat() says of it when the walk
// of its links learned that on the way (it is no link, or is missing).
struct WriteTarget {
    std::string path;
    bool known = false;
    bool exists = false;
    struct stat status {};
};

// The file that a write to PATH lands on: PATH, or where the chain of
// symbolic links starting at PATH ends (that file may not exist yet).  With
// a ROOT, a chain that ends outside it counts as no link: PATH itself.
WriteTarget write_target(const std::string& path, const std::string& root) {
    WriteTarget target{path};
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(target.path.c_str(), &info) != 0) {
            target.known = errno == ENOENT;
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            target.known = target.exists = true;
            target.status = info;
            break;
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.path.c_str(), link, sizeof link - 1);
        if (length < 0) break;
        const std::string next(link, static_cast<std::size_t>(length));
        target.path = next.starts_with('/') ? next : directory_of(target.path) + next;
    }
    if (target.path == path || root.empty()) return target;
    char resolved[PATH_MAX];
    return resolves_inside(holding_directory(target.path), root, resolved) ? target : WriteTarget{path};
}

// Writes DATA into the special file (FIFO, device) PATH as it is, without a
// temporary file: such a file cannot be replaced by a rename.  A FIFO that no
// one reads is a failure at once, not a wait.
int write_in_place(const std::string& path, std::string_view data) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return errno;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    if (const int error = write_all(fd.get(), data); error != 0) return error;
    return ::close(fd.release()) == 0 ? 0 : errno;
}

// The regular file PATH open, when it holds exactly DATA; none otherwise.
UniqueFd holding_exactly(const std::string& path, std::string_view data) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    std::string held(data.size() + 1, '\0');  // one more: a longer file reads so
    std::size_t done = 0;
    while (done < held.size()) {
        const ssize_t n = ::pread(fd.get(), held.data() + done, held.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == data.size() && std::string_view(held).substr(0, done) == data) return fd;
    return UniqueFd();
}

// Writes DATA as the file PATH, which does not exist yet, through a file
// without a name that gets PATH only once it is whole: one directory entry
// made, and none renamed or left behind. False when the file system cannot
// do that, a step fails or PATH has appeared meanwhile: the caller then
// writes it through a temporary file, which reports any failure.
bool write_new_file(const std::string& path, std::string_view data, mode_t mode) {
    UniqueFd fd(::open(holding_directory(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!fd) return false;
    if ((mode & creation_mask()) != 0 && ::fchmod(fd.get(), mode) != 0) return false;
    if (write_all(fd.get(), data) != 0) return false;
    // The descriptor itself where the kernel lets its opener link it (Linux
    // 6.10 on, or privileged), else its name under /proc, a longer lookup.
    if (::linkat(fd.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    char descriptor[32];
    std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", fd.get());
    return ::linkat(AT_FDCWD, descriptor, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool is_inside(std::string_view resolved, std::string_view root) {
    if (root.ends_with('/')) root.remove_suffix(1);
    return resolved.starts_with(root) && (resolved.size() == root.size() || resolved[root.size()] == '/');
}

bool resolves_inside(const std::string& name, const std::string& root, char (&resolved)[PATH_MAX]) {
    return ::realpath(name.c_str(), resolved) != nullptr && (root.empty() || is_inside(resolved, root));
}

UniqueFd create_temporary_beside(const std::string& path, mode_t mode, std::string& temporary) {
    static unsigned long counter = 0;
    const std::string directory = directory_of(path);
    const std::string_view name = std::string_view(path).substr(directory.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + temporary_name(name, temporary_suffix(::getpid(), ++counter));
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

int open_confined(const std::string& path, int flags) {
    // The kernel refuses every step outside the working directory (also by
    // a link) in the same call; what it refuses may still lead back inside,
    // as an absolute link to a file of the root does, so that is judged by
    // the name it resolves to.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EXDEV && errno != ENOSYS) return -1;
    char root[PATH_MAX];
    char resolved[PATH_MAX];
    if (::getcwd(root, sizeof root) == nullptr || ::realpath(path.c_str(), resolved) == nullptr) return -1;
    if (!is_inside(resolved, root)) {
        errno = ENOENT;
        return -1;
    }
    return ::open(path.c_str(), flags);
}

namespace {

// The part of the absolute name DIRECTORY, whole parts only and without a
// trailing slash, that begins ROOT's name too ("" when only "/" does).
std::string_view shared_directory(std::string_view directory, std::string_view root) {
    if (root.ends_with('/')) root.remove_suffix(1);
    std::size_t shared = 0;
    while (shared < root.size()) {
        const std::size_t end = std::min(root.find('/', shared + 1), root.size());  // ROOT's next part
        if (end - shared < 2 || directory.substr(shared, end - shared) != root.substr(shared, end - shared) ||
            (end < directory.size() && directory[end] != '/'))
            break;
        shared = end;
    }
    return directory.substr(0, shared);
}

// The name of the directory DIRECTORY without links, in RESOLVED, as
// realpath gives it; false when it cannot be resolved. ROOT (absolute,
// without links) and the directories above it are known to be no links:
// only the parts of DIRECTORY after those it shares with ROOT are looked
// at, each once, and a ".." after parts that are no links goes up by name.
// A link on the way leaves the name to realpath.
bool resolve_directory(const std::string& directory, const std::string& root, std::string& resolved) {
    if (directory.starts_with('/')) {
        const std::string_view base = shared_directory(directory, root);
        resolved.assign(base);
        std::size_t start = base.size();
        bool plain = true;
        while (plain && start < directory.size()) {
            const std::size_t end = std::min(directory.find('/', start + 1), directory.size());
            const std::string_view part = std::string_view(directory).substr(start + 1, end - start - 1);
            start = end;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                resolved.erase(std::min(resolved.rfind('/'), resolved.size()));
                continue;
            }
            resolved += '/';
            resolved += part;
            if (shared_directory(resolved, root).size() == resolved.size()) continue;  // back on ROOT's way
            struct stat info {};
            plain = ::lstat(resolved.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (plain) {
            if (resolved.empty()) resolved = "/";
            return true;
        }
    }
    char buffer[PATH_MAX];
    if (::realpath(directory.c_str(), buffer) == nullptr) return false;
    resolved = buffer;
    return true;
}

}  // namespace

Located locate(const std::string& name, const std::string& root) {
    Located result;
    struct stat info {};
    char resolved[PATH_MAX];
    // A file that is no link resolves to where its directory does, which is
    // looked up below anyway: one walk of the path instead of two.
    const bool plain_file = ::lstat(name.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode);
    if (!plain_file) {
        if (::stat(name.c_str(), &info) != 0 || !resolves_inside(name, root, resolved)) return result;
    }
    result.device = info.st_dev;
    result.inode = info.st_ino;
    if (S_ISDIR(info.st_mode)) {
        result.kind = EntryKind::Directory;
        result.truename = resolved;
        if (!result.truename.ends_with('/')) result.truename += '/';
        return result;
    }
    // Not a directory, so NAME ends in a name of its own, never "." or "..".
    const std::size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string directory;
    if (!resolve_directory(parent, root, directory)) return result;
    if (!root.empty() && !is_inside(directory, root)) return result;
    result.truename = std::move(directory);
    if (!result.truename.ends_with('/')) result.truename += '/';
    result.truename += slash == std::string::npos ? name : name.substr(slash + 1);
    result.kind = kind_of_status(info);
    return result;
}

WriteFailure write_file_whole(const std::string& named, std::string_view data, const std::string& root) {
    const StopSignalsDeferred whole_write;  // a stop signal leaves no temporary file behind
    WriteFailure failure;
    const auto fail = [&](const char* step, int error_number) {
        failure.failed = true;
        std::snprintf(failure.message, sizeof failure.message, "Cannot %s %s: %s", step, named.c_str(),
                      std::strerror(error_number));
    };
    const WriteTarget target = write_target(named, root);
    const std::string& path = target.path;
    // A generated file keeps the mode of the file it replaces, or gets the
    // mode an ordinary new file would get.
    struct stat existing = target.status;
    const bool replaces = target.known ? target.exists : ::lstat(path.c_str(), &existing) == 0;
    // A link still in PATH's place (it leads outside the root, or in a
    // circle) is replaced as a missing file would be made, whatever it
    // leads to: never written through.
    const bool replaces_link = replaces && S_ISLNK(existing.st_mode);
    if (replaces && !replaces_link && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        const int error_number = write_in_place(path, data);
        if (error_number != 0) fail("write", error_number);
        return failure;
    }
    // A file that holds DATA already only gets a new write date, as a write
    // would give it: replacing a file costs far more than making one (the
    // file system frees the old one's blocks), and rebuilds often write
    // what was there.
    if (replaces && S_ISREG(existing.st_mode) && static_cast<std::size_t>(existing.st_size) == data.size()) {
        const UniqueFd same = holding_exactly(path, data);
        const timespec written[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        if (same && ::futimens(same.get(), written) == 0) return failure;  // the very file compared
    }
    const mode_t mode = replaces && !replaces_link ? (existing.st_mode & 07777) : (0666 & ~creation_mask());
    if (!replaces && write_new_file(path, data, mode)) return failure;
    // From here the tree has a name that goes again: no listing may see it.
    const TreeLockForWriting unlisted;
    if (unlisted.error() != 0) {
        fail("take the lock of the tree to write", unlisted.error());
        return failure;
    }
    std::string temporary;
    UniqueFd fd = create_temporary_beside(path, mode, temporary);
    if (!fd) {
        fail("create a temporary file beside", errno);
        return failure;
    }
    bool ok = true;
    int error_number = 0;
    if ((mode & creation_mask()) != 0 && ::fchmod(fd.get(), mode) != 0) {  // the mask took some of MODE
        ok = false;
        error_number = errno;
    }
    if (ok) {
        error_number = write_all(fd.get(), data);
        ok = error_number == 0;
    }
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        error_number = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error_number = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        fail("write", error_number);
    }
    return failure;
}

}  // namespace mivo
