// Prints what the library and the agent's stand-in take from the
// environment, one "name value" line each, reading and writing nothing
// else: the settings folder, the configured administrator password and
// cipher key (from SWSETTING_ADMIN_PASSWORD, SWSETTING_MAIL_PASSWORD_KEY or
// the SWSETTING_CONFIG file), and whether the registry store has the key
// named by the one argument. secure_environment_test.cpp runs it as a plain
// program and as one the kernel starts with AT_SECURE.
#include <sys/auxv.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "agent_setting_path.h"
#include "registry.h"
#include "secret/configuration.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char folder[512] = "";
    if (GetAgentSettingPath(folder, sizeof folder) != 1) std::strcpy(folder, "-");
    const std::optional<swsetting::AdminPassword> admin = swsetting::configuredAdminPassword();
    const std::optional<swsetting::PasswordKey> key = swsetting::configuredPasswordKey();
    std::string keyText = "-";
    if (key)
        keyText.assign(reinterpret_cast<const char *>(key->bytes),
                       strnlen(reinterpret_cast<const char *>(key->bytes), sizeof key->bytes));
    HKEY opened = nullptr;
    const LONG registry =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[1], 0, KEY_READ | KEY_WOW64_32KEY, &opened);
    if (registry == ERROR_SUCCESS) RegCloseKey(opened);
    std::printf("secure %lu\nfolder %s\nadminPassword %s\nmailPasswordKey %s\nregistry %ld\n",
                getauxval(AT_SECURE), folder, admin ? admin->text : "-", keyText.c_str(),
                static_cast<long>(registry));
    return 0;
}
