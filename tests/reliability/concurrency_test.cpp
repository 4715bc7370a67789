// Many threads, and on Linux several processes, reading and writing one
// family's file at once, for a fixed number of rounds: every call returns a
// status the family documents, and at the end the file parses and holds one
// of the records written: invariants 1 and 8 of os/file_system.h.
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "reliability_fixture.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "os/registry_key.h"
#endif

namespace swsetting::reliability {
namespace {

constexpr int kThreads = 8;
constexpr int kProcesses = 4;
constexpr int kRounds = 40;

// What a call may answer while others replace the file or hold it: success,
// a save refused for a moment (Windows), a file held by another exclusive
// open (the user database).
bool documented(std::int32_t status) {
    return status == 0 || status == SWSETTING_E_SAVE || status == SWSETTING_E_PARSE;
}

// Mixed calls of one worker: writes of both records and reads between them.
// Returns how many calls answered something undocumented.
int work(const Family &family, int worker) {
    int undocumented = 0;
    std::string record;
    for (int round = 0; round < kRounds; ++round) {
        const std::int32_t status =
            (round + worker) % 3 == 0 ? family.write((round + worker) % 2) : family.read(record);
        if (!documented(status)) ++undocumented;
    }
    return undocumented;
}

using ConcurrencyTest = ReliabilityTest;

TEST_P(ConcurrencyTest, ThreadsReadingAndWritingAtOnce) {
    startWithFirstRecord();
    std::atomic<int> undocumented{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { undocumented += work(family(), t); });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(undocumented.load(), 0);
    EXPECT_GE(family().heldVariant(path()), 0);
}

#if !defined(_WIN32)
TEST_P(ConcurrencyTest, ProcessesReadingAndWritingAtOnce) {
    startWithFirstRecord();
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(work(family(), p) == 0 ? 0 : 1);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a worker saw an undocumented status";
    }
    EXPECT_GE(family().heldVariant(path()), 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Families, ConcurrencyTest, ::testing::ValuesIn(families()), familyName);

#if !defined(_WIN32)
// The daemon list in the registry store of the test's own: readers and
// start-type writers at once, in threads and in processes. Every read
// finds both daemons, every write succeeds, and the last value written is
// one of those written.
class DaemonRegistryConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY swmgt = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSwmgt, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &swmgt, nullptr),
                  ERROR_SUCCESS);
        for (const char *name : {"first", "second"}) {
            HKEY daemon = nullptr;
            ASSERT_EQ(RegCreateKeyExA(swmgt, name, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                      nullptr, &daemon, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(daemon, "Name", 0, REG_SZ, reinterpret_cast<const BYTE *>(name),
                           static_cast<DWORD>(std::strlen(name) + 1));
            RegCloseKey(daemon);
        }
        RegCloseKey(swmgt);
    }

    static int work(int worker) {
        int bad = 0;
        for (int round = 0; round < kRounds; ++round) {
            if ((round + worker) % 2 == 0) {
                const std::int32_t status =
                    writeSwmgtDaemonStarttype(nullptr, "first", 1 + (round % 2));
                if (status != SWSETTING_OK) {
                    std::fprintf(stderr, "worker %d round %d: write gave 0x%x\n", worker, round,
                                 static_cast<unsigned>(status));
                    ++bad;
                }
            } else {
                SwmgtSetting s{};
                const std::int32_t status = readSwmgt(nullptr, &s);
                if (status != SWSETTING_OK || s.DaemonCount != 2) {
                    std::fprintf(stderr, "worker %d round %d: read gave 0x%x with %d daemons\n",
                                 worker, round, static_cast<unsigned>(status), s.DaemonCount);
                    ++bad;
                }
            }
        }
        return bad;
    }

    static constexpr const char *kSwmgt = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
    test::ScratchFolder folder;
    test::ScopedEnvironment store{"SWSETTING_REGISTRY", folder.file("registry.db")};
};

TEST_F(DaemonRegistryConcurrencyTest, ThreadsAndProcessesReadAndWriteAtOnce) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(work(100 + p) == 0 ? 0 : 1);
        children.push_back(child);
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { bad += work(t); });
    for (std::thread &thread : threads) thread.join();
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(bad.load(), 0);
    SwmgtSetting s{};
    ASSERT_EQ(readSwmgt(nullptr, &s), SWSETTING_OK);
    ASSERT_EQ(s.DaemonCount, 2);
    EXPECT_TRUE(s.Daemons[0].StartupType == 1 || s.Daemons[0].StartupType == 2);
}

// Threads of the process read without a pause while one writes: the reads
// keep following one another, and every write still gets its turn.
TEST_F(DaemonRegistryConcurrencyTest, ReadersWithoutPauseLetAWriterOfTheirProcessIn) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2 * kThreads; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                SwmgtSetting s{};
                if (readSwmgt(nullptr, &s) != SWSETTING_OK || s.DaemonCount != 2) ++bad;
            }
        });
    int refused = 0;
    for (int round = 0; round < kRounds; ++round)
        if (writeSwmgtDaemonStarttype(nullptr, "first", 1 + (round % 2)) != SWSETTING_OK) ++refused;
    stop = true;
    for (std::thread &reader : readers) reader.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(bad.load(), 0);
}
#endif

}  // namespace
}  // namespace swsetting::reliability
