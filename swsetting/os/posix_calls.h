// The system calls that the POSIX side of the file seam makes, in one table.
// Every call of the seam goes through it, so that tests can replace an entry
// at run time (to fail the Nth write, or to record what reached the disk)
// and put it back, with no test-only branch in the library.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace swsetting::fs::posix {

struct SystemCalls {
    int (*openat)(int folder, const char *path, int flags, mode_t mode);
    // openat2(2) with RESOLVE_NO_SYMLINKS: one lookup that fails with ELOOP
    // at any link on the way (ENOSYS where the kernel lacks it).
    int (*openWithoutLinks)(int folder, const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *data, size_t size);
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fstat)(int fd, struct stat *st);
    int (*fstatat)(int folder, const char *path, struct stat *st, int flags);
    ssize_t (*readlinkat)(int folder, const char *path, char *buffer, size_t size);
    int (*flock)(int fd, int operation);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*ftruncate)(int fd, off_t length);
    int (*renameat)(int fromFolder, const char *from, int toFolder, const char *to);
    int (*renameat2)(int fromFolder, const char *from, int toFolder, const char *to,
                     unsigned flags);
    int (*linkat)(int fromFolder, const char *from, int toFolder, const char *to, int flags);
    int (*unlinkat)(int folder, const char *path, int flags);
    ssize_t (*pwrite)(int fd, const void *data, size_t size, off_t offset);
    int (*fdatasync)(int fd);
};

// The table the seam calls through; its entries start as the system's own.
SystemCalls &systemCalls();

// The system's own calls, to put back what a test replaced.
const SystemCalls &originalSystemCalls();

}  // namespace swsetting::fs::posix
