// Settings folders with long paths. A folder of about 230 characters keeps
// every family's path within the library's limit of 254 characters while
// the temporary file of a save (some 30 characters longer) is well past
// Windows' MAX_PATH of 260: every family reads and writes there. In a folder
// of 240 characters the user database still does; the families whose file
// name makes the path longer than 254 characters get the status of that
// limit (a reader SWSETTING_E_PARSE, a writer SWSETTING_E_SAVE, the
// schedules' writer, which loads the file first, SWSETTING_E_PARSE) and
// nothing is written.
#include <filesystem>
#include <optional>

#include "reliability_fixture.h"

namespace swsetting::reliability {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kPathLimit = 254;

class LongPathTest : public ReliabilityTest {
protected:
    // A folder below the scratch folder whose path is `length` characters
    // long, made of parts of at most 100, as the agent's settings folder.
    void useFolderOfLength(std::size_t length) {
        stdfs::path deep = folder.path();
        ASSERT_LT(deep.string().size() + 2, length);
        while (deep.string().size() < length) {
            const std::size_t room = length - deep.string().size() - 1;  // less the separator
            // Never a part of one character at the end: a short part is as good.
            const std::size_t part = room > 100 ? (room - 100 < 2 ? 90 : 100) : room;
            deep /= std::string(part, 'd');
            ASSERT_TRUE(stdfs::create_directory(deep)) << deep.string();
        }
        ASSERT_EQ(deep.string().size(), length);
        deep_ = deep;
        agent_.emplace("AGENT_SETTING_PATH", deep.string());
    }
    std::string longPath() const { return (deep_ / family().fileName).string(); }
    std::size_t filesInDeepFolder() const {
        return static_cast<std::size_t>(
            std::distance(stdfs::directory_iterator(deep_), stdfs::directory_iterator()));
    }

    stdfs::path deep_;
    std::optional<test::ScopedEnvironment> agent_;
};

TEST_P(LongPathTest, InAFolderOf230CharactersEveryFamilyReadsAndWrites) {
    useFolderOfLength(230);
    ASSERT_LE(longPath().size(), kPathLimit);
    if (family().prepare) family().prepare();
    for (const int variant : {0, 1, 0}) {
        ASSERT_EQ(family().write(variant), 0) << "variant " << variant;
        std::string record;
        EXPECT_EQ(family().read(record), 0);
        EXPECT_EQ(family().heldVariant(longPath()), variant);
    }
    EXPECT_EQ(filesInDeepFolder(), 1u) << "a temporary file was left";
}

TEST_P(LongPathTest, InAFolderOf240CharactersOnlyPathsWithinTheLimitAreUsed) {
    useFolderOfLength(240);
    if (longPath().size() <= kPathLimit) {
        // The user database, 251 characters.
        if (family().prepare) family().prepare();
        ASSERT_EQ(family().write(1), 0);
        std::string record;
        EXPECT_EQ(family().read(record), 0);
        EXPECT_EQ(family().heldVariant(longPath()), 1);
        EXPECT_EQ(filesInDeepFolder(), 1u);
        return;
    }
    std::string record;
    EXPECT_EQ(family().read(record), SWSETTING_E_PARSE);
    // A writer that only rewrites an existing file (the schedules') loads it
    // first, and finds none.
    EXPECT_EQ(family().write(1),
              family().prepare != nullptr ? SWSETTING_E_PARSE : SWSETTING_E_SAVE);
    EXPECT_EQ(filesInDeepFolder(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, LongPathTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
