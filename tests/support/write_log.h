// What a block device was sent, in order: every write (where, and its
// bytes) and every flush. A recording of a file system's traffic, as the
// kernel's dm-log-writes keeps one, from which the device can be rebuilt as
// a crash at any point would have left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace swsetting::test {

struct LogEntry {
    enum class Kind : std::uint8_t { Write, Flush };
    Kind kind = Kind::Write;
    std::uint64_t offset = 0;  // of a write
    std::string bytes;         // of a write
};

// Entries appended by one thread (the device's server) and read by others.
class WriteLog {
public:
    void write(std::uint64_t offset, const void *data, std::size_t size);
    void flush();
    // Entries so far: a mark to tell what happened before and after.
    std::size_t size() const;
    // A copy of the whole log.
    std::vector<LogEntry> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace swsetting::test
