/*
 * Keeps the entries in a vector behind one mutex, which every method takes, so that one thread can
 * append while others count or copy. Data is copied both on the way in and out, so neither side
 * depends on the other's buffers.
 */
#include "write_log.h"

namespace swsetting::test {

void WriteLog::write(std::uint64_t offset, const void *data, std::size_t size) {
    std::lock_guard lock(mutex_);
    entries_.push_back(
        {LogEntry::Kind::Write, offset, std::string(static_cast<const char *>(data), size)});
}

void WriteLog::flush() {
    std::lock_guard lock(mutex_);
    entries_.push_back({LogEntry::Kind::Flush, 0, {}});
}

std::size_t WriteLog::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<LogEntry> WriteLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace swsetting::test
