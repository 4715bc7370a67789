/*
 * Puts wrappers into the POSIX system-call table that pass each call on and record what it changed
 * in one folder. Apart from close, they make the real call first and record only when it
 * succeeded. Each record is a closure over DiskModel, run once on the live model and again by
 * crashAfter. The file-wide `recorder` links the wrappers to the PowerLoss that is recording, from
 * its constructor until stop().
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "os/posix_calls.h"
#include "power_loss.h"
#include "test_support.h"

namespace swsetting::test {

namespace posix = swsetting::fs::posix;

// What the wrappers see of the folder: its identity, the descriptors open
// on its files, and the operations recorded.
struct PowerLoss::Recorder : RecordedOperations {
    dev_t device = 0;
    ino_t inode = 0;
    // The file's present name, which follows renames, and where the next write() without an offset
    // of its own goes.
    struct Open {
        std::string name;
        std::size_t offset = 0;
    };
    std::map<int, Open> files;  // descriptors of the folder's files

    bool isFolder(int fd) const {
        struct stat st;
        // A descriptor does not tell its path, but device and inode together identify the folder
        // however it was opened.
        return posix::originalSystemCalls().fstat(fd, &st) == 0 && st.st_dev == device &&
               st.st_ino == inode;
    }
    // Whether `name` under the folder descriptor `folder` is one of the
    // folder's own files.
    bool inFolder(int folder, const char *name) const {
        // A slash would lead out of the folder or into a subfolder, and "." is the folder itself.
        // AT_FDCWD fails the fstat in isFolder, so names relative to the working directory are
        // passed over too.
        return std::string_view(name).find('/') == std::string_view::npos &&
               std::string_view(name) != "." && isFolder(folder);
    }
};

namespace {

// The table holds plain functions, which carry no state of their own; null while nothing is
// recorded.
PowerLoss::Recorder *recorder = nullptr;

const posix::SystemCalls &real() {
    return posix::originalSystemCalls();
}

int openat(int folder, const char *path, int flags, mode_t mode) {
    const int fd = real().openat(folder, path, flags, mode);
    // Asked without the lock: it reads just the device and inode, which stay as the constructor
    // set them.
    if (fd < 0 || recorder == nullptr || !recorder->inFolder(folder, path)) return fd;
    std::lock_guard lock(recorder->mutex);
    const std::string name = path;
    // Success does not tell whether O_CREAT made the file or found it, so the model is asked.
    // O_CREAT | O_TRUNC on a name it knows becomes a truncation to 0, on a new name a creation.
    if ((flags & O_CREAT) && recorder->model.fileOf(name) < 0) {
        recorder->record([name](DiskModel &m) { m.create(name); });
    } else if ((flags & O_TRUNC) && recorder->model.fileOf(name) >= 0) {
        recorder->record([name](DiskModel &m) { m.truncate(m.fileOf(name), 0); });
    }
    // A name the model does not hold, such as a subfolder's, gets no entry, and later calls on its
    // descriptor go unrecorded.
    if (recorder->model.fileOf(name) >= 0) recorder->files[fd] = {name, 0};
    return fd;
}

int close(int fd) {
    if (recorder != nullptr) {
        std::lock_guard lock(recorder->mutex);
        // Forgotten before the real close: once closed, the number may go to another thread's open
        // at once, and this would erase the new entry.
        recorder->files.erase(fd);
    }
    return real().close(fd);
}

// Records `written` bytes written at `at` (at the descriptor's own offset
// when empty) to one of the folder's files.
void recordWrite(int fd, const void *data, ssize_t written, std::optional<std::size_t> at) {
    // Takes the count the system returned, so a short write records just the bytes that were
    // accepted.
    if (written <= 0 || recorder == nullptr) return;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(fd);
    if (open == recorder->files.end()) return;
    const std::string name = open->second.name,
                      bytes(static_cast<const char *>(data), static_cast<std::size_t>(written));
    const std::size_t offset = at.value_or(open->second.offset);
    // Two write() calls of 4 bytes land at 0 and 4; a pwrite at 100 between them leaves that
    // offset alone.
    if (!at) open->second.offset += bytes.size();
    // The id is looked up when the closure runs, by the name the file has at this point of the
    // sequence.
    recorder->record([=](DiskModel &m) { m.write(m.fileOf(name), offset, bytes); });
}

ssize_t write(int fd, const void *data, size_t size) {
    const ssize_t written = real().write(fd, data, size);
    recordWrite(fd, data, written, std::nullopt);
    return written;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t at) {
    const ssize_t written = real().pwrite(fd, data, size, at);
    recordWrite(fd, data, written, static_cast<std::size_t>(at));
    return written;
}

int ftruncate(int fd, off_t length) {
    const int result = real().ftruncate(fd, length);
    if (result != 0 || recorder == nullptr) return result;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(fd);
    if (open == recorder->files.end()) return result;
    const std::string name = open->second.name;
    // The descriptor's offset stays where it was, as in the real call.
    recorder->record(
        [=](DiskModel &m) { m.truncate(m.fileOf(name), static_cast<std::size_t>(length)); });
    return result;
}

int fsync(int fd) {
    const int result = real().fsync(fd);
    if (result != 0 || recorder == nullptr) return result;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(fd);
    // The folder's own descriptor is never in `files`, so it is told by its identity instead. A
    // file's flush saves its bytes but not its name; the folder's flush does the reverse.
    if (open != recorder->files.end()) {
        const std::string name = open->second.name;
        recorder->record([=](DiskModel &m) { m.flush(m.fileOf(name)); });
    } else if (recorder->isFolder(fd)) {
        recorder->record([](DiskModel &m) { m.flushFolder(); });
    }
    return result;
}

void recordRename(int fromFolder, const char *from, int toFolder, const char *to) {
    if (recorder == nullptr) return;
    std::lock_guard lock(recorder->mutex);
    if (!recorder->inFolder(fromFolder, from) || !recorder->inFolder(toFolder, to)) return;
    const std::string a = from, b = to;
    recorder->record([=](DiskModel &m) { m.rename(a, b); });
    // Open descriptors follow the file. With the old name left in place, a later write would get
    // -1 from fileOf and the model's files_.at would throw.
    for (auto &[fd, open] : recorder->files)
        if (open.name == a) open.name = b;
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to) {
    const int result = real().renameat(fromFolder, from, toFolder, to);
    if (result == 0) recordRename(fromFolder, from, toFolder, to);
    return result;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags) {
    const int result = real().renameat2(fromFolder, from, toFolder, to, flags);
    if (result == 0) recordRename(fromFolder, from, toFolder, to);
    return result;
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
    const int result = real().linkat(fromFolder, from, toFolder, to, flags);
    if (result != 0 || recorder == nullptr) return result;
    std::lock_guard lock(recorder->mutex);
    if (recorder->inFolder(fromFolder, from) && recorder->inFolder(toFolder, to)) {
        const std::string a = from, b = to;
        recorder->record([=](DiskModel &m) { m.link(a, b); });
    }
    return result;
}

int unlinkat(int folder, const char *path, int flags) {
    const int result = real().unlinkat(folder, path, flags);
    if (result != 0 || recorder == nullptr) return result;
    std::lock_guard lock(recorder->mutex);
    if (recorder->inFolder(folder, path)) {
        const std::string name = path;
        recorder->record([=](DiskModel &m) { m.remove(name); });
    }
    return result;
}

}  // namespace

PowerLoss::PowerLoss(const std::string &folder)
    : folder_(folder), recorder_(std::make_unique<Recorder>()) {
    // operations() and crashAfter() are compiled where Recorder is an incomplete type, so they
    // reach the recording through this pointer to its base.
    recorded_ = recorder_.get();
    // Read before the wrappers go in: what is there now counts as already on disk.
    recorder_->start = folderContent(folder);
    recorder_->model = DiskModel(recorder_->start);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        recorder_->device = st.st_dev;
        recorder_->inode = st.st_ino;
    }
    recorder = recorder_.get();
    // Descriptors opened before this point have no entry in `files`, so writes through them are
    // not recorded.
    posix::SystemCalls &calls = posix::systemCalls();
    calls.openat = openat;
    calls.close = close;
    calls.write = write;
    calls.pwrite = pwrite;
    calls.ftruncate = ftruncate;
    calls.fsync = fsync;
    calls.renameat = renameat;
    calls.renameat2 = renameat2;
    calls.linkat = linkat;
    calls.unlinkat = unlinkat;
}

PowerLoss::~PowerLoss() {
    stop();
}

void PowerLoss::stop() {
    // False on a second call, such as the destructor's after an explicit stop(), which then leaves
    // the table alone. The recording itself is kept, so crashAfter still works afterwards.
    if (recorder == recorder_.get()) {
        posix::systemCalls() = real();
        recorder = nullptr;
    }
}

}  // namespace swsetting::test
