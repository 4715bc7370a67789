// The stand-in agentcommon.dll on Windows: without AGENT_SETTING_PATH the
// settings folder is under the %ProgramData% the system names (its known
// folder), whatever the variable of that name says in the caller's
// environment, and a buffer it does not fit is left as it was.
#include <agent_setting_path.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "test_support.h"

namespace {

using swsetting::test::ScopedEnvironment;

// FOLDERID_ProgramData in the ANSI code page.
std::string knownProgramData() {
    PWSTR folder = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder), S_OK);
    char text[3 * MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, folder, -1, text, sizeof text, nullptr, nullptr);
    CoTaskMemFree(folder);
    return text;
}

TEST(AgentcommonDefault, IsUnderTheSystemsProgramDataNotTheVariable) {
    const ScopedEnvironment unset("AGENT_SETTING_PATH", std::nullopt);
    const ScopedEnvironment elsewhere("ProgramData", "D:\\elsewhere");
    const std::string expected = knownProgramData() + "\\Vantrel\\Agent\\settings";
    ASSERT_NE(expected.rfind("D:\\elsewhere", 0), 0u);

    char folder[600];
    ASSERT_EQ(GetAgentSettingPath(folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), expected);

    // One byte short of the folder and its NUL: nothing written.
    char tooSmall[600];
    std::memset(tooSmall, 'x', sizeof tooSmall);
    EXPECT_EQ(GetAgentSettingPath(tooSmall, static_cast<int>(expected.size())), 0);
    EXPECT_EQ(tooSmall[0], 'x');
}

}  // namespace
