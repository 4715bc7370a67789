// SQLite maps a database's log index ("-shm") once per process, and
// read-only when a read-only connection mapped it first (a read must not
// be the first to map it writable: that cuts and rebuilds the file). While
// such a mapping lives no connection of the process can write, and every
// new connection shares it. So a writer that meets it waits here for the
// read-only connections of its process to close, and read-only connections
// that open meanwhile wait for that writer: without the wait, readers that
// keep following one another would keep the mapping alive for good.
//
// The gate keeps a count per database file of the read-only connections
// open and the writers waiting; it holds no connection and no snapshot,
// and nothing at all once no handle is open.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace swsetting::registry {

// A database file of the store, as the gate knows it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

// A read-only connection's place at the gate, from its opening to its close.
class ReaderPass {
public:
    ReaderPass() = default;
    ReaderPass(ReaderPass &&other) noexcept : file_(other.file_), held_(other.held_) {
        other.held_ = false;
    }
    ReaderPass &operator=(ReaderPass &&other) noexcept;
    ~ReaderPass() { release(); }

    // Enters for `file` once no writer of this process waits for it, or at
    // `deadline`.
    static ReaderPass enter(FileId file, std::chrono::steady_clock::time_point deadline);
    void release();

private:
    FileId file_;
    bool held_ = false;
};

// A writer waiting for the read-only mapping of `file` to go: while it
// lives, no read-only connection of this process opens to the file.
class WriterWait {
public:
    explicit WriterWait(FileId file);
    ~WriterWait();
    WriterWait(const WriterWait &) = delete;
    WriterWait &operator=(const WriterWait &) = delete;

    // Waits until no read-only connection of this process has the file
    // open, or until `deadline`; whether none has.
    bool untilNoReaders(std::chrono::steady_clock::time_point deadline);

private:
    FileId file_;
};

}  // namespace swsetting::registry
