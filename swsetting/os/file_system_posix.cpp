// POSIX side of the file seam. Paths are walked one folder at a time with
// descriptors (openat and friends), so that the trust rule for links holds
// for every folder on the way and nothing can be swapped in between a check
// and its use; a save then works inside the one folder it found.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2, O_PATH
#endif

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "os/backoff.h"
#include "os/file_system.h"
#include "os/posix_calls.h"

namespace swsetting::fs {

namespace posix {

namespace {

const SystemCalls kSystemCalls = {
    [](int folder, const char *path, int flags, mode_t mode) {
        return ::openat(folder, path, flags, mode);
    },
    [](int folder, const char *path, int flags) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS;
        return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
    },
    ::close,
    ::read,
    ::write,
    ::fstat,
    ::fstatat,
    ::readlinkat,
    ::flock,
    ::fsync,
    ::fchmod,
    ::fchown,
    ::ftruncate,
    ::renameat,
    ::renameat2,
    ::linkat,
    ::unlinkat,
    ::pwrite,
    ::fdatasync,
};

SystemCalls calls = kSystemCalls;

}  // namespace

SystemCalls &systemCalls() {
    return calls;
}

const SystemCalls &originalSystemCalls() {
    return kSystemCalls;
}

}  // namespace posix

namespace {

posix::SystemCalls &sys() {
    return posix::calls;
}

// Links followed on one path, as the kernel's own limit for a lookup.
constexpr int kMaxLinks = 40;
// Tries at a fresh temporary name before a save gives up.
constexpr int kTemporaryAttempts = 16;
// Tries at an exclusive open while holders keep replacing the file.
constexpr int kReopenAttempts = 8;

Status failure(Step step, int error = errno) {
    return Status::failed(step, static_cast<std::uint32_t>(error));
}

// A descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) sys().close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool ownedByUs(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

bool privateTo(const struct stat &st) {
    return ownedByUs(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether a link may be followed: it and the folder that holds it belong
// to root or to us, and nobody else may write that folder (the kernel's
// protected-symlinks rule, applied in every folder).
bool trustedLink(int folder, const struct stat &link) {
    struct stat holder;
    return ownedByUs(link.st_uid) && sys().fstat(folder, &holder) == 0 && privateTo(holder);
}

// Whether a settings file, or a link in place of one, may be used where it
// lies: in a folder that only its owner (and root) may add files to or
// rename files in, whoever owns it; in a folder writable by group or others
// (a sticky one too: others still add files), only when it is root's or
// ours and nobody else may write it. A link's own mode says nothing: only
// its owner counts.
bool usableIn(int folder, const struct stat &entry) {
    if (ownedByUs(entry.st_uid) && (S_ISLNK(entry.st_mode) || privateTo(entry))) return true;
    struct stat holder;
    return sys().fstat(folder, &holder) == 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The parts of a path, in order; empty parts (doubled or trailing slashes)
// are dropped.
void splitInto(std::deque<std::string> &parts, const std::string &path) {
    std::deque<std::string> found;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) found.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    parts.insert(parts.begin(), found.begin(), found.end());
}

Fd openStart(bool absolute) {
    return Fd(sys().openat(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
}

// Whether a path's last part is followed when it is a link.
enum class LastLink { Follow, Keep };

// Where a path leads: the folder that holds its last entry (open with
// O_PATH), that entry's name, and the entry's status when it exists.
struct Location {
    Fd folder;
    std::string name;
    std::optional<struct stat> entry;
};

// No file, or no folder where the path needs one: the path names nothing.
bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// A lookup that refuses links failed in a way that a walk may get past: a
// link on the way, or a kernel (or filter) without openat2.
bool mayHoldLinks(int error) {
    return error == ELOOP || error == ENOSYS || error == EPERM || error == EXDEV || error == EAGAIN;
}

// Follows `path` one part at a time, checking every link met on the way.
Status walk(const std::string &path, LastLink last, Location &found) {
    Fd folder = openStart(path[0] == '/');
    if (!folder) return failure(Step::Resolve);
    std::deque<std::string> parts;
    splitInto(parts, path);
    if (parts.empty()) return failure(Step::NotRegular, EISDIR);  // "/" or "."
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        const bool isLast = parts.empty();
        struct stat st;
        if (sys().fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!isMissing(errno)) return failure(Step::Resolve);
            if (!isLast) return failure(Step::Missing);  // no such folder
            found = {std::move(folder), std::move(part), std::nullopt};
            return {};
        }
        if (S_ISLNK(st.st_mode) && (!isLast || last == LastLink::Follow)) {
            if (++links > kMaxLinks) return failure(Step::Resolve, ELOOP);
            if (!trustedLink(folder.get(), st)) return failure(Step::UntrustedLink, EPERM);
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1,
                               '\0');
            const ssize_t length =
                sys().readlinkat(folder.get(), part.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
                return failure(Step::Resolve, length < 0 ? errno : ELOOP);
            target.resize(static_cast<std::size_t>(length));
            if (target[0] == '/') {
                folder = openStart(true);
                if (!folder) return failure(Step::Resolve);
            }
            splitInto(parts, target);
            if (parts.empty()) return failure(Step::NotRegular, EISDIR);  // a link to "/"
            continue;
        }
        if (isLast) {
            found = {std::move(folder), std::move(part), st};
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return failure(Step::Missing, ENOTDIR);
        // O_NOFOLLOW: a link swapped in since the check is not gone through.
        Fd next(sys().openat(folder.get(), part.c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!next) return failure(Step::Resolve);
        folder = std::move(next);
    }
    return failure(Step::Resolve, ENOENT);
}

Status locate(const std::string &path, LastLink last, Location &found) {
    if (path.empty()) return failure(Step::Resolve, ENOENT);
    // Most paths hold no link at all: one lookup that refuses every link
    // finds their folder, and only a path with a link is walked.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
        const std::string folderPath = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : path.substr(0, slash);
        Fd folder(
            sys().openWithoutLinks(AT_FDCWD, folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder) {
            struct stat st;
            if (sys().fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!isMissing(errno)) return failure(Step::Resolve);
                found = {std::move(folder), name, std::nullopt};
                return {};
            }
            if (!S_ISLNK(st.st_mode) || last == LastLink::Keep) {
                found = {std::move(folder), name, st};
                return {};
            }
        } else if (isMissing(errno)) {
            return failure(Step::Missing);  // no such folder
        } else if (!mayHoldLinks(errno)) {
            return failure(Step::Resolve);
        }
    }
    return walk(path, last, found);
}

// Opens the regular file at `location` for reading. O_NONBLOCK, so that a
// FIFO swapped in since the lookup cannot make the open wait for a writer.
Status openLocated(const Location &location, Fd &file) {
    if (!location.entry) return failure(Step::Missing, ENOENT);
    if (!S_ISREG(location.entry->st_mode)) return failure(Step::NotRegular, EINVAL);
    file = Fd(sys().openat(location.folder.get(), location.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file) {
        if (errno == ENOENT) return failure(Step::Missing);
        if (errno == ELOOP) return failure(Step::UntrustedLink);  // a link put there meanwhile
        if (errno == ENXIO) return failure(Step::NotRegular);     // a socket
        return failure(Step::Open);
    }
    struct stat st;
    if (sys().fstat(file.get(), &st) != 0) return failure(Step::Open);
    if (!S_ISREG(st.st_mode)) return failure(Step::NotRegular, EINVAL);
    if (!usableIn(location.folder.get(), st)) return failure(Step::Untrusted, EPERM);
    return {};
}

// Finds the file at `path` by the trust rule and opens it for reading.
Status openRegular(const std::string &path, Location &location, Fd &file) {
    const Status found = locate(path, LastLink::Follow, location);
    return found.ok() ? openLocated(location, file) : found;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` still is the file open at `fd`.
bool namesFile(int folder, const std::string &name, int fd) {
    struct stat held, named;
    return sys().fstat(fd, &held) == 0 &&
           sys().fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, named);
}

bool writeAll(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = sys().write(fd, p, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeAllAt(int fd, const void *data, std::size_t size, off_t offset) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = sys().pwrite(fd, p, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// Takes a lock (LOCK_SH or LOCK_EX) on the open file, waiting with growing
// pauses for up to `wait` while another open holds it the other way; false,
// with errno set, when it could not.
bool lockWithin(int fd, int operation, std::chrono::milliseconds wait) {
    Backoff backoff(wait);
    for (;;) {
        if (sys().flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!backoff.pause()) {
            errno = EWOULDBLOCK;
            return false;
        }
    }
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

// A temporary file of a save, in the target's folder. Its name carries the
// writer's process id, and the writer holds an exclusive lock on it from
// creation until it is renamed or removed: a later save can tell a dead
// writer's file from a live one's.
class Temporary {
public:
    Temporary(int folder, const std::string &target) : folder_(folder) {
        const std::string prefix = temporaryFilePrefix(target) + std::to_string(::getpid()) + "-";
        for (int attempt = 0; attempt < kTemporaryAttempts && !fd_; ++attempt) {
            name_ = prefix + randomHex();
            // Owner-only from the start, so nobody else can open it meanwhile.
            Fd fd(sys().openat(folder_, name_.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) {
                error_ = errno;
                if (errno == EEXIST) continue;
                return;
            }
            // A cleaner that met the file before this lock took it for a dead
            // writer's; it removes the file under its lock, which this waits
            // for, so the name is checked again.
            if (sys().flock(fd.get(), LOCK_EX) == 0 && namesFile(folder_, name_, fd.get()))
                fd_ = std::move(fd);
        }
    }
    ~Temporary() {
        if (fd_ && !placed_)
            sys().unlinkat(folder_, name_.c_str(), 0);  // the lock keeps cleaners off
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int fd() const { return fd_.get(); }
    int error() const { return error_; }
    const std::string &name() const { return name_; }
    // Renamed into place, the file is no temporary one any more: its lock,
    // which told cleaners that the writer lives, would only hold up the
    // readers of the new file.
    void placed() {
        placed_ = true;
        sys().flock(fd_.get(), LOCK_UN);
    }

private:
    int folder_;
    Fd fd_;
    std::string name_;
    int error_ = EEXIST;
    bool placed_ = false;
};

// Removes one temporary file when its writer is gone: when this process may
// open it, by taking its lock (kept by a live writer); otherwise by the
// process id in its name.
void removeIfAbandoned(int folder, const std::string &name, const std::string &suffix) {
    Fd fd(sys().openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (fd) {
        if (sys().flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && namesFile(folder, name, fd.get()))
            sys().unlinkat(folder, name.c_str(), 0);
        return;
    }
    if (errno != EACCES && errno != EPERM) return;
    const long pid = std::strtol(suffix.c_str(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        sys().unlinkat(folder, name.c_str(), 0);
}

// Removes what saves of `target` that died midway left beside it. `folder`
// is open for reading; the listing works on a descriptor of its own.
void removeAbandonedTemporaries(int folder, const std::string &target) {
    const std::string prefix = temporaryFilePrefix(target);
    const int listed = ::dup(folder);
    if (listed < 0) return;
    DIR *dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        removeIfAbandoned(folder, name, name.substr(prefix.size()));
    }
    ::closedir(dir);
}

// The mode a save gives the file it puts in place of `existing` (or of no
// file), and the owner and group where the process may, set on the
// temporary file before any content is written.
bool setOwnerAndMode(int fd, const std::optional<struct stat> &existing, NewFileAccess access) {
    if (!existing) {
        const mode_t mode = access == NewFileAccess::OwnerOnly ? 0600 : 0644 & ~currentUmask();
        return sys().fchmod(fd, mode) == 0;
    }
    mode_t mode = existing->st_mode & 07777;
    bool groupKept = existing->st_gid == ::getegid();
    if (existing->st_uid != ::geteuid() || !groupKept) {
        if (sys().fchown(fd, existing->st_uid, existing->st_gid) == 0) {
            groupKept = true;
        } else {
            // Another user's file: the saver becomes its owner, and keeps
            // the group where it belongs to it.
            groupKept = sys().fchown(fd, static_cast<uid_t>(-1), existing->st_gid) == 0;
        }
    }
    // The group's rights were given to the old group, not to the saver's.
    if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (access == NewFileAccess::OwnerOnly) mode &= ~static_cast<mode_t>(S_IRWXO);
    return sys().fchmod(fd, mode) == 0;
}

// Renames `from` to `to` unless `to` exists.
int renameUnlessExists(int fromFolder, const char *from, int toFolder, const char *to) {
    if (sys().renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // The file system cannot rename without replacing: a hard link fails
    // when the target exists, and then the old name goes.
    if (sys().linkat(fromFolder, from, toFolder, to, 0) != 0) return -1;
    sys().unlinkat(fromFolder, from, 0);
    return 0;
}

// The folder of `location` open for reading, for listing and flushing it;
// where it may not be read, the lookup's own descriptor serves and the
// listing and flush are left out.
Fd openFolder(const Location &location, bool &readable) {
    Fd folder(sys().openat(location.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    readable = static_cast<bool>(folder);
    if (!folder) folder = Fd(::dup(location.folder.get()));
    return folder;
}

enum class Placing { Replace, OnlyWhenAbsent };

// Whether a temporary file could not be made because the folder may not be
// written by this process (as opposed to a folder that is gone, full or
// read-only media).
bool folderRefusesWriting(int error) {
    return error == EACCES || error == EPERM;
}

// The first byte of a file while a save in place writes it: no document
// starts with it, so every reader reports the file as damaged (libxml2 takes
// a leading NUL for an empty document, even in its recovering mode).
constexpr char kUnreadableMark = '\0';

// Writes the bytes over the file itself: for a file this process may write
// in a folder it may not. Not atomic, so the file is held exclusively for
// the whole write (readers take it shared and wait), and the steps are
// ordered so that a crash or a failure at any point leaves the old
// document, the new one, or a file that no reader takes for a document:
//   1. the first byte becomes kUnreadableMark; flush;
//   2. the rest of the new bytes, from the second on; cut to their length;
//      flush;
//   3. the new first byte; flush.
// `held` is a descriptor of the same file on which the caller already holds
// the exclusive lock, or -1. The file keeps its owner, group and mode; a
// secret loses what it allowed others where its owner saves it.
Status saveInPlace(const Location &location, const void *data, std::size_t size,
                   NewFileAccess access, int held) {
    Fd fd(sys().openat(location.folder.get(), location.name.c_str(),
                       O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd) return failure(errno == ELOOP ? Step::UntrustedLink : Step::Open);
    struct stat st;
    if (sys().fstat(fd.get(), &st) != 0) return failure(Step::Open);
    // Still the regular file that was found, not one put there since.
    if (!S_ISREG(st.st_mode) || !sameFile(st, *location.entry))
        return failure(Step::NotRegular, EINVAL);
    if (held >= 0) {
        struct stat holding;
        if (sys().fstat(held, &holding) != 0 || !sameFile(st, holding))
            return failure(Step::Held, EAGAIN);
    } else {
        if (!lockWithin(fd.get(), LOCK_EX, kHeldFileWait)) return failure(Step::Held);
        // A recovery may have moved the file aside while this waited.
        if (!namesFile(location.folder.get(), location.name, fd.get()))
            return failure(Step::Held, EAGAIN);
    }
    if (access == NewFileAccess::OwnerOnly && (st.st_mode & S_IRWXO) != 0 &&
        st.st_uid == ::geteuid() &&
        sys().fchmod(fd.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXO)) != 0)
        return failure(Step::SetMode);
    const char *bytes = static_cast<const char *>(data);
    if (size == 0) {
        if (sys().ftruncate(fd.get(), 0) != 0) return failure(Step::Write);
        return sys().fsync(fd.get()) == 0 ? Status{} : failure(Step::Flush);
    }
    if (!writeAllAt(fd.get(), &kUnreadableMark, 1, 0)) return failure(Step::Write);
    if (sys().fsync(fd.get()) != 0) return failure(Step::Flush);
    if (!writeAllAt(fd.get(), bytes + 1, size - 1, 1)) return failure(Step::Write);
    if (sys().ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return failure(Step::Write);
    if (sys().fsync(fd.get()) != 0) return failure(Step::Flush);
    if (!writeAllAt(fd.get(), bytes, 1, 0)) return failure(Step::Write);
    if (sys().fsync(fd.get()) != 0) return failure(Step::Flush);
    return {};
}

// `held`: a descriptor on which the caller holds the target exclusively, or
// -1.
Status save(const Location &location, const void *data, std::size_t size, NewFileAccess access,
            Placing placing, int held = -1) {
    if (location.entry) {
        if (placing == Placing::OnlyWhenAbsent) return failure(Step::Exists, EEXIST);
        if (!S_ISREG(location.entry->st_mode)) return failure(Step::NotRegular, EINVAL);
        if (!usableIn(location.folder.get(), *location.entry))
            return failure(Step::Untrusted, EPERM);
    }
    bool readable = false;
    const Fd folder = openFolder(location, readable);
    if (!folder) return failure(Step::Resolve);
    if (readable) removeAbandonedTemporaries(folder.get(), location.name);

    Temporary temporary(folder.get(), location.name);
    const int fd = temporary.fd();
    if (fd < 0) {
        // A folder this process may not write holds no temporary file: an
        // existing file it may write is written in place instead.
        if (folderRefusesWriting(temporary.error()) && placing == Placing::Replace &&
            location.entry)
            return saveInPlace(location, data, size, access, held);
        return failure(Step::CreateTemporary, temporary.error());
    }
    if (!setOwnerAndMode(fd, location.entry, access)) return failure(Step::SetMode);
    if (!writeAll(fd, data, size)) return failure(Step::Write);
    if (sys().fsync(fd) != 0) return failure(Step::Flush);
    const int placed = placing == Placing::Replace
                           ? sys().renameat(folder.get(), temporary.name().c_str(), folder.get(),
                                            location.name.c_str())
                           : renameUnlessExists(folder.get(), temporary.name().c_str(),
                                                folder.get(), location.name.c_str());
    if (placed != 0) return failure(errno == EEXIST ? Step::Exists : Step::Place);
    temporary.placed();
    // Makes the rename itself durable. The file is in place whatever this
    // gives: a failure here is not the save's.
    if (readable) sys().fsync(folder.get());
    return {};
}

Status save(const std::string &path, const void *data, std::size_t size, NewFileAccess access,
            Placing placing) {
    Location location;
    const Status found = locate(path, LastLink::Follow, location);
    if (!found.ok()) return found;
    return save(location, data, size, access, placing);
}

}  // namespace

// ---- InputFile ------------------------------------------------------------

Status InputFile::open(const std::string &path, InputFile &file, Owner owner, Waiting waiting) {
    file.close();
    Location location;
    Fd fd;
    bool opened = false;
    if (owner == Owner::Anyone) {
        // A path without links opens in one lookup; only a path with one is
        // walked to check it.
        fd = Fd(sys().openWithoutLinks(AT_FDCWD, path.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd) {
            struct stat st;
            if (sys().fstat(fd.get(), &st) != 0) return failure(Step::Open);
            if (!S_ISREG(st.st_mode)) return failure(Step::NotRegular, EINVAL);
            opened = privateTo(st);
            if (!opened) fd.reset();  // another's file, or one others may write: its folder decides
        } else if (isMissing(errno)) {
            return failure(Step::Missing);
        } else if (errno == ENXIO) {
            return failure(Step::NotRegular);  // a socket
        } else if (!mayHoldLinks(errno)) {
            return failure(Step::Open);
        }
    }
    if (!opened) {
        if (const Status status = openRegular(path, location, fd); !status.ok()) return status;
        if (owner == Owner::Private) {
            struct stat st, holder;
            if (sys().fstat(fd.get(), &st) != 0 || sys().fstat(location.folder.get(), &holder) != 0)
                return failure(Step::Open);
            if (!privateTo(st) || !privateTo(holder)) return failure(Step::Untrusted, EPERM);
        }
    }
    // Shared with other readers, never with a save in place: the file is
    // read whole or not at all.
    if (waiting == Waiting::WhileReplaced && !lockWithin(fd.get(), LOCK_SH, kHeldFileWait))
        return failure(Step::Held);
    file.handle_ = fd.release();
    return {};
}

namespace {

// Whether `path`, its links followed by the trust rule, leads to the file
// open at `fd`.
bool leadsTo(const std::string &path, int fd) {
    Location location;
    struct stat held;
    return locate(path, LastLink::Follow, location).ok() && location.entry &&
           sys().fstat(fd, &held) == 0 && sameFile(held, *location.entry);
}

// Renames `from` to `to` as renameNoReplace does; with a descriptor `held`,
// only while `from` leads to that file, and a file that a save put at
// `from` during the rename goes back.
Status moveNoReplace(const std::string &from, const std::string &to, int held) {
    Location source, target;
    Status status = locate(from, LastLink::Keep, source);
    if (!status.ok()) return status;
    if (!source.entry) return failure(Step::Missing, ENOENT);
    if (!usableIn(source.folder.get(), *source.entry)) return failure(Step::Untrusted, EPERM);
    if (held >= 0 && !leadsTo(from, held)) return failure(Step::Held, EAGAIN);
    status = locate(to, LastLink::Keep, target);
    if (!status.ok()) return status;
    if (target.entry) return failure(Step::Exists, EEXIST);
    if (renameUnlessExists(source.folder.get(), source.name.c_str(), target.folder.get(),
                           target.name.c_str()) != 0)
        return failure(errno == EEXIST ? Step::Exists : Step::Place);
    if (held >= 0 && !leadsTo(to, held)) {
        renameUnlessExists(target.folder.get(), target.name.c_str(), source.folder.get(),
                           source.name.c_str());
        return failure(Step::Held, EAGAIN);
    }
    return {};
}

}  // namespace

Status InputFile::moveAside(const std::string &from, const std::string &to) const {
    // A trusted link at `from` is moved itself, as renameNoReplace does.
    return moveNoReplace(from, to, static_cast<int>(handle_));
}

InputFile::InputFile(InputFile &&other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile &InputFile::operator=(InputFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ >= 0) sys().close(static_cast<int>(handle_));
    handle_ = -1;
}

std::optional<std::uint64_t> InputFile::size() const {
    struct stat st;
    if (sys().fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Status InputFile::read(void *data, std::size_t size, std::size_t &got) {
    char *p = static_cast<char *>(data);
    got = 0;
    while (got < size) {
        const ssize_t n = sys().read(static_cast<int>(handle_), p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(Step::Read);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// ---- Saves -----------------------------------------------------------------

Status replaceFile(const std::string &path, const void *data, std::size_t size,
                   NewFileAccess access) {
    return save(path, data, size, access, Placing::Replace);
}

Status createFile(const std::string &path, const void *data, std::size_t size,
                  NewFileAccess access) {
    return save(path, data, size, access, Placing::OnlyWhenAbsent);
}

bool fileIsMissing(const std::string &path) {
    Location location;
    const Status found = locate(path, LastLink::Follow, location);
    return found.ok() ? !location.entry : found.step == Step::Missing;
}

Status renameNoReplace(const std::string &from, const std::string &to) {
    return moveNoReplace(from, to, -1);
}

// ---- ExclusiveFile ---------------------------------------------------------

Status ExclusiveFile::open(const std::string &path, ExclusiveFile &file,
                           std::chrono::milliseconds wait) {
    file.release();
    Backoff backoff(wait);
    // A file opened just before a holder replaced it is locked only once the
    // holder lets go, when the path names the new file: that file is opened
    // instead, so the hold is never on content that a replace superseded.
    for (int attempt = 0; attempt < kReopenAttempts;) {
        Location location;
        Fd fd;
        if (const Status status = openRegular(path, location, fd); !status.ok()) return status;
        if (sys().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return failure(Step::Held);
            if (!backoff.pause()) return failure(Step::Held, EWOULDBLOCK);
            continue;  // the file may have been replaced meanwhile: look again
        }
        if (!namesFile(location.folder.get(), location.name, fd.get())) {
            ++attempt;
            continue;
        }
        file.handle_ = fd.release();
        file.folder_ = location.folder.release();
        file.name_ = std::move(location.name);
        return {};
    }
    return failure(Step::Held, EAGAIN);
}

Status replaceHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                       NewFileAccess access) {
    // The lock stays on the old file until it has left the path.
    Location location;
    location.folder = Fd(static_cast<int>(std::exchange(held.folder_, -1)));
    location.name = held.name_;
    struct stat st;
    if (sys().fstatat(location.folder.get(), location.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        location.entry = st;
    const Status saved =
        save(location, data, size, access, Placing::Replace, static_cast<int>(held.handle_));
    held.release();
    return saved;
}

// ---- Keeping a file that a save would write again ------------------------

namespace {

// Whether the file open at `fd` (its status `st`), read from its start,
// holds exactly the `size` bytes at `data`. A file of another size is not
// read; the pieces read are wiped, since the file may hold a secret.
bool holdsExactly(int fd, const struct stat &st, const void *data, std::size_t size) {
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) return false;
    const char *expected = static_cast<const char *>(data);
    std::vector<char> piece(std::min<std::size_t>(size + 1, std::size_t{65536}));
    std::size_t at = 0;
    bool same = true;
    while (same) {
        const ssize_t n = sys().read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && at == size;
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        same = got <= size - at && std::memcmp(piece.data(), expected + at, got) == 0;
        at += got;
    }
    ::explicit_bzero(piece.data(), piece.size());
    return same;
}

// Keeps the file open at `fd`, named `name` in `folder`, when it holds the
// bytes: its data flushed, and what dead writers left beside it removed.
Status keepOpen(int folder, const std::string &name, int fd, const void *data, std::size_t size,
                NewFileAccess access) {
    struct stat st;
    if (sys().fstat(fd, &st) != 0) return failure(Step::Open);
    if (access == NewFileAccess::OwnerOnly && (st.st_mode & S_IRWXO) != 0)
        return failure(Step::SetMode, 0);
    if (!holdsExactly(fd, st, data, size)) return failure(Step::Write, 0);
    if (sys().fdatasync(fd) != 0) return failure(Step::Flush);
    const Fd listed(sys().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (listed) removeAbandonedTemporaries(listed.get(), name);
    return {};
}

}  // namespace

Status keepIdenticalFile(const std::string &path, const void *data, std::size_t size,
                         NewFileAccess access) {
    Location location;
    Fd fd;
    if (const Status opened = openRegular(path, location, fd); !opened.ok()) return opened;
    return keepOpen(location.folder.get(), location.name, fd.get(), data, size, access);
}

Status keepIdenticalHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                             NewFileAccess access) {
    // A descriptor of its own, read from the start, of the file at the name
    // now: the hold's was read to its end, and another program may have
    // put a file in its place since.
    const int folder = static_cast<int>(held.folder_);
    Fd fd(sys().openat(folder, held.name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0));
    if (!fd) return failure(Step::Open);
    struct stat st;
    if (sys().fstat(fd.get(), &st) != 0) return failure(Step::Open);
    if (!S_ISREG(st.st_mode)) return failure(Step::NotRegular, EINVAL);
    if (!usableIn(folder, st)) return failure(Step::Untrusted, EPERM);
    const Status kept = keepOpen(folder, held.name_, fd.get(), data, size, access);
    if (kept.ok()) held.release();
    return kept;
}

ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept
    : InputFile(std::move(other)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)) {}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    if (this != &other) {
        release();
        InputFile::operator=(std::move(other));
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    release();
}

void ExclusiveFile::release() noexcept {
    close();
    if (folder_ >= 0) sys().close(static_cast<int>(folder_));
    folder_ = -1;
}

std::string defaultConfigurationPath() {
    return "/etc/swsetting/swsetting.conf";
}

}  // namespace swsetting::fs
