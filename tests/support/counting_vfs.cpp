#include "counting_vfs.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace swsetting::test {

namespace {

// A file of the counting system: its real file follows it in memory.
struct File {
    sqlite3_file base;
    int *changes;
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

const sqlite3_io_methods kMethods = {
    3,        close,         read,        write,      truncate,        sync,   fileSize, lock,
    unlock,   checkReserved, fileControl, sectorSize, characteristics, shmMap, shmLock,  shmBarrier,
    shmUnmap, fetch,         unfetch,
};

}  // namespace

CountingVfs::CountingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "counting";
    vfs_.pAppData = this;
    vfs_.xOpen = open;
    vfs_.xDelete = remove;
    sqlite3_vfs_register(&vfs_, 1);
}

CountingVfs::~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
}

int CountingVfs::open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
                      int *out) {
    auto *self = static_cast<CountingVfs *>(vfs->pAppData);
    File *counted = fileOf(file);
    if ((flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr && ::access(name, F_OK) != 0)
        ++self->changes_;
    const int rc = self->real_->xOpen(self->real_, name, counted->real(), flags, out);
    counted->changes = &self->changes_;
    counted->base.pMethods = counted->real()->pMethods ? &kMethods : nullptr;
    return rc;
}

int CountingVfs::remove(sqlite3_vfs *vfs, const char *name, int sync) {
    auto *self = static_cast<CountingVfs *>(vfs->pAppData);
    ++self->changes_;
    return self->real_->xDelete(self->real_, name, sync);
}

}  // namespace swsetting::test
