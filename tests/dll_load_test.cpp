// A caller that loads swsetting.dll at run time, as the agent's components
// do: from a full path, with the folder of the DLL searched for what it
// imports (agentcommon.dll) and the current folder and PATH never, finds
// the exports by their undecorated names and calls them.
#include <gtest/gtest.h>
#include <swsetting/swsetting.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace stdfs = std::filesystem;

// The folder of this program, where the build puts the DLLs.
stdfs::path programFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return stdfs::path(std::string(path, length)).parent_path();
}

std::string moduleFileName(HMODULE module) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, length);
}

TEST(DllLoad, FromAFolderOfItsOwnWithWhatItImportsBesideIt) {
    swsetting::test::SettingsFolder settings;
    // The host's copy of the two DLLs, in a folder that is neither the
    // program's nor the current one.
    const swsetting::test::ScratchFolder host;
    for (const char *dll : {"swsetting.dll", "agentcommon.dll"})
        stdfs::copy_file(programFolder() / dll, host.path() / dll);
    const std::string full = (host.path() / "swsetting.dll").string();

    HMODULE dll = LoadLibraryExA(
        full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    ASSERT_NE(dll, nullptr) << "LoadLibraryExA failed with " << GetLastError();
    // Its import came from its own folder, not from the program's.
    const HMODULE imported = GetModuleHandleA("agentcommon.dll");
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(stdfs::equivalent(moduleFileName(imported), host.path() / "agentcommon.dll"))
        << moduleFileName(imported);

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
    EXPECT_TRUE(swsetting::test::readFile(settings.file("emailsetting.xml")));
    EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
