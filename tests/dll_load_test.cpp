// A caller that loads swsetting.dll at run time, as the agent's components
// do, finds the exports by their undecorated names and calls them.
#include <gtest/gtest.h>
#include <swsetting/swsetting.h>
#include <windows.h>

#include <cstring>

#include "test_support.h"

namespace {

TEST(DllLoad, ExportsAreFoundByNameAndWork) {
    swsetting::test::SettingsFolder folder;

    HMODULE dll = LoadLibraryA("swsetting.dll");
    ASSERT_NE(dll, nullptr) << "LoadLibraryA failed with " << GetLastError();
    for (const char *name :
         {"readEmailSetting", "writeEmailSetting", "readEvtlogSetting", "writeEvtlogSetting"})
        EXPECT_NE(reinterpret_cast<void *>(GetProcAddress(dll, name)), nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(dll, "DllMain")), nullptr);

    using ReadEmailSetting = int32_t (*)(EmailSetting *);
    const auto read = reinterpret_cast<ReadEmailSetting>(
        reinterpret_cast<void *>(GetProcAddress(dll, "readEmailSetting")));
    ASSERT_NE(read, nullptr);
    EmailSetting setting{};
    EXPECT_EQ(read(&setting), SWSETTING_OK);
    EXPECT_STREQ(setting.SMTPHost, "0.0.0.0");
    EXPECT_STREQ(setting.subject, "Event notification");
    EXPECT_TRUE(swsetting::test::readFile(folder.file("emailsetting.xml")));
    EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
