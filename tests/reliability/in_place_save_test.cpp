// Saves where the folder may not be written but the file may: every writer
// writes the file in place, keeping its owner, group and mode, and a read
// upgrades an older schedule layout so; where the folder may be written the
// save stays atomic (a new file renamed into place); a file that cannot be
// written in place either is left as it was.
#include <chrono>
#include <filesystem>
#include <functional>

#include "reliability_fixture.h"
#include "save_faults.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::reliability {
namespace {

using InPlaceSaveTest = ReliabilityTest;

// Simulated on both systems through the seam: every new file is refused as
// in a folder this process may not write.
TEST_P(InPlaceSaveTest, AFolderThatTakesNoNewFileGetsTheFileWrittenInPlace) {
    startWithFirstRecord();
    const std::uint64_t before = test::fileIdentity(path());
    test::SaveFaults faults;
    faults.refuseNewFiles(true);
    EXPECT_EQ(family().write(1), 0);
    faults.refuseNewFiles(false);
    EXPECT_EQ(family().heldVariant(path()), 1);
    EXPECT_EQ(test::fileIdentity(path()), before) << "not saved in place";
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

#if !defined(_WIN32)

constexpr uid_t kNobody = swsetting::test::kNobody;

using swsetting::test::asNobody;

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner &) const = default;
};
Owner ownerOf(const std::string &path) {
    struct stat st;
    ::stat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class NobodysFileTest : public ReliabilityTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the writer as another user";
    }
    // The family's file, holding record 0, owned by nobody with `mode`, in
    // the settings folder (root's, 0755) or in one of nobody's own.
    void startAsNobodys(mode_t mode, bool nobodysFolder) {
        startWithFirstRecord();
        ASSERT_EQ(::chown(path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path().c_str(), mode), 0);
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        if (nobodysFolder) {
            ASSERT_EQ(::chown(folder.path().c_str(), kNobody, kNobody), 0);
        }
    }
};

TEST_P(NobodysFileTest, InAFolderItMayNotWriteTheOwnerSavesInPlace) {
    startAsNobodys(0640, false);
    const std::uint64_t before = test::fileIdentity(path());
    EXPECT_TRUE(
        asNobody([&] { return family().write(1) == 0 && family().heldVariant(path()) == 1; }));
    EXPECT_EQ(family().heldVariant(path()), 1);
    EXPECT_EQ(test::fileIdentity(path()), before) << "not saved in place";
    EXPECT_EQ(ownerOf(path()), (Owner{kNobody, kNobody, 0640}));
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// The kill tests (CrashTest) show what that keeps; here, that it is so.
TEST_P(NobodysFileTest, InAFolderItMayWriteTheSaveStaysAtomic) {
    startAsNobodys(0640, true);
    const std::uint64_t before = test::fileIdentity(path());
    EXPECT_TRUE(asNobody([&] { return family().write(1) == 0; }));
    EXPECT_EQ(family().heldVariant(path()), 1);
    EXPECT_NE(test::fileIdentity(path()), before) << "not saved by a rename";
    EXPECT_EQ(ownerOf(path()), (Owner{kNobody, kNobody, 0640}));
}

TEST_P(NobodysFileTest, AFileThatCannotBeWrittenInPlaceEitherIsLeftAsItWas) {
    startWithFirstRecord();
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);  // root's, readable by nobody
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto before = test::readFile(path());
    EXPECT_TRUE(asNobody([&] { return family().write(1) == SWSETTING_E_SAVE; }));
    EXPECT_TRUE(test::readFile(path()) == before);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// Root reads for several seconds while the file's owner saves the long and
// the short record in place, one after the other: every read gets one of
// the two records whole, and nothing is taken for damaged.
TEST_P(NobodysFileTest, ReadersBesideAWriterInPlaceNeverSeeAPartOfTheFile) {
    startAsNobodys(0640, false);
    std::string records[2];
    for (int variant = 0; variant < 2; ++variant) {
        ASSERT_TRUE(asNobody([&] { return family().write(variant) == 0; }));
        ASSERT_EQ(family().read(records[variant]), 0);
    }
    ASSERT_NE(records[0], records[1]);
    const std::uint64_t before = test::fileIdentity(path());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    test::NobodyProcess writer([&] {
        int saves = 0;
        for (; std::chrono::steady_clock::now() < deadline; ++saves)
            if (family().write(saves % 2 == 0 ? 0 : 1) != 0) return false;
        return saves >= 20;
    });
    int reads = 0, failed = 0, partial = 0;
    for (std::string record; std::chrono::steady_clock::now() < deadline; ++reads) {
        record.clear();
        if (family().read(record) != 0)
            ++failed;
        else if (record != records[0] && record != records[1])
            ++partial;
    }
    EXPECT_TRUE(writer.wait()) << "a save in place failed, or too few were made";
    EXPECT_GT(reads, 20);
    EXPECT_EQ(failed, 0) << "of " << reads << " reads";
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << "something was moved aside";
    EXPECT_EQ(test::fileIdentity(path()), before);
    EXPECT_EQ(ownerOf(path()), (Owner{kNobody, kNobody, 0640}));
    EXPECT_GE(family().heldVariant(path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, NobodysFileTest, ::testing::ValuesIn(families()), familyName);

// An older schedule layout is brought up to date by a read, in place.
TEST(NobodysScheduleFileTest, AnOlderLayoutIsUpgradedInPlaceByARead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
    test::SettingsFolder folder;
    const std::string path = folder.file("bgasetting.xml");
    test::writeFile(path,
                    "<BGASchdSetting><overall><version>1.0</version><numMPSchd>0</numMPSchd>"
                    "</overall><SchdList><MPSchdList><MPSchd>(null)</MPSchd></MPSchdList>"
                    "</SchdList></BGASchdSetting>");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::uint64_t before = test::fileIdentity(path);
    EXPECT_TRUE(asNobody([] {
        BGASchdSetting s{};
        return readBGASchdSetting(&s) == SWSETTING_OK;
    }));
    const auto upgraded = test::readFile(path);
    ASSERT_TRUE(upgraded);
    EXPECT_NE(upgraded->find("<numNTPSchd>0</numNTPSchd>"), std::string::npos);
    EXPECT_NE(upgraded->find("<numPSOnSchd>0</numPSOnSchd>"), std::string::npos);
    EXPECT_EQ(test::fileIdentity(path), before);
    EXPECT_EQ(ownerOf(path), (Owner{kNobody, kNobody, 0644}));
}

#endif

INSTANTIATE_TEST_SUITE_P(Families, InPlaceSaveTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
