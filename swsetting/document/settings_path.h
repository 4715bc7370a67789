// Where a settings file lives: the agent's settings folder and the file name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace swsetting {

// A settings path fits a 255-byte buffer with its NUL.
constexpr std::size_t kSettingsPathSize = 255;

// The families differ in how they ask the agent for its settings folder.
enum class SettingsFamily { Email, Schedule, EventLogger, UserDatabase };

// The path of `fileName` in the settings folder; the bare file name (which
// the system resolves against the current directory) when the agent does not
// report the folder. Empty when the path would not fit kSettingsPathSize.
std::optional<std::string> buildSettingPath(SettingsFamily family, const char *fileName);

}  // namespace swsetting
