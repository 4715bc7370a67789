/*
 * Finds the settings folder and the configuration file, and labels each with the source it came
 * from. The --folder option works by setting the environment variable for this process, so
 * useFolderOption has to run before anything asks for the folder. requireSettingsFolder then turns
 * an unusable folder into a Failure that names the source.
 */
#include "locations.h"

#include <cstdlib>
#include <list>

#include "agent_setting_path.h"
#include "errors.h"

namespace swsettingctl {

const char *const kSwmgtKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel Technology Inc.\\Swmgt";

namespace {

// Needed because --folder also ends up in AGENT_SETTING_PATH; without the flag its source would
// read as the environment.
bool folderOption = false;

// A variable set to an empty text counts as not set.
bool inEnvironment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

void setEnvironment(const std::string &name, const std::string &value) {
    // putenv keeps the text (POSIX) or copies it (Windows): keep every one.
    static std::list<std::string> entries;
    // A list leaves its elements in place as it grows, so pointers handed to putenv earlier stay
    // valid; a vector could move them.
    entries.push_back(name + "=" + value);
    putenv(entries.back().data());
}

void useFolderOption(const std::string &folder) {
    setEnvironment("AGENT_SETTING_PATH", folder);
    folderOption = true;
}

Location settingsFolder() {
    const std::string source = folderOption ? "--folder"
                               : inEnvironment("AGENT_SETTING_PATH")
                                   ? "environment (AGENT_SETTING_PATH)"
                                   : "default";
    char folder[261] = {};
    // One byte less than the buffer is offered, so the last of the 261 stays zero. A result of 0
    // becomes an empty path, which requireSettingsFolder reports.
    if (GetAgentSettingPath(folder, sizeof folder - 1) == 0) return {"", source, ""};
    return {folder, source, ""};
}

std::filesystem::path settingsFile(const char *name) {
    return std::filesystem::path(settingsFolder().path) / name;
}

Location configurationFile() {
    if (inEnvironment("SWSETTING_CONFIG"))
        return {std::getenv("SWSETTING_CONFIG"), "environment (SWSETTING_CONFIG)", ""};
#if defined(_WIN32)
    return {"%ProgramData%\\Vantrel\\swsetting\\swsetting.conf", "default", ""};
#else
    return {"/etc/swsetting/swsetting.conf", "default", ""};
#endif
}

void requireSettingsFolder() {
    const Location folder = settingsFolder();
    const std::string from = " (from " + folder.source + ")";
    if (folder.path.empty())
        throw Failure(
            "the agent's library reports no settings folder: its path is longer than "
            "259 bytes" +
            from);
    std::error_code error;
    const auto status = std::filesystem::status(folder.path, error);
    // Tested before `error`, which may be set for a missing path too and would give the less exact
    // message.
    if (status.type() == std::filesystem::file_type::not_found)
        throw Failure("the settings folder " + folder.path + " does not exist (" +
                      std::make_error_code(std::errc::no_such_file_or_directory).message() + ")" +
                      from);
    if (error)
        throw Failure("cannot reach the settings folder " + folder.path + ": " + error.message() +
                      from);
    if (status.type() != std::filesystem::file_type::directory)
        throw Failure(folder.path + " is not a folder" + from);
    // Opening the listing tests read permission on the folder itself, which status does not need.
    std::filesystem::directory_iterator entries(folder.path, error);
    if (error)
        throw Failure("cannot read the settings folder " + folder.path + ": " + error.message() +
                      from);
}

bool fileExists(const std::filesystem::path &path) {
    std::error_code error;
    // The overload with an error code reports trouble as false instead of throwing.
    return std::filesystem::exists(path, error);
}

}  // namespace swsettingctl
