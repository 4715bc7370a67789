/*
 * Gives each fuzzing process its own folder and writes inputs there as settings files. The folder
 * and environment variables are set once, on the first call of settingsFolder, so a target must
 * reach it, directly or through putSettingsFile, before calling the library.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace swsetting::fuzz {

const std::string &settingsFolder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("swsetting-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        ::setenv("AGENT_SETTING_PATH", path.c_str(), 1);
        ::setenv("SWSETTING_CONFIG", (path / "none.conf").c_str(), 1);
        ::setenv("SWSETTING_MAIL_PASSWORD_KEY", "fuzz-key", 1);
        return path.string();
    }();
    return folder;
}

std::string putSettingsFile(const char *name, const std::uint8_t *data, std::size_t size) {
    const std::string path = settingsFolder() + "/" + name;
    // Opening with "wb" empties the file, so nothing of a longer earlier input remains.
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

}  // namespace swsetting::fuzz
