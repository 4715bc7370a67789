// The daemon subkeys of the Swmgt key as the registry holds them: the
// library's list names daemons by their "Name" value, while a start type
// is set by the subkey's name.
#pragma once

#include <swsetting/swsetting.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace swsettingctl {

// The subkey of each daemon of the library's list, in the list's order
// ("" where none matches).
std::vector<std::string> subkeysOfListed(const SwmgtSetting &list);

// The "StartupType" value of a daemon's subkey, if it has one.
std::optional<uint32_t> startupTypeOf(const std::string &subkey);

}  // namespace swsettingctl
