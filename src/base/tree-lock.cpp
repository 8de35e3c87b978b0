// The lock between listings of the tree and whole-file writes.
#include "base/tree-lock.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace mivo {

namespace {

// A file of no name locked with record locks: these belong to a process, not
// to a descriptor, so forked processes that share the descriptor still
// exclude one another, and a process that dies lets go.
int lock_fd = -1;

// A write holds the first listing_slots bytes shared, a listing one of them
// (chosen by its process) alone: writes wait for no write, listings in
// different slots for no listing, and each waits for the other kind.
constexpr off_t listing_slots = 256;

int set_lock(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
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
    if (use == TreeLockUse::Writing) return set_lock(F_RDLCK, 0, listing_slots);
    return set_lock(F_WRLCK, ::getpid() % listing_slots, 1);
}

void release_tree_lock() {
    if (lock_fd >= 0) set_lock(F_UNLCK, 0, 0);  // 0: up to the end
}

}  // namespace mivo
