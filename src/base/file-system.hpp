// Files written whole, and where names lead inside the document root.
#pragma once

#include <sys/types.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/unique-fd.hpp"

namespace mivo {

struct WriteFailure {
    bool failed = false;
    char message[512] = {};
};

// Writes DATA to a temporary file beside PATH and renames it over PATH, so
// that PATH holds either its old or its new contents at every moment. After
// a failure no temporary file is left behind.  A symbolic link is written
// through: the temporary file goes beside the file it leads to, which the
// rename replaces, and the link stays.  With a ROOT, a link whose file lies
// outside it is replaced instead, as if it were not there.  A special file
// (FIFO, device) is written in place, since a rename cannot replace it.
// A temporary file is made and renamed under the tree's lock for writing
// (base/tree-lock.hpp), so that no listing of another process sees it.
WriteFailure write_file_whole(const std::string& path, std::string_view data, const std::string& root = {});

// Creates a new file beside PATH, named as temporary_name gives with a
// suffix of this process's, with MODE as far as the mask allows, and leaves
// its name in TEMPORARY; without a descriptor (errno set) when it cannot.
UniqueFd create_temporary_beside(const std::string& path, mode_t mode, std::string& temporary);

// Whether RESOLVED, an absolute name without links, "." or "..", is the
// directory ROOT (with or without its final slash) or below it.
bool is_inside(std::string_view resolved, std::string_view root);

// Whether NAME, with every link followed, resolves to a name inside ROOT
// (as is_inside judges; an empty ROOT takes any name), which is left in
// RESOLVED.
bool resolves_inside(const std::string& name, const std::string& root, char (&resolved)[PATH_MAX]);

// What an entry of the tree is.  Devices, sockets and FIFOs are Other:
// nothing to send or evaluate.
enum class EntryKind { Missing, File, Directory, Other };

// The kind of an entry that exists, from its status.
inline EntryKind kind_of_status(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

// The write date of an entry, from its status, in nanoseconds since the Unix
// epoch: the one form in which builds and revalidation compare write dates.
// A date beyond what 64 bits hold (before 1678 or after 2261) is taken as the
// nearest one they do.
inline std::int64_t write_date_ns(const struct stat& info) {
    std::int64_t date = 0;
    if (__builtin_mul_overflow(std::int64_t{info.st_mtim.tv_sec}, std::int64_t{1000000000}, &date) ||
        __builtin_add_overflow(date, std::int64_t{info.st_mtim.tv_nsec}, &date)) {
        return info.st_mtim.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
    }
    return date;
}

// What a name leads to, when that is inside the document root.
struct Located {
    EntryKind kind = EntryKind::Missing;
    // Absolute, in the form the builds key files by: a directory's name
    // without links and with a final slash; for anything else its
    // directory's name without links and its own last name, so that a
    // link to a file is a file of its own.
    std::string truename;
    dev_t device = 0;
    ino_t inode = 0;
};

// Follows NAME (absolute, or relative to the working directory).  With a
// ROOT (absolute, without links), whatever leads outside it is Missing: a
// link is followed only where its target lies inside.
Located locate(const std::string& name, const std::string& root);

// Opens PATH, relative to the working directory (the document root), with
// FLAGS as open(2) does, except that whatever leads outside the working
// directory, by ".." or by a link, is not there (ENOENT).
int open_confined(const std::string& path, int flags);
}  // namespace mivo
