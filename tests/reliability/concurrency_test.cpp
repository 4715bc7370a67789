// Many threads, and on Linux several processes, reading and writing one
// family's file at once, for a fixed number of rounds: every call returns a
// status the family documents, and at the end the file parses and holds one
// of the records written.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "reliability_fixture.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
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

}  // namespace
}  // namespace swsetting::reliability
