/*
 * Wraps the seam's calls so that a chosen one fails with a system error and the real call is not
 * made. The wrappers share the global saveFaults, which numbers the operations in the order they
 * come and notes when a file was put in place. Because that state and the table are global, only
 * one SaveFaults should live at a time.
 */
#include <errno.h>
#include <fcntl.h>

#include "os/posix_calls.h"
#include "save_fault_state.h"
#include "save_faults.h"

namespace swsetting::test {

namespace {

namespace posix = swsetting::fs::posix;

const posix::SystemCalls &real() {
    return posix::originalSystemCalls();
}

// Counts an operation; true when this one is to fail, with an I/O error.
bool failThis() {
    if (!saveFaults.failThis()) return false;
    errno = EIO;
    return true;
}

// Only a real success counts as placed. If a save creates, writes, syncs, renames and syncs again,
// failAt(5) reports a failure after placing, failAt(4) does not.
int placing(int result) {
    if (result == 0) saveFaults.placed = true;
    return result;
}

}  // namespace

SaveFaults::SaveFaults() {
    posix::SystemCalls &calls = posix::systemCalls();
    // Only opens that create a file count: the temporary file of a save.
    calls.openat = [](int folder, const char *path, int flags, mode_t mode) {
        // Refused creations return before failThis, so they are not counted as operations.
        if ((flags & O_CREAT) && saveFaults.refuseNewFiles) {
            errno = EACCES;
            return -1;
        }
        if ((flags & O_CREAT) && failThis()) return -1;
        return real().openat(folder, path, flags, mode);
    };
    calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
        // A full disk likewise fails the write without counting it.
        if (saveFaults.diskFull) {
            errno = ENOSPC;
            return -1;
        }
        return failThis() ? -1 : real().write(fd, data, size);
    };
    calls.pwrite = [](int fd, const void *data, size_t size, off_t offset) -> ssize_t {
        if (saveFaults.diskFull) {
            errno = ENOSPC;
            return -1;
        }
        return failThis() ? -1 : real().pwrite(fd, data, size, offset);
    };
    calls.ftruncate = [](int fd, off_t length) {
        return failThis() ? -1 : real().ftruncate(fd, length);
    };
    calls.fsync = [](int fd) { return failThis() ? -1 : real().fsync(fd); };
    calls.fchmod = [](int fd, mode_t mode) { return failThis() ? -1 : real().fchmod(fd, mode); };
    calls.renameat = [](int fromFolder, const char *from, int toFolder, const char *to) {
        // A failure chosen here leaves both names untouched, since the rename is never tried.
        return failThis() ? -1 : placing(real().renameat(fromFolder, from, toFolder, to));
    };
    calls.renameat2 = [](int fromFolder, const char *from, int toFolder, const char *to,
                         unsigned flags) {
        return failThis() ? -1 : placing(real().renameat2(fromFolder, from, toFolder, to, flags));
    };
    calls.linkat = [](int fromFolder, const char *from, int toFolder, const char *to, int flags) {
        return failThis() ? -1 : placing(real().linkat(fromFolder, from, toFolder, to, flags));
    };
    // Clears the chosen failure and the switches; the counters keep their values until failAt
    // zeroes them.
    saveFaults.reset();
}

SaveFaults::~SaveFaults() {
    saveFaults.reset();
    posix::systemCalls() = real();
}

}  // namespace swsetting::test
