// Feeds arbitrary bytes to readEmailSetting as the settings file. Every call
// must return a defined status and leave every text field terminated within
// its field.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "swsetting.h"

namespace {

std::string settingsFolder() {
    auto folder =
        std::filesystem::temp_directory_path() / ("swsetting-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("AGENT_SETTING_PATH", folder.c_str(), 1);
    ::setenv("SWSETTING_CONFIG", (folder / "none.conf").c_str(), 1);
    ::setenv("SWSETTING_MAIL_PASSWORD_KEY", "fuzz-key", 1);
    return folder.string();
}

template <std::size_t N>
void requireTerminated(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::string folder = settingsFolder();
    const std::string path = folder + "/emailsetting.xml";
    std::remove((path + ".old").c_str());
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    EmailSetting setting{};
    const std::int32_t status = readEmailSetting(&setting);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE && status != SWSETTING_E_CONFIG)
        std::abort();
    requireTerminated(setting.SMTPHost);
    requireTerminated(setting.username);
    requireTerminated(setting.password);
    requireTerminated(setting.from);
    requireTerminated(setting.subject);
    return 0;
}
