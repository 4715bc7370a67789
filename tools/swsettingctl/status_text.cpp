#include "status_text.h"

#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "agent_setting_path.h"

namespace swsettingctl {

const char *const kSwmgtKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel Technology Inc.\\Swmgt";

namespace {

std::string hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(status));
    return text;
}

std::string fileIn(const Family &family) {
    return std::string(family.file) + " in " + settingsFolder();
}

std::string parseText(const Family &family) {
    const std::string path = (std::filesystem::path(settingsFolder()) / family.file).string();
    if (&family == &emailFamily && fileExists(path + ".old"))
        return std::string(family.file) + " is damaged and " + family.file +
               ".old from an earlier recovery is in the way: move it aside";
    if (!fileExists(path))
        return std::string("cannot read ") + fileIn(family) +
               ": it does not exist (a read creates it) or the folder cannot be read";
    return "cannot parse " + fileIn(family) +
           ": the file is damaged, larger than 16 MiB or unreadable; repair it or move it aside "
           "to start from the defaults";
}

std::string configText(const Family &family) {
    if (&family == &userFamily)
        return "no initial administrator password: set SWSETTING_ADMIN_PASSWORD or "
               "adminPassword in " +
               configurationFile() + " (the default user database needs it)";
    return "no password cipher key: set SWSETTING_MAIL_PASSWORD_KEY or mailPasswordKey in " +
           configurationFile() + " (1 to 16 ASCII characters)";
}

}  // namespace

bool fileExists(const std::filesystem::path &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string settingsFolder() {
    char folder[261] = {};
    if (GetAgentSettingPath(folder, sizeof folder - 1) == 0)
        return "(the current folder: the agent reports none)";
    return folder;
}

std::string configurationFile() {
    const char *configured = std::getenv("SWSETTING_CONFIG");
    if (configured != nullptr && *configured != '\0') return configured;
#if defined(_WIN32)
    return "%ProgramData%\\Vantrel\\swsetting\\swsetting.conf";
#else
    return "/etc/swsetting/swsetting.conf";
#endif
}

std::string statusText(int32_t status, const Family &family) {
    const std::string code = " (" + hex(status) + ")";
    switch (status) {
        case SWSETTING_E_NULL_ARGUMENT:
            return "the library was called without a record" + code + ": report this as a fault";
        case SWSETTING_E_REGISTRY_KEY:
            return std::string("cannot open the daemon registry key ") + kSwmgtKey +
                   " (32-bit view) or the daemon's subkey" + code +
                   ": it is missing or not accessible in " + registryStore();
        case SWSETTING_E_REGISTRY_SUBKEY:
            return std::string("cannot open a daemon's subkey of ") + kSwmgtKey +
                   ", or cannot write its start type" + code + ": check the access rights of " +
                   registryStore();
        case SWSETTING_E_FORWARD_SPEC:
            return "the httpForward block of " + fileIn(family) +
                   " names no spec or an unknown one" + code +
                   ": make its spec userdefined, nx, wave or digi, or reset the event logger "
                   "settings";
        case SWSETTING_E_PARSE:
            return parseText(family) + code;
        case SWSETTING_E_ROOT:
            return fileIn(family) + " is no user database (its root element is not userDatabase)" +
                   code + ": move it aside to start from the defaults";
        case SWSETTING_E_SAVE:
            return "cannot save " + fileIn(family) + code +
                   ": check that the folder exists, is writable and has room; the previous file "
                   "is unchanged";
        case SWSETTING_E_CONFIG:
            return configText(family) + code;
        default:
            return std::string("unknown status of the ") + family.title + code;
    }
}

}  // namespace swsettingctl
