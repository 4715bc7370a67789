#include "registry_published.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "registry_files.h"

namespace swsetting::registry {

namespace {

// The new copy's name while it is written: one publisher at a time holds
// the store's write lock, so a fixed name will do, and a copy left by a
// writer that died is removed by the next.
constexpr const char *kNewSuffix = "-public.new";
constexpr mode_t kFirstMode = 0644;

void put32(unsigned char *at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The header of a database without a log: the rollback journal's version
// numbers, and a page count and change counter that hold for the bytes
// (the log's header page may lag behind a store that grew).
void makeStandalone(unsigned char *bytes, sqlite3_int64 size) {
    const std::uint32_t pageSize =
        (bytes[16] << 8 | bytes[17]) == 1 ? 65536u : (bytes[16] << 8 | bytes[17]);
    bytes[18] = 1;
    bytes[19] = 1;
    put32(bytes + 28, static_cast<std::uint32_t>(size / pageSize));
    std::memcpy(bytes + 92, bytes + 24, 4);
}

bool writeAll(int fd, const unsigned char *bytes, sqlite3_int64 size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<std::size_t>(size));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

}  // namespace

// The store's own files no longer readable by group or others.
void makePrivate(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), st.st_mode & 0700);
    }
}

std::string publishedPath(const std::string &path) {
    return path + kPublishedSuffix;
}

LONG publishCopy(sqlite3 *db, const std::string &path) {
    sqlite3_int64 size = 0;
    const std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(
        sqlite3_serialize(db, "main", &size, 0), &sqlite3_free);
    if (!bytes || size < 100) return ERROR_OUTOFMEMORY;
    makeStandalone(bytes.get(), size);

    const std::string published = publishedPath(path), fresh = path + kNewSuffix;
    mode_t mode = kFirstMode;
    struct stat st {};
    if (::lstat(published.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = (st.st_mode & 0644) | 0600;
    // Written while only its owner may open it; others may read it once whole.
    ::unlink(fresh.c_str());
    const Descriptor out(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
    const bool written = writeAll(out.get(), bytes.get(), size) && ::fchmod(out.get(), mode) == 0 &&
                         ::fsync(out.get()) == 0;
    if (!written || ::rename(fresh.c_str(), published.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return error == ENOSPC ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
    }
    // The rename itself survives a crash once the folder is flushed.
    const Descriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    makePrivate(path);
    return ERROR_SUCCESS;
}

}  // namespace swsetting::registry
