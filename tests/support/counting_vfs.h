// A SQLite file system, made the default for as long as it lives, that
// passes every call to the one it replaces and counts the calls that would
// change a file: writes, truncations, syncs, deletions and files created,
// through the file system's methods and through the system calls that
// SQLite's Unix layer makes itself (those of the log's index among them).
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

namespace swsetting::test {

class CountingVfs {
public:
    CountingVfs();
    ~CountingVfs();
    CountingVfs(const CountingVfs &) = delete;
    CountingVfs &operator=(const CountingVfs &) = delete;

    // How many calls would have changed a file.
    int changes() const { return changes_; }

private:
    static int open(sqlite3_vfs *, sqlite3_filename, sqlite3_file *, int, int *);
    static int remove(sqlite3_vfs *, const char *, int);

    sqlite3_vfs vfs_{};
    sqlite3_vfs *real_ = nullptr;
    sqlite3_vfs *unix_ = nullptr;
    // The Unix layer's system calls replaced, with the ones they replace.
    std::map<std::string, sqlite3_syscall_ptr> replaced_;
    int changes_ = 0;
};

}  // namespace swsetting::test
