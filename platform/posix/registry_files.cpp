#include "registry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace swsetting::registry {

namespace {

constexpr char kMagic[] = "SQLite format 3";  // with its NUL, the header's first 16 bytes

// Owned by root or the running user, and not writable by group or others.
bool trusted(const struct stat &st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder and the name of the store's path.
void split(const std::string &path, std::string &folder, std::string &name) {
    folder = folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the folder without following a link; for Create makes it (0755,
// whatever the umask) when missing.
LONG openFolder(const std::string &folder, Access access, int &fd) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    fd = ::open(folder.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && access == Access::Create) {
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
        fd = ::open(folder.c_str(), kFlags);
        if (fd >= 0) ::fchmod(fd, 0755);
    }
    if (fd >= 0) return ERROR_SUCCESS;
    if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    // A link, or something else than a folder, on the way.
    struct stat st {};
    if (errno == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
}

// A log file beside the database: absent, or trusted like it.
LONG inspectLog(int folder, const std::string &name, bool &present, bool &readableByOthers) {
    struct stat st {};
    present = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    if ((st.st_mode & 077) != 0) readableByOthers = true;
    return S_ISREG(st.st_mode) && trusted(st) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

LONG inspectStore(const std::string &path, Access access, StoreFiles &files) {
    files = StoreFiles();
    std::string folderPath, name;
    split(path, folderPath, name);
    if (name.empty()) return ERROR_ACCESS_DENIED;

    int rawFolder = -1;
    if (const LONG status = openFolder(folderPath, access, rawFolder); status != ERROR_SUCCESS)
        return status;
    const Descriptor folder(rawFolder);
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !trusted(st)) return ERROR_ACCESS_DENIED;
    struct statvfs media {};
    files.readOnlyMedia = ::fstatvfs(folder.get(), &media) == 0 && (media.f_flag & ST_RDONLY) != 0;
    if (files.readOnlyMedia && access != Access::Read) return ERROR_ACCESS_DENIED;

    for (const auto &[suffix, present] : {std::pair<const char *, bool *>{"-wal", &files.wal},
                                          std::pair<const char *, bool *>{"-shm", &files.shm}})
        if (const LONG status =
                inspectLog(folder.get(), name + suffix, *present, files.readableByOthers);
            status != ERROR_SUCCESS)
            return status;

    if (access == Access::Create) {
        // A new store is its owner's alone, whatever the umask; SQLite gives
        // its log files the database's owner and mode.
        const Descriptor created(::openat(folder.get(), name.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          0600));
        if (created.get() >= 0)
            ::fchmod(created.get(), 0600);
        else if (errno != EEXIST)
            return ERROR_ACCESS_DENIED;
    }
    // Nobody else may change the folder, so the file found is the file
    // SQLite opens (without following a link).
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && access != Access::Create ? ERROR_FILE_NOT_FOUND
                                                           : ERROR_ACCESS_DENIED;
    if (!S_ISREG(st.st_mode) || !trusted(st)) return ERROR_ACCESS_DENIED;
    if (access == Access::Read && ::geteuid() != 0 && st.st_uid != ::geteuid()) {
        // Another account: the published copy, never the store's own files.
        struct stat copy {};
        const std::string published = name + kPublishedSuffix;
        if (::fstatat(folder.get(), published.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(copy.st_mode) || !trusted(copy)) return ERROR_ACCESS_DENIED;
            files.published = true;
            files.empty = copy.st_size == 0;
            files.file = FileId{copy.st_dev, copy.st_ino};
            return ERROR_SUCCESS;
        }
        if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    }
    if (access != Access::Read && ::geteuid() != 0 &&
        (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) == 0))
        return ERROR_ACCESS_DENIED;
    files.empty = st.st_size == 0;
    files.file = FileId{st.st_dev, st.st_ino};
    if ((st.st_mode & 077) != 0) files.readableByOthers = true;
    return ERROR_SUCCESS;
}

LONG checkHeader(const unsigned char (&header)[kHeaderSize], bool &walMode) {
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return ERROR_BADDB;
    const std::uint32_t id = std::uint32_t{header[68]} << 24 | std::uint32_t{header[69]} << 16 |
                             std::uint32_t{header[70]} << 8 | header[71];
    if (id != kApplicationId) return ERROR_BADDB;
    walMode = header[18] == 2;
    return ERROR_SUCCESS;
}

}  // namespace swsetting::registry
