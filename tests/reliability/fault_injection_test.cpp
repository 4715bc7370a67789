// Saves whose operations fail, one after another: every creation, write,
// flush, mode change, rename and folder sync that a writer's save makes is
// made to fail in turn through the file seam's system-call table, then the
// disk is made full, the folder missing or not writable. Each time the
// writer reports the failure and the previous file stays byte for byte:
// invariant 4 of os/file_system.h (and 5: no temporary file is left).
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "reliability_fixture.h"
#include "save_faults.h"

namespace swsetting::reliability {
namespace {

using FaultInjectionTest = ReliabilityTest;

TEST_P(FaultInjectionTest, EveryFailingOperationOfASaveLeavesThePreviousFile) {
    startWithFirstRecord();
    test::SaveFaults faults;
    int injected = 0;
    for (int n = 1;; ++n) {
        const auto before = test::readFile(path());
        faults.failAt(n);
        const std::int32_t status = family().write(1);
        const bool reached = faults.operations() >= n;
        const bool failedAfterPlacing = faults.failedAfterPlacing();
        faults.failAt(0);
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
        test::SaveFaults faults;
        faults.diskFull(true);
        EXPECT_EQ(family().write(1), SWSETTING_E_SAVE);
    }
    EXPECT_TRUE(test::readFile(path()) == before);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

#if !defined(_WIN32)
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
#endif

INSTANTIATE_TEST_SUITE_P(Families, FaultInjectionTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
