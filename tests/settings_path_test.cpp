// How each family asks the agent for its settings folder, against a test
// build of the agent's library that answers what each test asks for.
#include "document/settings_path.h"

#include <gtest/gtest.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <filesystem>

#include "agent_stand_in.h"
#include "os/file_system.h"
#include "test_support.h"

namespace swsetting {
namespace {

const std::string kSeparator(1, fs::kPathSeparator);

TEST(SettingsPath, EachFamilyAsksAndJudgesTheAnswerItsOwnWay) {
    struct Case {
        SettingsFamily family;
        int zeroed, offered;
        bool acceptsTwo;
    };
    const Case cases[] = {
        {SettingsFamily::Email, 261, 260, true},
        {SettingsFamily::Schedule, 260, 260, false},
        {SettingsFamily::EventLogger, 260, 260, true},
        {SettingsFamily::UserDatabase, 255, 255, true},
    };
    for (const Case &c : cases) {
        agentStandInAnswer(0, "");
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"), "f.xml");
        EXPECT_EQ(agentStandInOfferedSize(), c.offered);
        EXPECT_GE(agentStandInZeroedBytes(), c.zeroed);

        agentStandInAnswer(1, "settings");
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"), "settings" + kSeparator + "f.xml");
        agentStandInAnswer(2, "settings");
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"),
                  c.acceptsTwo ? "settings" + kSeparator + "f.xml" : "f.xml");
        agentStandInAnswer(-1, "settings");
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"),
                  c.acceptsTwo ? "settings" + kSeparator + "f.xml" : "f.xml");
    }
}

TEST(SettingsPath, APathThatWouldNotFitIsRefused) {
    const std::string folder(254 - 1 - 5, 'd');  // exactly 254 with "/f.xml"
    agentStandInAnswer(1, folder.c_str());
    EXPECT_EQ(buildSettingPath(SettingsFamily::Email, "f.xml")->size(), 254u);
    agentStandInAnswer(1, (folder + "d").c_str());
    EXPECT_FALSE(buildSettingPath(SettingsFamily::Email, "f.xml"));
}

// With no folder reported the e-mail settings live in the current folder.
TEST(SettingsPath, WithoutAFolderTheFileIsInTheCurrentFolder) {
    test::ScratchFolder folder;
    test::ScopedEnvironment config("SWSETTING_CONFIG", folder.file("none.conf"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    agentStandInAnswer(0, "");
    EmailSetting setting{};
    EXPECT_EQ(readEmailSetting(&setting), SWSETTING_OK);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "emailsetting.xml"));
    std::filesystem::current_path(previous);

    // The folder fits what the family offers, the joined path does not.
    agentStandInAnswer(1, std::string(250, 'd').c_str());
    EXPECT_EQ(readEmailSetting(&setting), SWSETTING_E_PARSE);
    EXPECT_EQ(writeEmailSetting(&setting), SWSETTING_E_SAVE);
}

}  // namespace
}  // namespace swsetting
