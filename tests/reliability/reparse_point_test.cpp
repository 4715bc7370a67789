// Reparse points (symbolic links, junctions) at a family's file or at the
// settings folder, on Windows: followed out of a folder nobody else may
// write, as a link root made; out of one that others may write never
// followed, and what it names never touched: a reader gives
// SWSETTING_E_PARSE, a writer SWSETTING_E_SAVE (SWSETTING_E_PARSE where it
// loads the file first), and nothing is recovered, moved aside or created.
// Trust is decided on the handles of a walk, folder by folder: a junction
// put in place of a checked folder afterwards is never followed, and a
// folder that cannot be looked at fails the call. Wine makes no reparse
// points: the seam is shown them (reparse_points.h).
#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <filesystem>

#include "os/file_system.h"
#include "reliability_fixture.h"
#include "reparse_points.h"

namespace swsetting::reliability {
namespace {

namespace stdfs = std::filesystem;

// The settings folder in a folder of its own, so that the folder holding
// it can be opened to others too.
class ReparsePointTest : public ReliabilityTest {
protected:
    void SetUp() override {
        stdfs::create_directory(settings_);
        agent_.emplace("AGENT_SETTING_PATH", settings_.string());
    }
    std::string file() const { return (settings_ / family().fileName).string(); }
    std::size_t filesInSettings() const {
        return static_cast<std::size_t>(
            std::distance(stdfs::directory_iterator(settings_), stdfs::directory_iterator()));
    }
    bool loadsFirst() const {
        return std::strcmp(family().name, "schedules") == 0 ||
               std::strcmp(family().name, "users") == 0;
    }

    const stdfs::path settings_ = folder.path() / "settings";
    std::optional<test::ScopedEnvironment> agent_;
};

TEST_P(ReparsePointTest, AtTheFileOfAFolderNobodyElseMayWriteIsFollowed) {
    if (family().prepare) family().prepare();
    ASSERT_EQ(family().write(0), 0);
    test::ReparsePoints links;
    links.mark(file());
    std::string record;
    EXPECT_EQ(family().read(record), 0);
    EXPECT_EQ(family().write(1), 0);
    EXPECT_EQ(family().heldVariant(file()), 1);
}

enum class Where { AtTheFile, AtTheSettingsFolder };

class UntrustedReparsePointTest : public ReparsePointTest {};

TEST_P(UntrustedReparsePointTest, OutOfAFolderOthersMayWriteIsNeverFollowed) {
    for (const Where where : {Where::AtTheFile, Where::AtTheSettingsFolder}) {
        if (family().prepare) family().prepare();
        ASSERT_EQ(family().write(0), 0);
        const auto before = test::readFile(file());
        {
            // Others may write the folder that holds the link.
            const stdfs::path holder = where == Where::AtTheFile ? settings_ : folder.path();
            test::OpenToEveryone open(holder.string());
            test::ReparsePoints links;
            links.mark(where == Where::AtTheFile ? file() : settings_.string());

            std::string record;
            EXPECT_EQ(family().read(record), SWSETTING_E_PARSE) << static_cast<int>(where);
            EXPECT_EQ(family().write(1), loadsFirst() ? SWSETTING_E_PARSE : SWSETTING_E_SAVE)
                << static_cast<int>(where);
        }
        EXPECT_TRUE(test::readFile(file()) == before) << "the link's target was touched";
        EXPECT_EQ(filesInSettings(), 1u) << "something recovered, moved aside or created";
        stdfs::remove(file());
    }
}

// The settings folder swapped, after the walk checked it, for a junction to
// a folder of another's that holds a file of the same name: that file is
// neither read nor replaced, nothing is made, left or removed there, and the
// settings folder's own file is as it was, whether it exists or not.
TEST_P(ReparsePointTest, AJunctionSwappedInAfterTheCheckIsNeverFollowed) {
    const stdfs::path elsewhere = folder.path() / "elsewhere";
    stdfs::create_directory(elsewhere);
    if (family().prepare) family().prepare();
    ASSERT_EQ(family().write(1), 0);
    stdfs::copy_file(file(), elsewhere / family().fileName);
    const auto planted = test::readFile((elsewhere / family().fileName).string());
    // A dead writer's file there, as the clean-up of a save would remove it.
    const std::string dead =
        fs::temporaryFilePrefix((elsewhere / family().fileName).string()) + "1-dead";
    test::writeFile(dead, "partial");
    for (const bool present : {true, false}) {
        stdfs::remove(file());
        if (present) {
            if (family().prepare) family().prepare();
            ASSERT_EQ(family().write(0), 0);
        }
        const auto before = test::readFile(file());
        {
            test::SwappedJunction swapped(settings_.string(), elsewhere.string());
            std::string record;
            if (present) {
                EXPECT_EQ(family().read(record), SWSETTING_E_PARSE);
                EXPECT_EQ(family().write(2), loadsFirst() ? SWSETTING_E_PARSE : SWSETTING_E_SAVE);
            } else {
                family().read(record);  // would make a default file
                if (!loadsFirst()) {
                    EXPECT_EQ(family().write(2), SWSETTING_E_SAVE);
                }
            }
        }
        EXPECT_TRUE(test::readFile(file()) == before) << "present: " << present;
        EXPECT_TRUE(test::readFile((elsewhere / family().fileName).string()) == planted)
            << "present: " << present;
        EXPECT_EQ(test::readFile(dead), "partial") << "removed through the junction";
        EXPECT_EQ(std::distance(stdfs::directory_iterator(elsewhere), stdfs::directory_iterator()),
                  2)
            << "a file made or left behind the junction; present: " << present;
        EXPECT_EQ(filesInSettings(), present ? 1u : 0u) << "present: " << present;
    }
}

// A folder on the way that the walk cannot open to look at (it might be a
// junction the process is kept from seeing) fails the call: nothing is read
// through it, created, moved aside or replaced.
TEST_P(ReparsePointTest, AFolderThatCannotBeLookedAtFailsClosed) {
    for (const stdfs::path &hidden : {settings_, folder.path()}) {
        if (family().prepare) family().prepare();
        ASSERT_EQ(family().write(0), 0);
        const auto before = test::readFile(file());
        {
            test::UnreadableFolder unreadable(hidden.string());
            std::string record;
            EXPECT_EQ(family().read(record), SWSETTING_E_PARSE) << hidden;
            EXPECT_EQ(family().write(1), loadsFirst() ? SWSETTING_E_PARSE : SWSETTING_E_SAVE)
                << hidden;
        }
        EXPECT_TRUE(test::readFile(file()) == before) << hidden;
        EXPECT_EQ(filesInSettings(), 1u) << "something recovered, moved aside or created";
        stdfs::remove(file());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ReparsePointTest, ::testing::ValuesIn(families()), familyName);
INSTANTIATE_TEST_SUITE_P(Families, UntrustedReparsePointTest, ::testing::ValuesIn(families()),
                         familyName);

}  // namespace
}  // namespace swsetting::reliability
#endif
