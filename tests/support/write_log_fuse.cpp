// Answers the kernel's requests for a mount with a single file, passing reads and writes to the
// image and noting successful writes and fsyncs in the log. The constructor opens the image,
// mounts and starts a thread for the FUSE loop; the callbacks run there and reach the image and
// log through the context's private data. The destructor stops that thread before it closes the
// image. The version must be defined before fuse.h is included, as the header chooses its
// interface by it.
#define FUSE_USE_VERSION 31
#include "write_log_fuse.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "unavailable.h"

namespace swsetting::test {

namespace {

constexpr const char *kDisk = "/disk";

using Served = WriteLogFileSystem::Served;

Served &served() {
    // The pointer is the one given to fuse_new, and the context is valid only within a callback.
    return *static_cast<Served *>(fuse_get_context()->private_data);
}

int getattr(const char *path, struct stat *st, fuse_file_info *) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDisk) != 0) return -ENOENT;
    struct stat image;
    // The size is asked of the image at each call, while mode and link count are made up here.
    if (::fstat(served().image, &image) != 0) return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image.st_size;
    return 0;
}

int readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    // Adding 1 skips the slash: a folder entry is named "disk", not "/disk".
    fill(buffer, kDisk + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open(const char *path, fuse_file_info *fi) {
    if (std::strcmp(path, kDisk) != 0) return -ENOENT;
    // Every read and write comes here, none is kept in the page cache.
    fi->direct_io = 1;
    return 0;
}

int read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *) {
    const ssize_t got = ::pread(served().image, buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write(const char *, const char *data, size_t size, off_t offset, fuse_file_info *) {
    const ssize_t put = ::pwrite(served().image, data, size, offset);
    if (put < 0) return -errno;
    // Logged after the write and with the count that was written: if 512 of 4096 bytes went in,
    // the entry holds 512. A failed write leaves no entry.
    served().log->write(static_cast<std::uint64_t>(offset), data, static_cast<std::size_t>(put));
    return static_cast<int>(put);
}

int fsync(const char *, int, fuse_file_info *) {
    // A flush is a mark in the log alone; the image itself is not synced.
    served().log->flush();
    return 0;
}

}  // namespace

WriteLogFileSystem::WriteLogFileSystem(const std::string &image, const std::string &mountpoint)
    : mountpoint_(mountpoint) {
    served_.image = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    served_.log = &log_;
    if (served_.image < 0)
        throw std::runtime_error("cannot open " + image + ": " + std::strerror(errno));
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = getattr;
        ops.readdir = readdir;
        ops.open = open;
        ops.read = read;
        ops.write = write;
        ops.fsync = fsync;
        return ops;
    }();
    char program[] = "swsetting-write-log";
    char *argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse_ = fuse_new(&args, &operations, sizeof operations, &served_);
    if (fuse_ == nullptr || fuse_mount(fuse_, mountpoint.c_str()) != 0) {
        // The destructor does not run when a constructor throws, so the handle and the image are
        // released here.
        if (fuse_ != nullptr) fuse_destroy(fuse_);
        fuse_ = nullptr;
        ::close(served_.image);
        throw Unavailable("cannot mount a FUSE file system at " + mountpoint);
    }
    // One request at a time, in the order the kernel sent them.
    server_ = std::thread([this] { fuse_loop(fuse_); });
}

WriteLogFileSystem::~WriteLogFileSystem() {
    if (fuse_ != nullptr) {
        fuse_exit(fuse_);
        fuse_unmount(fuse_);  // ends the loop's wait for the next request
        // The loop uses fuse_ until it returns, so the thread must be joined before the handle is
        // destroyed.
        server_.join();
        fuse_destroy(fuse_);
    }
    if (served_.image >= 0) ::close(served_.image);
}

}  // namespace swsetting::test
