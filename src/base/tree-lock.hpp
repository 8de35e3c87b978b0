// The lock that keeps the workers of a parallel build from seeing one
// another's temporary files: a whole-file write holds it from making its
// temporary file to renaming it, a listing of the tree while it lists, and
// the one waits for the other, so that no listing meets a name that is there
// for a moment only.  Writes do not wait for one another, nor (mostly)
// listings.
#pragma once

namespace mivo {

// Makes the lock, for this process and the ones it forks from now on (each
// holds it on its own); 0, or the errno of the failure.  Until then taking
// the lock does nothing: one process alone never lists while it writes.
int share_tree_lock();

enum class TreeLockUse { Listing, Writing };

// Waits for the lock and takes it for USE; 0, or the errno of the failure.
int take_tree_lock(TreeLockUse use);

// Lets the lock go; nothing when this process does not hold it.
void release_tree_lock();

// Holds the lock for a write as long as it lives.
class TreeLockForWriting {
  public:
    TreeLockForWriting() : error_(take_tree_lock(TreeLockUse::Writing)) {}
    ~TreeLockForWriting() {
        if (error_ == 0) release_tree_lock();
    }
    TreeLockForWriting(const TreeLockForWriting&) = delete;
    TreeLockForWriting& operator=(const TreeLockForWriting&) = delete;
    // 0, or the errno of why it could not be taken.
    int error() const { return error_; }

  private:
    int error_;
};

}  // namespace mivo
