// Every status of the library, named, with what to do about it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "family.h"

namespace swsettingctl {

// Whether a file is there (false also when its folder cannot be read).
bool fileExists(const std::filesystem::path &path);

// The settings folder the library uses, as the agent's library reports it.
std::string settingsFolder();
// Where the library takes its cipher key and administrator password from.
std::string configurationFile();
// The registry, or the store that stands in for it.
std::string registryStore();
extern const char *const kSwmgtKey;

// "cannot parse bgasetting.xml (0x80000): ..." for a status of `family`
// other than 0.
std::string statusText(int32_t status, const Family &family);

}  // namespace swsettingctl
