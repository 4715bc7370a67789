// SQLite maps a database's log index ("-shm") once per process, and
// read-only when a read-only connection mapped it first (a read must not
// be the first to map it writable: that cuts and rebuilds the file). While
// such a mapping lives no connection of the process can write, and every
// new connection shares it. So a writer that meets it waits here for the
// read-only connections of its process to close, and read-only connections
// that open meanwhile wait for that writer: without the wait, readers that
// keep following one another would keep the mapping alive for good.
//
// A writer's own connection shares the mapping too while it lives, so a
// writer that waits also waits for the other writers' connections to close
// (they meet the same read-only mapping and close to wait as well): without
// that, two writers would keep the mapping alive for one another.
//
// The gate keeps a count per database file of the connections open (read-
// only ones and writers') and the writers waiting; it holds no connection
// and no snapshot, and nothing at all once no handle is open.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace swsetting::registry {

// A database file of the store, as the gate knows it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

// A connection's place at the gate, from its opening to its close.
class ReaderPass {
public:
    ReaderPass() = default;
    ReaderPass(ReaderPass &&other) noexcept
        : file_(other.file_), held_(other.held_), writer_(other.writer_) {
        other.held_ = false;
    }
    ReaderPass &operator=(ReaderPass &&other) noexcept;
    ~ReaderPass() { release(); }

    // A read-only connection enters for `file` once no writer of this
    // process waits for it, or at `deadline`.
    static ReaderPass enter(FileId file, std::chrono::steady_clock::time_point deadline);
    // A writer's connection enters at once.
    static ReaderPass enterWriter(FileId file);
    void release();

private:
    FileId file_;
    bool held_ = false;
    bool writer_ = false;
};

// A writer waiting for the read-only mapping of `file` to go: while it
// lives, no read-only connection of this process opens to the file.
class WriterWait {
public:
    explicit WriterWait(FileId file);
    ~WriterWait();
    WriterWait(const WriterWait &) = delete;
    WriterWait &operator=(const WriterWait &) = delete;

    // Waits until no other connection of this process has the file open
    // (this writer's own is closed), or until `deadline`; whether none has.
    bool untilNoReaders(std::chrono::steady_clock::time_point deadline);

private:
    FileId file_;
};

}  // namespace swsetting::registry
