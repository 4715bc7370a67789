// POSIX side of the file seam.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2
#endif

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "file_system.h"

namespace swsetting::fs {

namespace {

// How long a save waits for another live save of the same file.
constexpr int kLockAttempts = 500;
constexpr auto kLockPause = std::chrono::milliseconds(10);

bool writeAll(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, p, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable: the folder's entry is flushed too.
void syncFolder(const std::string &path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Opens and locks the target's temporary file. The lock tells a live writer's
// file from a dead one's: the kernel drops the lock of a process that died.
// After the wait the name may already belong to another file (the previous
// holder renamed its file into place), so the open is retried until the
// locked file is the one the name points at.
int lockTemporary(const std::string &temporary) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            if (errno != EWOULDBLOCK && errno != EINTR) return -1;
            std::this_thread::sleep_for(kLockPause);
            continue;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(temporary.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

bool fileIsMissing(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

OpenedForReading openForReading(const std::string &path) {
    OpenedForReading opened;
    opened.file.reset(std::fopen(path.c_str(), "rb"));
    opened.absent = !opened.file && (errno == ENOENT || errno == ENOTDIR);
    return opened;
}

bool replaceFile(const std::string &path, const void *data, std::size_t size) {
    const std::string temporary = replaceFileTemporaryPath(path);
    const int fd = lockTemporary(temporary);
    if (fd < 0) return false;

    bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, data, size);
    struct stat target;
    if (ok && ::stat(path.c_str(), &target) == 0) ok = ::fchmod(fd, target.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (ok) {
        syncFolder(path);
    } else {
        // Still ours: the lock is held, so no other save can be using it.
        ::unlink(temporary.c_str());
    }
    ::close(fd);
    return ok;
}

bool renameNoReplace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot rename without replacing: a hard link fails
    // when the target exists, and then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::optional<ExclusiveFile> ExclusiveFile::openForReading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return ExclusiveFile(fd);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    close();
}

void ExclusiveFile::close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::optional<std::uint64_t> ExclusiveFile::size() const {
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool ExclusiveFile::read(void *data, std::size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::read(static_cast<int>(handle_), p, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string defaultConfigurationPath() {
    return "/etc/swsetting/swsetting.conf";
}

}  // namespace swsetting::fs
