// Writers killed at random moments of their saves: after every kill the
// file parses and holds the old or the new record, whole, and what the dead
// writer left behind is gone after the next save. On Linux the writer is a
// forked child killed with SIGKILL; on Windows it is this program started
// again as a worker and ended with TerminateProcess. Invariants 1 and 5 of
// os/file_system.h.
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "reliability_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::reliability {
namespace {

// Saves without end, alternating the two records.
[[noreturn]] void saveForever(const Family &family) {
    for (int i = 1;; ++i) family.write(i % 2);
}

#if defined(_WIN32)
constexpr int kKills = 15;  // each costs a process start under Wine
constexpr const char *kWorkerVariable = "SWSETTING_CRASH_WORKER";

// Started with the variable naming a family, this program is a worker: it
// saves from before main until it is ended.
const bool startedAsWorker = [] {
    if (const char *name = std::getenv(kWorkerVariable))
        for (const Family &family : families())
            if (std::string(name) == family.name) saveForever(family);
    return false;
}();

class Writer {
public:
    explicit Writer(const Family &family) {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof self);
        test::ScopedEnvironment worker(kWorkerVariable, std::string(family.name));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::string command = std::string("\"") + self + "\"";
        if (CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
    }
    ~Writer() {
        if (process_ == nullptr) return;
        kill();
        CloseHandle(process_);
    }
    bool started() const { return process_ != nullptr; }
    void kill() {
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, INFINITE);
    }

private:
    HANDLE process_ = nullptr;
};
#else
constexpr int kKills = 200;

class Writer {
public:
    explicit Writer(const Family &family) : child_(::fork()) {
        if (child_ == 0) saveForever(family);
    }
    ~Writer() { kill(); }
    bool started() const { return child_ > 0; }
    void kill() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_;
};
#endif

using CrashTest = ReliabilityTest;

TEST_P(CrashTest, AKilledWriterLeavesTheOldOrTheNewRecord) {
    startWithFirstRecord();
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int> pause(0, 4000);  // microseconds once it saves
    int bad = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Writer writer(family());
        ASSERT_TRUE(writer.started());
        // Its first save done (the file holds the other record), it is
        // killed at a moment of the saves that follow.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (family().heldVariant(path()) != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        writer.kill();

        if (family().heldVariant(path()) < 0) ++bad;
        // The next save removes the dead writer's temporary file and puts
        // the first record back for the next round.
        ASSERT_EQ(family().write(0), 0);
        ASSERT_EQ(strayFiles(), std::vector<std::string>{}) << "after kill " << kill;
    }
    EXPECT_EQ(bad, 0) << "kills that left a file holding neither record, of " << kKills;
    RecordProperty("kills", kKills);
}

INSTANTIATE_TEST_SUITE_P(Families, CrashTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
