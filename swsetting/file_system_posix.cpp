// POSIX side of the file seam.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2
#endif

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "file_system.h"

namespace swsetting::fs {

namespace {

// Links followed from a settings path to the file a save replaces, as the
// kernel's own limit for a path lookup.
constexpr int kMaxLinks = 40;
// Tries at a fresh temporary name before a save gives up.
constexpr int kTemporaryAttempts = 16;
// Tries at an exclusive open while holders keep replacing the file.
constexpr int kReopenAttempts = 8;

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

std::string nameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the rename itself durable: the folder's entry is flushed too.
void syncFolder(const std::string &path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Whether `path` still names the file open at `fd`.
bool namesFile(const std::string &path, int fd) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The file a save of `path` replaces: `path` itself, or the file that a
// symbolic link there names, in the link's own folder when it is relative.
// Empty when the save must not go on: a link in a folder that others than
// its owner may write could have been planted to make a privileged writer
// replace a file of its choice.
std::optional<std::string> saveTarget(const std::string &path) {
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a new file, or the one a dangling link names
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return current;
        const std::string folder = folderOf(current);
        struct stat holder;
        if (::stat(folder.c_str(), &holder) != 0 || (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return std::nullopt;
        std::string named(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), named.data(), named.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= named.size()) return std::nullopt;
        named.resize(static_cast<std::size_t>(length));
        current = named[0] == '/' ? named : folder + "/" + named;
    }
    return std::nullopt;
}

// The process's umask, read without changing it (umask(2) would, for every
// thread at once).
mode_t currentUmask() {
    mode_t mask = 022;
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

std::string randomHex() {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): names need only be unlikely to meet.
        static std::atomic<unsigned long long> counter{0};
        const unsigned long long mix =
            static_cast<unsigned long long>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (++counter << 48);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}

// A temporary file of a save. Its name carries the writer's process id, and
// the writer holds an exclusive lock on it from creation until it is renamed
// or removed: a later save can tell a dead writer's file from a live one's.
class Temporary {
public:
    explicit Temporary(const std::string &target) {
        const std::string prefix = temporaryFilePrefix(target) + std::to_string(::getpid()) + "-";
        for (int attempt = 0; attempt < kTemporaryAttempts && fd_ < 0; ++attempt) {
            path_ = prefix + randomHex();
            // Owner-only from the start, so nobody else can open it meanwhile.
            const int fd =
                ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return;
            }
            // A cleaner that met the file before this lock took it for a dead
            // writer's; it removes the file under its lock, which this waits
            // for, so the name is checked again.
            if (::flock(fd, LOCK_EX) == 0 && namesFile(path_, fd)) {
                fd_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    ~Temporary() {
        if (fd_ < 0) return;
        if (!placed_) ::unlink(path_.c_str());  // still ours: the lock keeps cleaners off
        ::close(fd_);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    void placed() { placed_ = true; }

private:
    int fd_ = -1;
    std::string path_;
    bool placed_ = false;
};

// Removes one temporary file when its writer is gone: when this process may
// open it, by taking its lock (kept by a live writer); otherwise by the
// process id in its name.
void removeIfAbandoned(const std::string &path, const std::string &suffix) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(path, fd)) ::unlink(path.c_str());
        ::close(fd);
        return;
    }
    if (errno != EACCES && errno != EPERM) return;
    const long pid = std::strtol(suffix.c_str(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        ::unlink(path.c_str());
}

// Removes what saves of `target` that died midway left beside it.
void removeAbandonedTemporaries(const std::string &target) {
    const std::string folder = folderOf(target);
    const std::string prefix = nameOf(temporaryFilePrefix(target));
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        removeIfAbandoned(folder + "/" + name, name.substr(prefix.size()));
    }
    ::closedir(dir);
}

// Gives the temporary file the mode it is to have in place, and the owner
// and group of the file it replaces where the process may, before any
// content is written.
bool setOwnerAndMode(int fd, const std::string &target, NewFileAccess access) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        mode_t mode = st.st_mode & 07777;
        // The group alone where the owner cannot be given; where neither can,
        // the file is the process's own group's, which gets no access.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(fd, st.st_uid, st.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
        return ::fchmod(fd, mode) == 0;
    }
    if (errno != ENOENT) return false;
    const mode_t mode = access == NewFileAccess::OwnerOnly ? 0600 : 0666 & ~currentUmask();
    return ::fchmod(fd, mode) == 0;
}

// Renames `from` to `to` unless `to` exists.
bool renameUnlessExists(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot rename without replacing: a hard link fails
    // when the target exists, and then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

enum class Placing { Replace, OnlyWhenAbsent };

bool save(const std::string &path, const void *data, std::size_t size, NewFileAccess access,
          Placing placing) {
    const std::optional<std::string> target = saveTarget(path);
    if (!target) return false;
    removeAbandonedTemporaries(*target);
    if (placing == Placing::OnlyWhenAbsent) {
        struct stat st;
        if (::lstat(target->c_str(), &st) == 0 || errno != ENOENT) return false;
    }

    Temporary temporary(*target);
    const int fd = temporary.fd();
    if (fd < 0) return false;
    if (!setOwnerAndMode(fd, *target, access) || !writeAll(fd, data, size) || ::fsync(fd) != 0)
        return false;
    const bool placed = placing == Placing::Replace
                            ? ::rename(temporary.path().c_str(), target->c_str()) == 0
                            : renameUnlessExists(temporary.path(), *target);
    if (!placed) return false;
    temporary.placed();
    syncFolder(*target);
    return true;
}

}  // namespace

bool fileIsMissing(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

OpenedForReading openForReading(const std::string &path, Waiting) {
    OpenedForReading opened;
    opened.file.reset(std::fopen(path.c_str(), "rbe"));
    opened.absent = !opened.file && (errno == ENOENT || errno == ENOTDIR);
    return opened;
}

bool replaceFile(const std::string &path, const void *data, std::size_t size,
                 NewFileAccess access) {
    return save(path, data, size, access, Placing::Replace);
}

bool createFile(const std::string &path, const void *data, std::size_t size, NewFileAccess access) {
    return save(path, data, size, access, Placing::OnlyWhenAbsent);
}

bool renameNoReplace(const std::string &from, const std::string &to) {
    return renameUnlessExists(from, to);
}

std::optional<ExclusiveFile> ExclusiveFile::openForReading(const std::string &path) {
    // A file opened just before a holder replaced it is locked only once the
    // holder lets go, when the path names the new file: that file is opened
    // instead, so the hold is never on content that a replace superseded.
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return ExclusiveFile(fd);
        ::close(fd);
    }
    return std::nullopt;
}

bool replaceHeldFile(ExclusiveFile &held, const std::string &path, const void *data,
                     std::size_t size, NewFileAccess access) {
    // The lock stays on the old file until it has left the path.
    const bool replaced = save(path, data, size, access, Placing::Replace);
    held.close();
    return replaced;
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
