// Saves cut short by a power loss: after every operation of a family's save
// the folder is rebuilt as a power loss there could leave it (unflushed
// bytes lost, renames the folder's flush had not yet made lasting undone).
// Invariant 3 of os/file_system.h: the file is then the old document or the
// new one, whole; and invariant 5: the next save goes through and leaves no
// stray file.
#include "power_loss.h"

#include "reliability_fixture.h"

namespace swsetting::reliability {
namespace {

using PowerLossTest = ReliabilityTest;

TEST_P(PowerLossTest, AtEveryCrashPointTheFileIsTheOldOrTheNewDocument) {
    startWithFirstRecord();
    test::PowerLoss recording(folder.path().string());
    ASSERT_EQ(family().write(1), 0);
    recording.stop();
    const int operations = recording.operations();
    ASSERT_GE(operations, 4) << "fewer operations than a save needs";
    bool sawOld = false, sawNew = false;
    for (int n = 0; n <= operations; ++n) {
        recording.crashAfter(n);
        const int held = family().heldVariant(path());
        EXPECT_TRUE(held == 0 || held == 1) << "after operation " << n << " of " << operations;
        sawOld = sawOld || held == 0;
        sawNew = sawNew || held == 1;
        const int next = n % 2;
        ASSERT_EQ(family().write(next), 0) << "after operation " << n;
        EXPECT_EQ(family().heldVariant(path()), next) << "after operation " << n;
        EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << "after operation " << n;
    }
    // The new document lasts only once the save has made it so.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
    RecordProperty("crash_points", operations + 1);
}

INSTANTIATE_TEST_SUITE_P(Families, PowerLossTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
