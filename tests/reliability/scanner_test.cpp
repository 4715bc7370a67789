// Indexers, virus scanners and backups on Windows: another process opens a
// settings file with read and write sharing but not delete sharing, for a
// random 50 to 500 ms, again and again. A replace cannot get past such an
// open, nor can the user database's open without sharing; both wait for it
// (up to SWSETTING_HELD_FILE_WAIT_MS). So every call succeeds within that
// wait, and every file holds what was last written to it: no save is lost
// and none puts a document made from a superseded file in place.
#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "reliability_fixture.h"

namespace swsetting::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Opens the file as a scanner does, holds it for a random 50 to 500 ms,
// lets it go for a random moment, and again, until it goes.
class Scanner {
public:
    explicit Scanner(const std::string &path) {
        thread_ = std::thread([this, path] {
            std::minstd_rand random(std::random_device{}());
            std::uniform_int_distribution<int> hold(50, 500), gap(10, 100), retry(10, 30);
            while (!done_) {
                const HANDLE file =
                    CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    // Held without sharing, or being replaced: it looks again soon.
                    std::this_thread::sleep_for(milliseconds(retry(random)));
                    continue;
                }
                ++holds_;
                std::this_thread::sleep_for(milliseconds(hold(random)));
                CloseHandle(file);
                std::this_thread::sleep_for(milliseconds(gap(random)));
            }
        });
    }
    ~Scanner() {
        done_ = true;
        thread_.join();
    }
    int holds() const { return holds_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> holds_{0};
    std::thread thread_;
};

constexpr milliseconds kWait{SWSETTING_HELD_FILE_WAIT_MS};
constexpr auto kRunFor = std::chrono::seconds(2);

using ScannerTest = ReliabilityTest;

TEST_P(ScannerTest, EveryCallSucceedsWithinTheWaitAndTheFileHoldsTheLastWrite) {
    startWithFirstRecord();
    int calls = 0;
    int holds = 0;
    {
        const Scanner scanner(path());
        const auto end = Clock::now() + kRunFor;
        for (int variant = 1; Clock::now() < end; variant = 1 - variant) {
            const auto began = Clock::now();
            ASSERT_EQ(family().write(variant), 0) << "write " << calls;
            std::string record;
            ASSERT_EQ(family().read(record), 0) << "read " << calls;
            EXPECT_LT(Clock::now() - began, 2 * kWait) << "call " << calls;
            ASSERT_EQ(family().heldVariant(path()), variant) << "after write " << calls;
            ++calls;
        }
        holds = scanner.holds();
    }
    EXPECT_GT(holds, 0) << "the scanner never held the file";
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
    RecordProperty("rounds", calls);
    RecordProperty("scanner_holds", holds);
}

INSTANTIATE_TEST_SUITE_P(Families, ScannerTest, ::testing::ValuesIn(families()), familyName);

// Two writers of the user database, each adding accounts of its own while
// the scanner holds the file on and off. writeUserdb stores the accounts of
// the record it is given, so each writer reads, adds and writes in turn
// with the other (as the agent's components do through their own lock):
// every call succeeds, and every account either added is there at the end.
TEST(ScannerUserDatabaseTest, TwoWritersAddingAccountsLoseNone) {
    test::SettingsFolder folder;
    test::ScopedEnvironment admin("SWSETTING_ADMIN_PASSWORD", std::string("scanner-admin"));
    Userdb db{};
    std::uint8_t created = 0;
    ASSERT_EQ(createUserdb(&db, &created), SWSETTING_OK);
    const std::string path = folder.file("userdb.xml");
    std::mutex turn;
    std::atomic<int> failed{0};
    constexpr int kAccountsEach = 6;
    {
        const Scanner scanner(path);
        std::vector<std::thread> writers;
        for (const char *who : {"alice", "bob"})
            writers.emplace_back([&, who] {
                std::minstd_rand random(std::random_device{}());
                std::uniform_int_distribution<int> pause(50, 250);
                for (int i = 0; i < kAccountsEach; ++i) {
                    // Spread over the scanner's holds.
                    std::this_thread::sleep_for(milliseconds(pause(random)));
                    std::lock_guard lock(turn);
                    Userdb current{};
                    if (readUserdb(&current, path.c_str()) != SWSETTING_OK ||
                        current.numOfUser >= 16) {
                        ++failed;
                        return;
                    }
                    UserdbUser &user = current.users[current.numOfUser++];
                    std::snprintf(user.name, sizeof user.name, "%s-%d", who, i);
                    user.enabled = 1;
                    if (writeUserdb(&current) != SWSETTING_OK) ++failed;
                }
            });
        for (std::thread &writer : writers) writer.join();
        EXPECT_GT(scanner.holds(), 0) << "the scanner never held the file";
    }
    EXPECT_EQ(failed, 0);
    Userdb last{};
    ASSERT_EQ(readUserdb(&last, path.c_str()), SWSETTING_OK);
    EXPECT_EQ(last.numOfUser, 1 + 2 * kAccountsEach);
    for (const char *who : {"alice", "bob"})
        for (int i = 0; i < kAccountsEach; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s-%d", who, i);
            bool found = false;
            for (int u = 0; u < last.numOfUser; ++u)
                found = found || std::strcmp(last.users[u].name, name) == 0;
            EXPECT_TRUE(found) << name;
        }
}

}  // namespace
}  // namespace swsetting::reliability
#endif
