// Crash points on real file systems: each family's four saves recorded
// below ext4 (data=ordered and data=writeback), xfs and btrfs, every write
// and flush their disk was sent, then the disk rebuilt as a crash at each
// point could have left it and checked (crash_replay.h). A quick run keeps
// a fixed number of points per recording besides the states right after
// each flush; SWSETTING_CRASH_EXHAUSTIVE=1 replays them all.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "crash_replay.h"
#include "families.h"
#include "real_file_systems.h"
#include "save_recording.h"
#include "test_support.h"
#include "unavailable.h"

namespace swsetting::reliability {
namespace {

bool exhaustive() {
    const char *value = std::getenv("SWSETTING_CRASH_EXHAUSTIVE");
    return value != nullptr && std::string(value) == "1";
}

// The exhaustive run replays writes block by block: a crash may leave any
// of a request's blocks on the disk.
constexpr std::size_t kBlock = 4096;

CrashPointBudget budget() {
    CrashPointBudget b;
    if (exhaustive()) {
        b.limit = 0;
        b.allSubsetsUpTo = 10;
        b.randomSubsetsPerInterval = 256;
    } else {
        b.limit = 64;
        b.randomSubsetsPerInterval = 2;
    }
    return b;
}

// A few workers, whatever the machine: each holds a loop device and an
// image, and the other tests of a run need the rest.
// Half the cores this process may run on, as a CI runner's affinity or a
// container's limit gives them.
int workers() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&cpus));
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

std::string summary(const SaveRecording &r, const ReplaySummary &s, double seconds) {
    std::string text = std::string(r.fs->name) + " " + r.family->name +
                       (r.mode == SaveMode::Atomic ? " atomic" : " in place") + ": " +
                       std::to_string(r.to - r.from) + " log entries, " + std::to_string(s.points) +
                       " crash points (";
    for (std::size_t k = 0; k < s.byKind.size(); ++k)
        text += (k ? ", " : "") + std::to_string(s.byKind[k]) + " " +
                kindName(static_cast<CrashPoint::Kind>(k));
    text += "), " + std::to_string(s.failed) + " failed";
    if (r.mode == SaveMode::InPlace)
        text += " (" + std::to_string(s.partialRecords) + " partial records with status 0)";
    char took[32];
    std::snprintf(took, sizeof took, ", %.1f s", seconds);
    return text + took;
}

// The first failures, and where the saves were in the log.
std::string failures(const SaveRecording &r, const ReplaySummary &s) {
    if (s.failures.empty()) return {};
    std::string text = "\n  saves (entries from, to, last flush):";
    for (const RecordedSave &save : r.saves)
        text += " [" + std::to_string(save.start) + ", " + std::to_string(save.end) + ", " +
                (save.durable == RecordedSave::npos ? std::string("none")
                                                    : std::to_string(save.durable)) +
                "]";
    for (const std::string &f : s.failures) text += "\n  " + f;
    return text;
}

struct CrashRun {
    SaveRecording recording;
    ReplaySummary replayed;
    std::string said;
};

// Records and replays one family's saves; false, with the reason in
// `why`, when this machine cannot.
bool recordAndReplay(const RealFileSystem &fs, const Family &family, SaveMode mode, LeftOut leftOut,
                     CrashRun &run, std::string &why) {
    const auto began = std::chrono::steady_clock::now();
    test::ScopedEnvironment key("SWSETTING_MAIL_PASSWORD_KEY", std::string("crash-key"));
    test::ScopedEnvironment admin("SWSETTING_ADMIN_PASSWORD", std::string("crash-admin"));
    try {
        recordSaves(fs, family, mode, leftOut, run.recording);
    } catch (const test::Unavailable &e) {
        why = e.what();
        return false;
    }
    if (exhaustive())
        splitWrites(run.recording.log, kBlock, run.recording.from, run.recording.to,
                    run.recording.saves);
    const std::vector<CrashPoint> points =
        crashPoints(run.recording.log, run.recording.from, run.recording.to, budget());
    run.replayed = replay(run.recording, points, workers());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    run.said = summary(run.recording, run.replayed, seconds);
    return true;
}

using Case = std::tuple<RealFileSystem, Family>;

class RealFileSystemCrashTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string why;
        if (!canRecord(fs(), why)) GTEST_SKIP() << why;
    }
    const RealFileSystem &fs() const { return std::get<0>(GetParam()); }
    const Family &family() const { return std::get<1>(GetParam()); }

    // Every save's call saw a flush of the disk: the loop driver's flushes
    // do arrive in the log.
    static void expectFlushesSeen(const SaveRecording &r) {
        for (const RecordedSave &save : r.saves)
            EXPECT_NE(save.durable, RecordedSave::npos) << "a save sent no flush to the disk";
    }
};

TEST_P(RealFileSystemCrashTest, AtomicSavesLeaveTheOldOrTheNewRecord) {
    CrashRun run;
    std::string why;
    if (!recordAndReplay(fs(), family(), SaveMode::Atomic, LeftOut::Nothing, run, why))
        GTEST_SKIP() << why;
    std::printf("%s\n", run.said.c_str());
    expectFlushesSeen(run.recording);
    EXPECT_GT(run.replayed.points, 0u);
    EXPECT_EQ(run.replayed.failed, 0u) << run.said << failures(run.recording, run.replayed);
}

TEST_P(RealFileSystemCrashTest, InPlaceSavesNeverGiveAPartialRecord) {
    CrashRun run;
    std::string why;
    if (!recordAndReplay(fs(), family(), SaveMode::InPlace, LeftOut::Nothing, run, why))
        GTEST_SKIP() << why;
    std::printf("%s%s\n", run.said.c_str(), failures(run.recording, run.replayed).c_str());
    expectFlushesSeen(run.recording);
    EXPECT_GT(run.replayed.points, 0u);
    EXPECT_EQ(run.replayed.failed, 0u) << run.said << failures(run.recording, run.replayed);
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(All, RealFileSystemCrashTest,
                         ::testing::Combine(::testing::ValuesIn(realFileSystems()),
                                            ::testing::ValuesIn(families())),
                         caseName);

// The check catches a save that leaves out a flush: the temporary file's
// (a rename that can reach the disk before the bytes it names) or the
// folder's (a save that returned but whose rename a crash forgets).
using FlushCase = std::tuple<RealFileSystem, LeftOut>;

class LeftOutFlushTest : public ::testing::TestWithParam<FlushCase> {
protected:
    void SetUp() override {
        std::string why;
        if (!canRecord(std::get<0>(GetParam()), why)) GTEST_SKIP() << why;
    }
};

TEST_P(LeftOutFlushTest, IsCaught) {
    const auto &[fs, leftOut] = GetParam();
    std::size_t failed = 0, points = 0;
    std::string said;
    for (const Family &family : families()) {
        CrashRun run;
        std::string why;
        if (!recordAndReplay(fs, family, SaveMode::Atomic, leftOut, run, why)) GTEST_SKIP() << why;
        std::printf("%s left out: %s%s\n", leftOutName(leftOut), run.said.c_str(),
                    failures(run.recording, run.replayed).c_str());
        failed += run.replayed.failed;
        points += run.replayed.points;
        said += "\n" + run.said;
    }
    EXPECT_GT(failed, 0u) << "nothing caught with " << leftOutName(leftOut) << " left out of "
                          << points << " crash points:" << said;
}

std::string flushCaseName(const ::testing::TestParamInfo<FlushCase> &info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == LeftOut::TemporaryFileFlush ? "_TemporaryFileFlush"
                                                                   : "_FolderFlush");
}

INSTANTIATE_TEST_SUITE_P(All, LeftOutFlushTest,
                         ::testing::Combine(::testing::ValuesIn(realFileSystems()),
                                            ::testing::Values(LeftOut::TemporaryFileFlush,
                                                              LeftOut::FolderFlush)),
                         flushCaseName);

}  // namespace
}  // namespace swsetting::reliability
