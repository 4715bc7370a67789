// The user database under contention, as the agent's components use it:
// eight processes share one userdb.xml for a fixed time, each making three
// reads to one read-then-write. Printed: the share of calls that failed
// because another held the file (target at most 1%), and the median and
// 99th-percentile time of a read under that load.
//
//   userdb_contention_bench [--seconds=N]   (default 2)
#include <swsetting/swsetting.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 8;
// Read times kept per process, at most.
constexpr std::size_t kSamples = 200000;

// What the processes share: counts, and each process's read times.
struct Shared {
    // Each process adds only to the slot of its own index, and the parent sums the slots after the
    // children have ended.
    std::atomic<long> calls[kProcesses];
    std::atomic<long> failed[kProcesses];
    std::atomic<long> reads[kProcesses];
    // 32 bits of nanoseconds reach about 4.29 seconds, and work caps longer reads at that value.
    // The whole table takes 8 * 200000 * 4 = 6400000 bytes.
    std::uint32_t readNanoseconds[kProcesses][kSamples];
};

// The variant becomes part of each user name, so record(0) holds user-0-0 to user-0-3, and records
// of different variants differ in content.
Userdb record(int variant) {
    Userdb db{};
    std::strcpy(db.version, "1.0");
    db.maxUser = 16;
    db.numOfUser = 4;
    for (int i = 0; i < db.numOfUser; ++i) {
        std::snprintf(db.users[i].name, sizeof db.users[i].name, "user-%d-%d", variant, i);
        std::strcpy(db.users[i].password, "a password of some length");
        db.users[i].enabled = 1;
    }
    return db;
}

// Runs in a child process until the shared deadline. The clock is checked only between calls, so a
// call begun just before `end` still finishes and is counted.
void work(Shared &shared, int self, const std::string &path, Clock::time_point end) {
    for (long call = 0; Clock::now() < end; ++call) {
        std::int32_t status;
        // Calls 0, 1 and 2 of each four are timed reads, and call 3 reads and then writes. That
        // pair counts as one call, which fails if either half fails; its read is not timed, and
        // the write is skipped when the read fails.
        if (call % 4 == 3) {
            Userdb db{};
            status = readUserdb(&db, path.c_str());
            if (status == SWSETTING_OK) {
                const Userdb changed = record(static_cast<int>(call % 2));
                status = writeUserdb(&changed);
            }
        } else {
            Userdb db{};
            const auto began = Clock::now();
            status = readUserdb(&db, path.c_str());
            // The count goes on past kSamples, but times are stored only while the index fits the
            // array. Whoever reads the times must therefore cap the count, as main does.
            const long index = shared.reads[self]++;
            if (index < static_cast<long>(kSamples))
                shared.readNanoseconds[self][index] =
                    static_cast<std::uint32_t>(std::min<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began)
                            .count(),
                        0xffffffffLL));
        }
        ++shared.calls[self];
        if (status != SWSETTING_OK) ++shared.failed[self];
    }
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 2;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    const swsetting::bench::BenchFolder folder;
    ::setenv("SWSETTING_ADMIN_PASSWORD", "bench-admin", 1);
    Userdb db{};
    std::uint8_t created = 0;
    if (createUserdb(&db, &created) != SWSETTING_OK) return 1;
    // The file gets its contents before any process starts, so the first reads already find a
    // database with four users.
    const Userdb start = record(0);
    if (writeUserdb(&start) != SWSETTING_OK) return 1;
    const std::string path = folder.file("userdb.xml");

    // A shared anonymous mapping stays common to parent and children across fork; ordinary memory
    // would leave each child counting in a private copy.
    void *memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    // Built before the first fork, so all counters start at zero and no child's counts are wiped.
    Shared &shared = *new (memory) Shared();
    // One deadline is set before forking, so a process that starts later runs for less time
    // instead of outlasting the others.
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        // The child must not go on into the parent's loop or clean up for it: _exit ends it
        // without running destructors such as that of `folder`.
        if (child == 0) {
            work(shared, p, path, end);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);

    long calls = 0, failed = 0;
    std::vector<std::uint32_t> reads;
    for (int p = 0; p < kProcesses; ++p) {
        calls += shared.calls[p];
        failed += shared.failed[p];
        const long kept = std::min<long>(shared.reads[p], static_cast<long>(kSamples));
        reads.insert(reads.end(), shared.readNanoseconds[p], shared.readNanoseconds[p] + kept);
    }
    std::sort(reads.begin(), reads.end());
    // Picks from the sorted times by position and turns nanoseconds into microseconds. With 250
    // reads the median is entry 125 and the 99th percentile entry 247; the cap keeps the index
    // inside the list, and no reads give 0.
    const auto percentile = [&](double q) {
        return reads.empty()
                   ? 0.0
                   : reads[std::min(reads.size() - 1, static_cast<std::size_t>(q * reads.size()))] /
                         1000.0;
    };
    // A run without calls counts as 100% failed, so it cannot pass as met. With 3 failures in 400
    // calls the share is 0.75%, which is within the target.
    const double share = calls > 0 ? 100.0 * failed / calls : 100.0;
    char text[256], json[512];
    std::snprintf(text, sizeof text,
                  "%-30s %ld calls, %.2f%% failed (at most 1%%: %s); read median %.0f us, "
                  "99th percentile %.0f us",
                  "userdb, 8 processes", calls, share, share <= 1.0 ? "met" : "MISSED",
                  percentile(0.5), percentile(0.99));
    std::snprintf(json, sizeof json,
                  "{\"kind\":\"contention\",\"name\":\"userdb, 8 processes\",\"seconds\":%.1f,"
                  "\"calls\":%ld,\"failed\":%ld,\"failed_percent\":%.3f,\"target_percent\":1,"
                  "\"met\":%s,\"read_median_us\":%.1f,\"read_p99_us\":%.1f}",
                  seconds, calls, failed, share, share <= 1.0 ? "true" : "false", percentile(0.5),
                  percentile(0.99));
    swsetting::bench::reportRow(text, json);
    ::munmap(memory, sizeof(Shared));
    return 0;
}
