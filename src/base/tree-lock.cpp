// The lock between listings of the tree and whole-file writes.
#include "base/tree-lock.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace mivo {

namespace {

// A file of no name locked as a whole with record locks: these belong to a
// process, not to a descriptor, so forked processes that share the
// descriptor still exclude one another, and a process that dies lets go.
int lock_fd = -1;

int set_lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(lock_fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

int share_tree_lock() {
    if (lock_fd >= 0) return 0;
    lock_fd = ::memfd_create("mivo-tree-lock", MFD_CLOEXEC);
    return lock_fd >= 0 ? 0 : errno;
}

int take_tree_lock(TreeLockUse use) {
    if (lock_fd < 0) return 0;
    return set_lock(use == TreeLockUse::Listing ? F_WRLCK : F_RDLCK);
}

void release_tree_lock() {
    if (lock_fd >= 0) set_lock(F_UNLCK);
}

}  // namespace mivo
