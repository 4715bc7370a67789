/*
 * Turns a recorded log of writes and flushes into the disk states a crash could leave, and works
 * out which records a file may hold in each. A point refers to log entries by index, so
 * splitWrites, which renumbers them, has to run before crashPoints. allowedVariants depends on the
 * durable marks that findDurablePoints sets; splitWrites sets them again after renumbering. The
 * random choices come from one seeded generator, so the same log and budget give the same points
 * on the same standard library.
 */
#include "crash_points.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace swsetting::reliability {

using test::LogEntry;

const char *kindName(CrashPoint::Kind kind) {
    switch (kind) {
        case CrashPoint::Kind::Flush:
            return "after a flush";
        case CrashPoint::Kind::Write:
            return "after a write";
        case CrashPoint::Kind::WriteLeftOut:
            return "one write left out";
        case CrashPoint::Kind::Subset:
            return "random subset";
    }
    return "?";
}

std::string describe(const CrashPoint &point) {
    std::ostringstream text;
    text << kindName(point.kind) << ", entries [0, " << point.prefix << ")";
    if (!point.extra.empty()) {
        text << " and";
        for (const std::size_t e : point.extra) text << ' ' << e;
    }
    return text.str();
}

// Old marks are cleared first, and each later flush in [start, end) overwrites an earlier one, so
// the last remains. A save without a flush keeps npos, which ends the count of durable saves in
// allowedVariants.
void findDurablePoints(const std::vector<LogEntry> &log, std::vector<RecordedSave> &saves) {
    for (RecordedSave &save : saves) {
        save.durable = RecordedSave::npos;
        for (std::size_t i = save.start; i < save.end && i < log.size(); ++i)
            if (log[i].kind == LogEntry::Kind::Flush) save.durable = i;
    }
}

// The block size must be above 0, as the loop over a long write advances by it. With block 4096, a
// log of one 8192-byte write and a flush becomes two writes and a flush, moved is {0, 2, 3}, and a
// save over [0, 2) becomes [0, 3).
void splitWrites(std::vector<LogEntry> &log, std::size_t block, std::size_t &from, std::size_t &to,
                 std::vector<RecordedSave> &saves) {
    std::vector<LogEntry> split;
    std::vector<std::size_t> moved;  // where each entry's first piece went
    for (const LogEntry &entry : log) {
        moved.push_back(split.size());
        if (entry.kind != LogEntry::Kind::Write || entry.bytes.size() <= block) {
            split.push_back(entry);
            continue;
        }
        for (std::size_t at = 0; at < entry.bytes.size(); at += block)
            split.push_back(
                {LogEntry::Kind::Write, entry.offset + at, entry.bytes.substr(at, block)});
    }
    // One more element than there are entries: `to` and a save's end are exclusive and may equal
    // the old log size.
    moved.push_back(split.size());
    log = std::move(split);
    from = moved[from];
    to = moved[to];
    for (RecordedSave &save : saves) {
        save.start = moved[save.start];
        save.end = moved[save.end];
    }
    findDurablePoints(log, saves);
}

std::vector<CrashPoint> crashPoints(const std::vector<LogEntry> &log, std::size_t from,
                                    std::size_t to, const CrashPointBudget &budget) {
    std::vector<CrashPoint> kept, others;
    // Up to every entry: the state right after it.
    for (std::size_t k = from; k <= to; ++k) {
        // Prefix k ends with entry k - 1, so that entry decides the kind. The starting state k ==
        // from goes to the kept points even when no flush precedes it.
        const bool afterFlush = k > 0 && log[k - 1].kind == LogEntry::Kind::Flush;
        (afterFlush || k == from ? kept : others)
            .push_back({afterFlush ? CrashPoint::Kind::Flush : CrashPoint::Kind::Write, k, {}});
    }
    // Between two flushes the disk may have put the writes down in any
    // order and lost any of them.
    std::mt19937 random(budget.seed);
    // Each round takes one interval [begin, end) free of flushes. Its points use begin as their
    // prefix, so everything up to and including the flush before it is on the disk.
    std::size_t begin = from;
    while (begin < to) {
        std::size_t end = begin;
        while (end < to && log[end].kind != LogEntry::Kind::Flush) ++end;
        std::vector<std::size_t> writes;
        for (std::size_t i = begin; i < end; ++i) writes.push_back(i);
        // A single write is either there or not, and both states are prefixes already.
        if (writes.size() >= 2) {
            // Leaving out the last is the prefix before it, listed already.
            for (std::size_t drop = 0; drop + 1 < writes.size(); ++drop) {
                CrashPoint point{CrashPoint::Kind::WriteLeftOut, begin, {}};
                for (std::size_t i = 0; i < writes.size(); ++i)
                    if (i != drop) point.extra.push_back(writes[i]);
                others.push_back(std::move(point));
            }
            // A subset is a listed state already when it is empty, full,
            // a prefix or all but one.
            auto add = [&](std::vector<std::size_t> extra) {
                // The indexes ascend, so a span equal to the size means no gap. With five writes
                // from begin 10, {10, 11} gives 11 - 10 + 1 = 2 and is the prefix of 12, while
                // {10, 12} gives 3 against a size of 2 and is new. The empty test must come before
                // front() and back().
                const bool listed =
                    extra.size() + 1 >= writes.size() || extra.empty() ||
                    (extra.front() == begin && extra.back() - begin + 1 == extra.size());
                if (!listed) others.push_back({CrashPoint::Kind::Subset, begin, std::move(extra)});
            };
            if (writes.size() <= budget.allSubsetsUpTo) {
                // The bounds leave out the empty and the full set. Four writes give masks 1 to 14,
                // of which add keeps 8. The shift needs fewer than 32 writes, so allSubsetsUpTo
                // must stay below 32.
                for (std::uint32_t mask = 1; mask + 1 < (1u << writes.size()); ++mask) {
                    std::vector<std::size_t> extra;
                    for (std::size_t i = 0; i < writes.size(); ++i)
                        if (mask & (1u << i)) extra.push_back(writes[i]);
                    add(std::move(extra));
                }
            } else {
                // Two writes have no subset that is not listed already. Draws that add turns down
                // are not repeated, so an interval may yield fewer points than the budget names.
                for (int n = 0; n < budget.randomSubsetsPerInterval && writes.size() >= 3; ++n) {
                    std::vector<std::size_t> extra;
                    for (const std::size_t w : writes)
                        if (random() & 1) extra.push_back(w);
                    add(std::move(extra));
                }
            }
        }
        begin = end + 1;
    }
    // The limit counts only the other points, so the result may be larger than it.
    if (budget.limit != 0 && others.size() > budget.limit) {
        std::vector<CrashPoint> sampled;
        std::sample(others.begin(), others.end(), std::back_inserter(sampled), budget.limit,
                    random);
        others = std::move(sampled);
    }
    kept.insert(kept.end(), std::make_move_iterator(others.begin()),
                std::make_move_iterator(others.end()));
    // The replay moves one image forward through the log and cannot go back, so prefixes must not
    // decrease. Stability puts a kept point before the others of the same prefix.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CrashPoint &a, const CrashPoint &b) { return a.prefix < b.prefix; });
    return kept;
}

std::set<int> allowedVariants(const CrashPoint &point, const std::vector<RecordedSave> &saves,
                              int startVariant) {
    // One past the last entry that reached the disk, extra writes included.
    const std::size_t last = point.extra.empty() ? point.prefix : point.extra.back() + 1;
    std::size_t durable = 0;
    while (durable < saves.size() && saves[durable].durable != RecordedSave::npos &&
           saves[durable].durable < point.prefix)
        ++durable;
    // Say record 0 is there at first, save A covers [0, 3) with its flush at 2 and writes record
    // 1, and save B starts at 3 and writes record 0. At prefix 3 only record 1 is allowed; with
    // extra write 4, last is 5, B has begun, and record 0 is allowed too.
    std::set<int> allowed{durable == 0 ? startVariant : saves[durable - 1].newVariant};
    for (std::size_t j = durable; j < saves.size(); ++j)
        if (saves[j].start < last) allowed.insert(saves[j].newVariant);
    return allowed;
}

}  // namespace swsetting::reliability
