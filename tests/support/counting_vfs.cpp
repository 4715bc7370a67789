/*
 * Counts file changes at two levels: in the methods of a wrapping SQLite file system, and in the
 * system calls its Unix layer makes. Opening a file through the wrapper places the real file
 * behind a small header, and each method forwards to that real file, raising the counter first if
 * it would change something. The system calls are swapped in a table that the whole Unix layer
 * shares and reach the counter through two globals, so only one object may live at a time. One
 * write can pass both levels and count twice, so compare the count with zero or an earlier count,
 * not with a number of operations.
 */
#include "counting_vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace swsetting::test {

namespace {

// A file of the counting system: its real file follows it in memory.
struct File {
    // Must stay the first member: SQLite only knows the sqlite3_file pointer, and fileOf() casts
    // it back to the whole File.
    sqlite3_file base;
    int *changes;
    // The memory behind this object is there because the constructor adds sizeof(File) to the
    // szOsFile that SQLite allocates for each file.
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

File *fileOf(sqlite3_file *file) {
    return reinterpret_cast<File *>(file);
}

int close(sqlite3_file *f) {
    return fileOf(f)->real()->pMethods->xClose(fileOf(f)->real());
}
int read(sqlite3_file *f, void *data, int size, sqlite3_int64 offset) {
    return fileOf(f)->real()->pMethods->xRead(fileOf(f)->real(), data, size, offset);
}
int write(sqlite3_file *f, const void *data, int size, sqlite3_int64 offset) {
    ++*fileOf(f)->changes;
    return fileOf(f)->real()->pMethods->xWrite(fileOf(f)->real(), data, size, offset);
}
int truncate(sqlite3_file *f, sqlite3_int64 size) {
    ++*fileOf(f)->changes;
    return fileOf(f)->real()->pMethods->xTruncate(fileOf(f)->real(), size);
}
// A sync alters no bytes but counts as a change, so a caller expecting no changes also learns of
// needless flushes.
int sync(sqlite3_file *f, int flags) {
    ++*fileOf(f)->changes;
    return fileOf(f)->real()->pMethods->xSync(fileOf(f)->real(), flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *size) {
    return fileOf(f)->real()->pMethods->xFileSize(fileOf(f)->real(), size);
}
int lock(sqlite3_file *f, int level) {
    return fileOf(f)->real()->pMethods->xLock(fileOf(f)->real(), level);
}
int unlock(sqlite3_file *f, int level) {
    return fileOf(f)->real()->pMethods->xUnlock(fileOf(f)->real(), level);
}
int checkReserved(sqlite3_file *f, int *out) {
    return fileOf(f)->real()->pMethods->xCheckReservedLock(fileOf(f)->real(), out);
}
int fileControl(sqlite3_file *f, int op, void *arg) {
    return fileOf(f)->real()->pMethods->xFileControl(fileOf(f)->real(), op, arg);
}
int sectorSize(sqlite3_file *f) {
    return fileOf(f)->real()->pMethods->xSectorSize(fileOf(f)->real());
}
int characteristics(sqlite3_file *f) {
    return fileOf(f)->real()->pMethods->xDeviceCharacteristics(fileOf(f)->real());
}
// Not counted here: when the real method creates or grows the shared-memory file, it does so
// through the replaced system calls, which count it.
int shmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
    return fileOf(f)->real()->pMethods->xShmMap(fileOf(f)->real(), page, size, extend, out);
}
int shmLock(sqlite3_file *f, int offset, int n, int flags) {
    return fileOf(f)->real()->pMethods->xShmLock(fileOf(f)->real(), offset, n, flags);
}
void shmBarrier(sqlite3_file *f) {
    fileOf(f)->real()->pMethods->xShmBarrier(fileOf(f)->real());
}
int shmUnmap(sqlite3_file *f, int remove) {
    return fileOf(f)->real()->pMethods->xShmUnmap(fileOf(f)->real(), remove);
}
int fetch(sqlite3_file *f, sqlite3_int64 offset, int size, void **out) {
    return fileOf(f)->real()->pMethods->xFetch(fileOf(f)->real(), offset, size, out);
}
int unfetch(sqlite3_file *f, sqlite3_int64 offset, void *data) {
    return fileOf(f)->real()->pMethods->xUnfetch(fileOf(f)->real(), offset, data);
}

// The entries follow the member order of sqlite3_io_methods. Version 3 announces the shared-memory
// and fetch methods, so SQLite may call them and the real file must have them.
const sqlite3_io_methods kMethods = {
    3,        close,         read,        write,      truncate,        sync,   fileSize, lock,
    unlock,   checkReserved, fileControl, sectorSize, characteristics, shmMap, shmLock,  shmBarrier,
    shmUnmap, fetch,         unfetch,
};

// The system calls of SQLite's Unix layer that change a file, counted into
// the one counting file system alive, then made as SQLite would.
int *countedChanges = nullptr;
// Points to the object's map of real functions, which original() needs for as long as a
// replacement is installed.
std::map<std::string, sqlite3_syscall_ptr> *originals = nullptr;

// The caller must name the function's exact signature, since the table holds only a generic
// pointer. The name is always found, because a replacement is installed only after its original is
// stored.
template <typename Function>
Function original(const char *name) {
    return reinterpret_cast<Function>(originals->at(name));
}
void counted() {
    ++*countedChanges;
}

int countedOpen(const char *path, int flags, int mode) {
    // The check has to come before the real open, after which the file would exist either way.
    // Opening an existing file is not a change, even with O_CREAT.
    if ((flags & O_CREAT) != 0 && ::access(path, F_OK) != 0) counted();
    return original<int (*)(const char *, int, int)>("open")(path, flags, mode);
}
ssize_t countedWrite(int fd, const void *data, size_t size) {
    counted();
    return original<ssize_t (*)(int, const void *, size_t)>("write")(fd, data, size);
}
ssize_t countedPwrite(int fd, const void *data, size_t size, off_t offset) {
    counted();
    return original<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite")(fd, data, size,
                                                                             offset);
}
ssize_t countedPwrite64(int fd, const void *data, size_t size, off_t offset) {
    counted();
    return original<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64")(fd, data, size,
                                                                               offset);
}
int countedFtruncate(int fd, off_t size) {
    counted();
    return original<int (*)(int, off_t)>("ftruncate")(fd, size);
}
int countedFallocate(int fd, off_t offset, off_t size) {
    counted();
    return original<int (*)(int, off_t, off_t)>("fallocate")(fd, offset, size);
}
int countedFchmod(int fd, mode_t mode) {
    counted();
    return original<int (*)(int, mode_t)>("fchmod")(fd, mode);
}
int countedUnlink(const char *path) {
    counted();
    return original<int (*)(const char *)>("unlink")(path);
}
int countedMkdir(const char *path, mode_t mode) {
    counted();
    return original<int (*)(const char *, mode_t)>("mkdir")(path, mode);
}
int countedRmdir(const char *path) {
    counted();
    return original<int (*)(const char *)>("rmdir")(path);
}

// Every call that changes a file, by its name in the Unix layer's table.
// (As root SQLite also gives each log file it opens the database's owner,
// which the store's own files have already: that call is not counted.)
const std::pair<const char *, sqlite3_syscall_ptr> kCounted[] = {
    {"open", reinterpret_cast<sqlite3_syscall_ptr>(countedOpen)},
    {"write", reinterpret_cast<sqlite3_syscall_ptr>(countedWrite)},
    {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(countedPwrite)},
    {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(countedPwrite64)},
    {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(countedFtruncate)},
    {"fallocate", reinterpret_cast<sqlite3_syscall_ptr>(countedFallocate)},
    {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(countedFchmod)},
    {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(countedUnlink)},
    {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(countedMkdir)},
    {"rmdir", reinterpret_cast<sqlite3_syscall_ptr>(countedRmdir)},
};

}  // namespace

CountingVfs::CountingVfs() {
    unix_ = sqlite3_vfs_find("unix");
    // Both globals are set before the first replacement goes in, since a replaced call uses them
    // at once.
    countedChanges = &changes_;
    originals = &replaced_;
    // A name that the Unix layer does not know, or has no function for on this build, yields null
    // and is left alone.
    for (const auto &[name, replacement] : kCounted)
        if (sqlite3_syscall_ptr real = unix_->xGetSystemCall(unix_, name)) {
            replaced_[name] = real;
            unix_->xSetSystemCall(unix_, name, replacement);
        }
    // Looked up before registering, while the default is still the file system to be wrapped;
    // afterwards the lookup would find this one.
    real_ = sqlite3_vfs_find(nullptr);
    // Copying the whole structure keeps every method not overridden below, such as path and time
    // lookups, going directly to the real code.
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "counting";
    vfs_.pAppData = this;
    vfs_.xOpen = open;
    vfs_.xDelete = remove;
    sqlite3_vfs_register(&vfs_, 1);
}

CountingVfs::~CountingVfs() {
    // Undone in this order so that no new file is opened through this object and no replaced call
    // runs once the globals are null. Connections opened through it must be closed before.
    sqlite3_vfs_unregister(&vfs_);
    for (const auto &[name, real] : replaced_) unix_->xSetSystemCall(unix_, name.c_str(), real);
    countedChanges = nullptr;
    originals = nullptr;
}

int CountingVfs::open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
                      int *out) {
    auto *self = static_cast<CountingVfs *>(vfs->pAppData);
    File *counted = fileOf(file);
    // A null name asks for a temporary file whose name the real layer picks, so there is no path
    // to check here; its creation is left to the counted open call.
    if ((flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr && ::access(name, F_OK) != 0)
        ++self->changes_;
    // The real file system gets its own structure, because the pAppData of the copy now holds this
    // object instead of the real one's data.
    const int rc = self->real_->xOpen(self->real_, name, counted->real(), flags, out);
    counted->changes = &self->changes_;
    // SQLite closes a file only if its methods are set, so a failed open that left the real file
    // without methods must leave this one without them too.
    counted->base.pMethods = counted->real()->pMethods ? &kMethods : nullptr;
    return rc;
}

int CountingVfs::remove(sqlite3_vfs *vfs, const char *name, int sync) {
    auto *self = static_cast<CountingVfs *>(vfs->pAppData);
    ++self->changes_;
    return self->real_->xDelete(self->real_, name, sync);
}

}  // namespace swsetting::test
