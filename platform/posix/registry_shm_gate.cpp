/*
 * Counts open connections and waiting writers per database file, under one mutex for the whole
 * process, and makes readers and writers wait on those counts. A pass adds to one count on entry
 * and takes it back on release; a WriterWait does the same over its lifetime. New readers hold
 * back while a writer waits, and that writer waits for both connection counts to reach zero. Both
 * waits are bounded by a deadline.
 */
#include "registry_shm_gate.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace swsetting::registry {

namespace {

struct Counts {
    int readers = 0;      // read-only connections open
    int connections = 0;  // writers' connections open
    int writers = 0;      // writers waiting for the mapping to go
};

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by device and inode, so different paths to one file share its counts. A missing entry
    // means all counts are zero.
    std::map<std::pair<dev_t, ino_t>, Counts> files;
};

// Made on first use and never destroyed: connections may close while the
// process exits.
Gate &gate() {
    static Gate *const instance = new Gate();
    return *instance;
}

std::pair<dev_t, ino_t> keyOf(FileId file) {
    return {file.device, file.inode};
}

// Forgets a file once nothing counts for it.
void forgetIfIdle(Gate &g, std::map<std::pair<dev_t, ino_t>, Counts>::iterator found) {
    if (found->second.readers == 0 && found->second.connections == 0 && found->second.writers == 0)
        g.files.erase(found);
}

}  // namespace

ReaderPass &ReaderPass::operator=(ReaderPass &&other) noexcept {
    if (this != &other) {
        // The place held so far is given back first, or its count would never drop; clearing
        // `other.held_` then keeps the taken place from being released twice.
        release();
        file_ = other.file_;
        held_ = other.held_;
        writer_ = other.writer_;
        other.held_ = false;
    }
    return *this;
}

ReaderPass ReaderPass::enter(FileId file, std::chrono::steady_clock::time_point deadline) {
    Gate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    // The result is ignored: at the deadline the reader is counted and let in even if a writer
    // still waits. The lookup is repeated on each wake because the entry may have been erased
    // meanwhile.
    g.changed.wait_until(lock, deadline, [&] {
        const auto found = g.files.find(keyOf(file));
        return found == g.files.end() || found->second.writers == 0;
    });
    ++g.files[keyOf(file)].readers;
    ReaderPass pass;
    pass.file_ = file;
    pass.held_ = true;
    return pass;
}

ReaderPass ReaderPass::enterWriter(FileId file) {
    Gate &g = gate();
    const std::lock_guard<std::mutex> lock(g.mutex);
    ++g.files[keyOf(file)].connections;
    ReaderPass pass;
    pass.file_ = file;
    pass.held_ = true;
    pass.writer_ = true;
    return pass;
}

void ReaderPass::release() {
    if (!held_) return;
    // Cleared first, so the destructor after an explicit release does not count down again.
    held_ = false;
    Gate &g = gate();
    {
        const std::lock_guard<std::mutex> lock(g.mutex);
        const auto found = g.files.find(keyOf(file_));
        if (found == g.files.end()) return;
        --(writer_ ? found->second.connections : found->second.readers);
        forgetIfIdle(g, found);
    }
    // All are woken, since readers and writers of every file share this one condition variable and
    // a single wake could reach a waiter whose condition still fails.
    g.changed.notify_all();
}

WriterWait::WriterWait(FileId file) : file_(file) {
    Gate &g = gate();
    const std::lock_guard<std::mutex> lock(g.mutex);
    // A count, not a flag: with two writers waiting, the first to leave takes it from 2 to 1 and
    // new readers still wait.
    ++g.files[keyOf(file)].writers;
}

WriterWait::~WriterWait() {
    Gate &g = gate();
    {
        const std::lock_guard<std::mutex> lock(g.mutex);
        const auto found = g.files.find(keyOf(file_));
        if (found == g.files.end()) return;
        --found->second.writers;
        forgetIfIdle(g, found);
    }
    g.changed.notify_all();
}

// The caller's own pass must be released first: it counts in `connections` and would hold the wait
// until the deadline.
bool WriterWait::untilNoReaders(std::chrono::steady_clock::time_point deadline) {
    Gate &g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    return g.changed.wait_until(lock, deadline, [&] {
        const auto found = g.files.find(keyOf(file_));
        return found == g.files.end() ||
               (found->second.readers == 0 && found->second.connections == 0);
    });
}

}  // namespace swsetting::registry
