// Writers killed at random moments of their saves: after every kill the
// file parses and holds the old or the new record, whole, and what the dead
// writer left behind is gone after the next save.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "reliability_fixture.h"

namespace swsetting::reliability {
namespace {

constexpr int kKills = 200;

using CrashTest = ReliabilityTest;

TEST_P(CrashTest, AKilledWriterLeavesTheOldOrTheNewRecord) {
    startWithFirstRecord();
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int> pause(0, 4000);  // microseconds
    int bad = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves without end, alternating the two records.
            for (int i = 1;; ++i) family().write(i % 2);
        }
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        if (family().heldVariant(path()) < 0) ++bad;
        // The next save removes the dead writer's temporary file.
        ASSERT_EQ(family().write(kill % 2), 0);
        ASSERT_EQ(strayFiles(), std::vector<std::string>{}) << "after kill " << kill;
    }
    EXPECT_EQ(bad, 0) << "kills that left a file holding neither record, of " << kKills;
}

INSTANTIATE_TEST_SUITE_P(Families, CrashTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
