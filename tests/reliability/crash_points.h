// The states a crash can leave a disk in, drawn from a recorded WriteLog
// as xfstests' generic/482 replays dm-log-writes: the disk up to any entry
// (after every flush and every single write), and subsets of the writes
// between two flushes (each single write left out, and random subsets),
// which the disk may have put down in any order. Which records a settings
// file may then hold follows from where the saves began and returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "write_log.h"

namespace swsetting::reliability {

// One save as the log saw it.
struct RecordedSave {
    std::size_t start = 0, end = 0;  // log entries before the call and at its return
    int oldVariant = 0, newVariant = 0;
    // The last flush before the call returned (the one that completed
    // it), or npos when there was none.
    std::size_t durable = npos;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

struct CrashPoint {
    enum class Kind : std::uint8_t { Flush, Write, WriteLeftOut, Subset };
    Kind kind = Kind::Write;
    std::size_t prefix = 0;          // entries [0, prefix) reached the disk
    std::vector<std::size_t> extra;  // and these writes after them, in order
};

const char *kindName(CrashPoint::Kind kind);
std::string describe(const CrashPoint &point);

// Marks the last flush before each save returned.
void findDurablePoints(const std::vector<test::LogEntry> &log, std::vector<RecordedSave> &saves);

// Splits every write into writes of at most `block` bytes, in order, as a
// disk that puts down whole blocks of a request but not always all of
// them; the marks `from`, `to` and the saves' move with their entries.
void splitWrites(std::vector<test::LogEntry> &log, std::size_t block, std::size_t &from,
                 std::size_t &to, std::vector<RecordedSave> &saves);

struct CrashPointBudget {
    // At most this many points besides the states right after a flush,
    // which are always kept; 0: no limit.
    std::size_t limit = 0;
    // Between two flushes with at most this many writes, every subset of
    // them; with more, this many random ones.
    std::size_t allSubsetsUpTo = 0;
    int randomSubsetsPerInterval = 2;
    std::uint32_t seed = 482;
};

// The crash points of the log's entries in [from, to), ordered by prefix.
std::vector<CrashPoint> crashPoints(const std::vector<test::LogEntry> &log, std::size_t from,
                                    std::size_t to, const CrashPointBudget &budget);

// The records the file may hold at `point`: the last save the disk had
// flushed to the end, or one begun before the point's last write.
std::set<int> allowedVariants(const CrashPoint &point, const std::vector<RecordedSave> &saves,
                              int startVariant);

}  // namespace swsetting::reliability
