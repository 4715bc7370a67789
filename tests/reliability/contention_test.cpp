// The user database under contention: several processes (threads on
// Windows) read and write one file while another holds it for moments well
// within the wait for a held file, and none of their calls fails; a file
// held past that wait gives SWSETTING_E_PARSE once the wait is over.
// Invariant 8 of os/file_system.h holds throughout: the file always parses.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "reliability_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kHeldFileWaitInTest{SWSETTING_HELD_FILE_WAIT_MS};
// Workers at once: processes on Linux; threads under Wine, which runs them
// on fewer cores than a Windows machine would.
#if defined(_WIN32)
constexpr int kWorkers = 4;
#else
constexpr int kWorkers = 6;
#endif

const Family &users() {
    for (const Family &family : families())
        if (std::strcmp(family.name, "users") == 0) return family;
    return families().front();
}

// Holds the file as another exclusive opener would, for `hold`, once it
// could take it.
void holdFile(const std::string &path, milliseconds hold) {
#if defined(_WIN32)
    HANDLE file = INVALID_HANDLE_VALUE;
    while ((file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE)
        std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(hold);
    CloseHandle(file);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    std::this_thread::sleep_for(hold);
    ::close(fd);
#endif
}

// Runs `body` in `count` workers at once, in processes where the system
// has them cheaply; the number of workers whose body failed.
int inWorkers(int count, const std::function<bool()> &body) {
#if defined(_WIN32)
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i)
        workers.emplace_back([&] {
            if (!body()) ++failed;
        });
    for (std::thread &worker : workers) worker.join();
    return failed;
#else
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(body() ? 0 : 1);
        children.push_back(child);
    }
    int failed = 0;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
#endif
}

class UserDatabaseContentionTest : public ::testing::Test {
protected:
    test::SettingsFolder folder;
    test::ScopedEnvironment admin{"SWSETTING_ADMIN_PASSWORD", std::string("contention-admin")};
    std::string path() const { return folder.file(users().fileName); }
};

// Another opener that holds the file for moments of `hold`, again and
// again, until it goes: a process of its own on POSIX, so that no worker
// forked meanwhile inherits its lock, a thread on Windows.
class Holder {
public:
    Holder(const std::string &path, milliseconds hold) {
        const auto cycle = [path, hold](const std::function<bool()> &going) {
            while (going()) {
                holdFile(path, hold);
                std::this_thread::sleep_for(milliseconds(20));
            }
        };
#if defined(_WIN32)
        thread_ = std::thread([this, cycle] { cycle([this] { return !done_.load(); }); });
#else
        child_ = ::fork();
        if (child_ == 0) {
            cycle([] { return true; });
            ::_exit(0);
        }
#endif
    }
    ~Holder() {
#if defined(_WIN32)
        done_ = true;
        thread_.join();
#else
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
#endif
    }

private:
#if defined(_WIN32)
    std::atomic<bool> done_{false};
    std::thread thread_;
#else
    pid_t child_ = -1;
#endif
};

TEST_F(UserDatabaseContentionTest, NoCallFailsWhileTheHolderLetsGoWithinTheWait) {
    users().prepare();
    ASSERT_EQ(users().write(0), 0);
    std::optional<Holder> holder(std::in_place, path(), milliseconds(300));
    // Three reads to one read-then-write, as the agent's components call.
    const int failed = inWorkers(kWorkers, [&] {
        const auto end = Clock::now() + std::chrono::seconds(2);
        for (int call = 0; Clock::now() < end; ++call) {
            std::string record;
            const auto began = Clock::now();
            const std::int32_t status =
                call % 4 == 3 ? users().write(call % 8 == 7 ? 1 : 0) : users().read(record);
            if (status != SWSETTING_OK) {
                std::fprintf(
                    stderr, "call %d (%s) gave 0x%x after %lld ms\n", call,
                    call % 4 == 3 ? "write" : "read", static_cast<unsigned>(status),
                    static_cast<long long>(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - began).count()));
                return false;
            }
        }
        return true;
    });
    holder.reset();
    EXPECT_EQ(failed, 0) << "workers with a call that failed";
    EXPECT_NE(users().heldVariant(path()), -1);
}

TEST_F(UserDatabaseContentionTest, AFileHeldPastTheWaitGivesTheParseStatusAfterTheWait) {
    users().prepare();
    ASSERT_EQ(users().write(0), 0);
    std::atomic<bool> holding{false};
    std::thread holder([&] {
#if defined(_WIN32)
        const HANDLE file = CreateFileA(path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        holding = true;
        std::this_thread::sleep_for(kHeldFileWaitInTest + std::chrono::seconds(2));
        CloseHandle(file);
#else
        const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd, LOCK_EX);
        holding = true;
        std::this_thread::sleep_for(kHeldFileWaitInTest + std::chrono::seconds(2));
        ::close(fd);
#endif
    });
    while (!holding) std::this_thread::sleep_for(milliseconds(1));
    const auto start = Clock::now();
    std::string record;
    EXPECT_EQ(users().read(record), SWSETTING_E_PARSE);
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    holder.join();
    // About the wait: not given up early, and not waiting on without end.
    EXPECT_GE(waited, kHeldFileWaitInTest - milliseconds(50));
    EXPECT_LT(waited, kHeldFileWaitInTest + std::chrono::seconds(2));
    EXPECT_EQ(users().read(record), SWSETTING_OK);
}

}  // namespace
}  // namespace swsetting::reliability
