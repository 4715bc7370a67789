#include <errno.h>
#include <fcntl.h>

#include <atomic>

#include "os/posix_calls.h"
#include "save_faults.h"

namespace swsetting::test {

namespace {

namespace posix = swsetting::fs::posix;

// Atomic: tests save from several threads through the same wrappers.
struct {
    std::atomic<int> failAt{0};
    std::atomic<int> operations{0};
    std::atomic<bool> placed{false};
    std::atomic<bool> failedAfterPlacing{false};
    std::atomic<bool> diskFull{false};
    std::atomic<bool> refuseNewFiles{false};
} faults;

const posix::SystemCalls &real() {
    return posix::originalSystemCalls();
}

// Counts an operation; true when this one is to fail, with EIO.
bool failThis() {
    if (faults.failAt == 0) return false;
    if (++faults.operations != faults.failAt) return false;
    faults.failedAfterPlacing = faults.placed.load();
    errno = EIO;
    return true;
}

int placing(int result) {
    if (result == 0) faults.placed = true;
    return result;
}

}  // namespace

SaveFaults::SaveFaults() {
    posix::SystemCalls &calls = posix::systemCalls();
    // Only opens that create a file count: the temporary file of a save.
    calls.openat = [](int folder, const char *path, int flags, mode_t mode) {
        if ((flags & O_CREAT) && faults.refuseNewFiles) {
            errno = EACCES;
            return -1;
        }
        if ((flags & O_CREAT) && failThis()) return -1;
        return real().openat(folder, path, flags, mode);
    };
    calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
        if (faults.diskFull) {
            errno = ENOSPC;
            return -1;
        }
        return failThis() ? -1 : real().write(fd, data, size);
    };
    calls.ftruncate = [](int fd, off_t length) {
        return failThis() ? -1 : real().ftruncate(fd, length);
    };
    calls.fsync = [](int fd) { return failThis() ? -1 : real().fsync(fd); };
    calls.fchmod = [](int fd, mode_t mode) { return failThis() ? -1 : real().fchmod(fd, mode); };
    calls.renameat = [](int fromFolder, const char *from, int toFolder, const char *to) {
        return failThis() ? -1 : placing(real().renameat(fromFolder, from, toFolder, to));
    };
    calls.renameat2 = [](int fromFolder, const char *from, int toFolder, const char *to,
                         unsigned flags) {
        return failThis() ? -1 : placing(real().renameat2(fromFolder, from, toFolder, to, flags));
    };
    calls.linkat = [](int fromFolder, const char *from, int toFolder, const char *to, int flags) {
        return failThis() ? -1 : placing(real().linkat(fromFolder, from, toFolder, to, flags));
    };
    faults.failAt = 0;
    faults.diskFull = false;
    faults.refuseNewFiles = false;
}

SaveFaults::~SaveFaults() {
    faults.failAt = 0;
    faults.diskFull = false;
    faults.refuseNewFiles = false;
    posix::systemCalls() = real();
}

void SaveFaults::failAt(int n) {
    faults.failAt = 0;
    faults.operations = 0;
    faults.placed = false;
    faults.failedAfterPlacing = false;
    faults.failAt = n;
}

void SaveFaults::diskFull(bool full) {
    faults.diskFull = full;
}

void SaveFaults::refuseNewFiles(bool refuse) {
    faults.refuseNewFiles = refuse;
}

int SaveFaults::operations() const {
    return faults.operations;
}

bool SaveFaults::failedAfterPlacing() const {
    return faults.failedAfterPlacing;
}

}  // namespace swsetting::test
