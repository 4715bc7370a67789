// How each family asks the agent for its settings folder. This binary
// answers GetAgentSettingPath itself, in place of the agent's library.
#include "settings_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "agent_setting_path.h"
#include "file_system.h"
#include "swsetting.h"
#include "test_support.h"

namespace {

struct AgentAnswer {
    int result = 1;
    std::string folder = "folder";
    // What the last call was given.
    int offeredSize = -1;
    int zeroedBytes = -1;
} agent;

}  // namespace

extern "C" int GetAgentSettingPath(char *buffer, int size) {
    agent.offeredSize = size;
    // Count the zeroed bytes, up to one past `size`: the e-mail family
    // zeroes that one too.
    int zeroed = 0;
    while (zeroed < size + 1 && buffer[zeroed] == '\0') ++zeroed;
    agent.zeroedBytes = zeroed;
    if (agent.result != 0 && agent.folder.size() < static_cast<std::size_t>(size))
        std::memcpy(buffer, agent.folder.c_str(), agent.folder.size() + 1);
    return agent.result;
}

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
        agent.folder = "";  // so the zeroed bytes can be counted
        agent.result = 0;
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"), "f.xml");
        EXPECT_EQ(agent.offeredSize, c.offered);
        EXPECT_GE(agent.zeroedBytes, c.zeroed);

        agent.folder = "settings";
        agent.result = 1;
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"), "settings" + kSeparator + "f.xml");
        agent.result = 2;
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"),
                  c.acceptsTwo ? "settings" + kSeparator + "f.xml" : "f.xml");
        agent.result = -1;
        EXPECT_EQ(buildSettingPath(c.family, "f.xml"),
                  c.acceptsTwo ? "settings" + kSeparator + "f.xml" : "f.xml");
    }
}

TEST(SettingsPath, APathThatWouldNotFitIsRefused) {
    agent.result = 1;
    agent.folder = std::string(254 - 1 - 5, 'd');  // exactly 254 with "/f.xml"
    EXPECT_EQ(buildSettingPath(SettingsFamily::Email, "f.xml")->size(), 254u);
    agent.folder += 'd';
    EXPECT_FALSE(buildSettingPath(SettingsFamily::Email, "f.xml"));
}

// With no folder reported the e-mail settings live in the current folder.
TEST(SettingsPath, WithoutAFolderTheFileIsInTheCurrentFolder) {
    test::ScratchFolder folder;
    test::ScopedEnvironment config("SWSETTING_CONFIG", folder.file("none.conf"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    agent.result = 0;
    EmailSetting setting{};
    EXPECT_EQ(readEmailSetting(&setting), SWSETTING_OK);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "emailsetting.xml"));
    std::filesystem::current_path(previous);

    agent.result = 1;
    agent.folder = std::string(250, 'd');  // fits, but the joined path does not
    EXPECT_EQ(readEmailSetting(&setting), SWSETTING_E_PARSE);
    EXPECT_EQ(writeEmailSetting(&setting), SWSETTING_E_SAVE);
}

}  // namespace
}  // namespace swsetting
