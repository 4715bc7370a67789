// What every fuzz target shares: a settings folder of its own, the input
// put there as a settings file, and the checks that no record text runs
// past its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace swsetting::fuzz {

// The process's settings folder, made on first use and set as the agent's
// settings folder, with a cipher key and no configuration file.
const std::string &settingsFolder();

// Writes the input as the file `name` of the settings folder; returns its path.
std::string putSettingsFile(const char *name, const std::uint8_t *data, std::size_t size);

// Aborts (a finding) unless the text field ends within its width.
template <std::size_t N>
void requireTerminated(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace swsetting::fuzz
