// The registry store as other accounts read it: through the published copy,
// which nothing they can open lets them use to hold up a writer, and a
// store made readable before copies were published, read as it is until
// its first write makes it private.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <swsetting/swsetting.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/registry_key.h"
#include "test_support.h"

namespace swsetting {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kDaemonKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt\\svc";

class RegistryReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another account";
        ::chmod(folder_.path().c_str(), 0755);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDaemonKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE *>("service"), 8);
        RegCloseKey(key);
        ASSERT_EQ(writeSwmgtDaemonStarttype(nullptr, "svc", 1), SWSETTING_OK);
    }

    // The start type that `nobody` reads, or -1 when its read fails.
    static int startTypeAsNobody() {
        int result[2];
        if (::pipe(result) != 0) return -1;
        const bool ran = test::asNobody([&] {
            SwmgtSetting s{};
            const int type = readSwmgt(nullptr, &s) == SWSETTING_OK && s.DaemonCount == 1
                                 ? s.Daemons[0].StartupType
                                 : -1;
            return ::write(result[1], &type, sizeof type) == sizeof type;
        });
        int type = -1;
        if (!ran || ::read(result[0], &type, sizeof type) != sizeof type) type = -1;
        ::close(result[0]);
        ::close(result[1]);
        return type;
    }

    mode_t modeOf(const char *suffix) const {
        struct stat st {};
        return ::stat((path_ + suffix).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    test::ScratchFolder folder_;
    const std::string path_ = folder_.file("registry.db");
    test::ScopedEnvironment store_{"SWSETTING_REGISTRY", path_};
};

// What another account can get hold of in the store's folder: every file
// it can open, with every flock and fcntl lock it can take on it (Locks),
// or a read transaction on every file SQLite opens (Transactions: in a
// process of its own, as closing any descriptor of a file drops every
// fcntl lock of the process on it). All is let go and taken again every
// 100 ms, so that each newly published copy is held too, until `stop` has
// something to read. Writes the most files held at once to `report`.
enum class Hold { Locks, Transactions };

[[noreturn]] void holdEverything(const std::string &folder, Hold hold, int ready, int stop,
                                 int report) {
    if (::setgid(test::kNobody) != 0 || ::setuid(test::kNobody) != 0) ::_exit(1);
    std::vector<int> fds;
    std::vector<sqlite3 *> dbs;
    int most = 0;
    for (bool first = true;; first = false) {
        for (sqlite3 *db : dbs) sqlite3_close(db);
        for (const int fd : fds) ::close(fd);
        fds.clear();
        dbs.clear();
        std::vector<std::string> names{"."};
        if (DIR *dir = ::opendir(folder.c_str())) {
            while (const dirent *entry = ::readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        for (const std::string &name : names) {
            const std::string file = folder + "/" + name;
            if (hold == Hold::Transactions) {
                sqlite3 *db = nullptr;
                if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                        SQLITE_OK &&
                    sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                                 nullptr) == SQLITE_OK)
                    dbs.push_back(db);
                else
                    sqlite3_close(db);
                continue;
            }
            int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            const bool writable = fd >= 0;
            if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ::flock(fd, LOCK_SH | LOCK_NB);
            struct flock lock {};
            lock.l_whence = SEEK_SET;  // the whole file, every byte SQLite locks
            lock.l_type = writable ? F_WRLCK : F_RDLCK;
            if (::fcntl(fd, F_SETLK, &lock) != 0) {
                lock.l_type = F_RDLCK;
                ::fcntl(fd, F_SETLK, &lock);
            }
            fds.push_back(fd);
        }
        most = std::max(most, static_cast<int>(fds.size() + dbs.size()));
        if (first) (void)!::write(ready, "y", 1);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(stop, &set);
        timeval pause{0, 100000};
        if (::select(stop + 1, &set, nullptr, nullptr, &pause) > 0) break;
    }
    (void)!::write(report, &most, sizeof most);
    ::_exit(0);
}

// Another account holds everything it can of the store's folder for the
// whole run; every write of the owner still succeeds within a second, the
// log stays small, and that account then reads the last write.
TEST_F(RegistryReadersTest, AnotherAccountHoldsUpNoWriter) {
    constexpr int kWrites = 300;
    constexpr auto kPerWrite = std::chrono::seconds(1);
    constexpr std::uintmax_t kMaxLog = 4u << 20;
    int ready[2], stop[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> holders;
    for (const Hold hold : {Hold::Locks, Hold::Transactions}) {
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
            holdEverything(folder_.path().string(), hold, ready[1], stop[0], report[1]);
        holders.push_back(holder);
        char signal = 0;
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    }

    int slow = 0, failed = 0;
    std::uintmax_t largestLog = 0;
    auto slowest = Clock::duration::zero();
    for (int i = 0; i < kWrites; ++i) {
        const auto began = Clock::now();
        if (writeSwmgtDaemonStarttype(nullptr, "svc", i % 2 + 1) != SWSETTING_OK) ++failed;
        const auto took = Clock::now() - began;
        slowest = std::max(slowest, took);
        if (took > kPerWrite) ++slow;
        std::error_code error;
        largestLog = std::max(largestLog, std::filesystem::file_size(path_ + "-wal", error));
        // Spread over the holders' run: their hold lasts tens of seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(55));
    }
    (void)!::write(stop[1], "xx", 2);
    int held[2] = {0, 0};
    for (int &most : held) {
        EXPECT_EQ(::read(report[0], &most, sizeof most), static_cast<ssize_t>(sizeof most));
    }
    for (const pid_t holder : holders) {
        int status = 0;
        EXPECT_EQ(::waitpid(holder, &status, 0), holder);
    }
    for (const int fd : {ready[0], ready[1], stop[0], stop[1], report[0], report[1]}) ::close(fd);

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(slow, 0) << "slowest write "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                       << " ms";
    EXPECT_LE(largestLog, kMaxLog);
    // The folder and the published copy locked; the copy in a read transaction.
    EXPECT_GE(std::max(held[0], held[1]), 2);
    EXPECT_GE(std::min(held[0], held[1]), 1);
    // The last write (the 300th: start type 2) is what the other account reads.
    const auto since = Clock::now();
    int seen = -1;
    while (seen != 2 && Clock::now() - since < std::chrono::seconds(1)) seen = startTypeAsNobody();
    EXPECT_EQ(seen, 2);
}

// A store whose own files were made readable by others before copies were
// published is read by them as it is; its first write publishes the copy,
// from which they read that write, and makes the store's files private.
TEST_F(RegistryReadersTest, AStoreReadableByOthersIsReadUntilItsFirstWrite) {
    std::filesystem::remove(path_ + "-public");
    for (const char *suffix : {"", "-wal", "-shm"}) ::chmod((path_ + suffix).c_str(), 0644);
    EXPECT_EQ(startTypeAsNobody(), 1);
    ASSERT_EQ(writeSwmgtDaemonStarttype(nullptr, "svc", 2), SWSETTING_OK);
    EXPECT_EQ(modeOf("-public"), 0644u);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(modeOf(suffix) & 077, 0u);
    }
    EXPECT_EQ(startTypeAsNobody(), 2);
}

// A copy its owner made private is read by nobody else; the next copy keeps
// that mode.
TEST_F(RegistryReadersTest, TheCopyKeepsTheModeItsOwnerGaveIt) {
    EXPECT_EQ(modeOf("-public"), 0644u);
    EXPECT_EQ(modeOf(""), 0600u);
    ::chmod((path_ + "-public").c_str(), 0600);
    EXPECT_EQ(startTypeAsNobody(), -1);
    ASSERT_EQ(writeSwmgtDaemonStarttype(nullptr, "svc", 2), SWSETTING_OK);
    EXPECT_EQ(modeOf("-public"), 0600u);
    EXPECT_EQ(startTypeAsNobody(), -1);
}

}  // namespace
}  // namespace swsetting
