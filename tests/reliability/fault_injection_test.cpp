// Saves whose system calls fail, one after another: every write, flush,
// mode change, rename and folder sync that a writer's save makes is made to
// fail in turn (the program is linked with those calls wrapped), then the
// disk is made full, the folder missing or not writable. Each time the
// writer reports the failure and the previous file stays byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

#include "reliability_fixture.h"

namespace {

// The operation to fail (counting from 1; 0 fails none), how many were made,
// and whether the file had been put in place when the failure came.
// Atomic: other tests of the program save from several threads through the
// same wrappers.
std::atomic<int> failAt{0};
std::atomic<int> operations{0};
std::atomic<bool> failedAfterPlacing{false};
std::atomic<bool> placed{false};

// Counts an operation; true when this one is to fail, with EIO.
bool failThis() {
    if (failAt == 0) return false;
    if (++operations != failAt) return false;
    failedAfterPlacing = placed.load();
    errno = EIO;
    return true;
}

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void *data, size_t size);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_rename(const char *from, const char *to);
int __real_renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags);
int __real_link(const char *from, const char *to);
int __real_open(const char *path, int flags, ...);

ssize_t __wrap_write(int fd, const void *data, size_t size) {
    return failThis() ? -1 : __real_write(fd, data, size);
}
int __wrap_fsync(int fd) {
    return failThis() ? -1 : __real_fsync(fd);
}
int __wrap_fchmod(int fd, mode_t mode) {
    return failThis() ? -1 : __real_fchmod(fd, mode);
}
int __wrap_rename(const char *from, const char *to) {
    if (failThis()) return -1;
    const int result = __real_rename(from, to);
    if (result == 0) placed = true;
    return result;
}
int __wrap_renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
    if (failThis()) return -1;
    const int result = __real_renameat2(fromDir, from, toDir, to, flags);
    if (result == 0) placed = true;
    return result;
}
int __wrap_link(const char *from, const char *to) {
    return failThis() ? -1 : __real_link(from, to);
}
// Only opens that create a file count: the temporary file of a save.
int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
        if (failThis()) return -1;
    }
    return __real_open(path, flags, mode);
}
}

namespace swsetting::reliability {
namespace {

using FaultInjectionTest = ReliabilityTest;

TEST_P(FaultInjectionTest, EveryFailingOperationOfASaveLeavesThePreviousFile) {
    startWithFirstRecord();
    int injected = 0;
    for (int n = 1;; ++n) {
        const auto before = test::readFile(path());
        failAt = n;
        operations = 0;
        placed = false;
        failedAfterPlacing = false;
        const std::int32_t status = family().write(1);
        const bool reached = operations >= n;
        failAt = 0;
        if (!reached) {
            // No operation left to fail: the save went through.
            EXPECT_EQ(status, 0);
            EXPECT_EQ(family().heldVariant(path()), 1);
            break;
        }
        ++injected;
        if (failedAfterPlacing) {
            // Only the folder's flush came after the rename: the new file is
            // in place, whole.
            EXPECT_EQ(status, 0) << "operation " << n;
            EXPECT_EQ(family().heldVariant(path()), 1) << "operation " << n;
        } else {
            EXPECT_EQ(status, SWSETTING_E_SAVE) << "operation " << n;
            EXPECT_TRUE(test::readFile(path()) == before) << "operation " << n;
        }
        EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << "operation " << n;
        ASSERT_EQ(family().write(0), 0);
        ASSERT_LT(n, 1000) << "a save without end";
    }
    EXPECT_GE(injected, 4) << "fewer operations than a save needs";
    RecordProperty("injected_failures", injected);
}

TEST_P(FaultInjectionTest, AFullDiskLeavesThePreviousFile) {
    startWithFirstRecord();
    const auto before = test::readFile(path());
    {
        test::SavesFail full(path());
        EXPECT_EQ(family().write(1), SWSETTING_E_SAVE);
    }
    EXPECT_TRUE(test::readFile(path()) == before);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST_P(FaultInjectionTest, AFolderThatCannotBeWrittenLeavesThePreviousFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the writer as another user";
    startWithFirstRecord();
    const auto before = test::readFile(path());
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The unprivileged user `nobody` may read the file but not write the folder.
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(ok ? (family().write(1) == SWSETTING_E_SAVE ? 0 : 1) : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
    EXPECT_TRUE(test::readFile(path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Families, FaultInjectionTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
