// Where the settings live and where each location came from: the command
// line, the environment or the default.
#pragma once

#include <filesystem>
#include <string>

namespace swsettingctl {

struct Location {
    std::string path;
    std::string source;  // "--folder", "environment (AGENT_SETTING_PATH)", "default"
    std::string name;    // in messages; the path when empty
    std::string shown() const { return name.empty() ? path : name; }
};

// Sets an environment variable of this process for the library to see.
void setEnvironment(const std::string &name, const std::string &value);
// --folder DIR: the settings folder for this run.
void useFolderOption(const std::string &folder);

// The settings folder the library uses, as the agent's library reports it.
Location settingsFolder();
// The file of a settings family in that folder.
std::filesystem::path settingsFile(const char *name);
// Where the library takes its cipher key and administrator password from.
Location configurationFile();
// The registry, or the store that stands in for it (registry_command.cpp,
// no_registry_command.cpp).
Location registryStore();
extern const char *const kSwmgtKey;

// Throws Failure when the settings folder is missing or cannot be read,
// with the system's reason and where the folder came from.
void requireSettingsFolder();

// Whether a file is there (false also when its folder cannot be read).
bool fileExists(const std::filesystem::path &path);

}  // namespace swsettingctl
