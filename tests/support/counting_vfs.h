// A SQLite file system, made the default for as long as it lives, that
// passes every call to the one it replaces and counts the calls that would
// change a file: writes, truncations, syncs, deletions and files created.
#pragma once

#include <sqlite3.h>

namespace swsetting::test {

class CountingVfs {
public:
    CountingVfs();
    ~CountingVfs();
    CountingVfs(const CountingVfs &) = delete;
    CountingVfs &operator=(const CountingVfs &) = delete;

    int changes() const { return changes_; }

private:
    static int open(sqlite3_vfs *, sqlite3_filename, sqlite3_file *, int, int *);
    static int remove(sqlite3_vfs *, const char *, int);

    sqlite3_vfs vfs_{};
    sqlite3_vfs *real_ = nullptr;
    int changes_ = 0;
};

}  // namespace swsetting::test
