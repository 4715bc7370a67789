// The software management's registry key: its settings and one subkey per
// daemon, read into SwmgtSetting; a daemon's startup type written back.
#pragma once

#include <swsetting/swsetting.h>

#include <cstdint>

#include "os/registry_key.h"

namespace swsetting {

// The bodies of readSwmgt and writeSwmgtDaemonStarttype.
std::int32_t readSwmgtSetting(SwmgtSetting &setting);
std::int32_t writeStartupType(const char *daemon, std::uint32_t startupType);

// The key, under HKEY_LOCAL_MACHINE in the 32-bit view.
inline constexpr const char *kSwmgtKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
inline constexpr REGSAM kSwmgtView = KEY_WOW64_32KEY;

// Reads the values of one daemon's open subkey into `entry`, which the
// caller cleared; `*enabled` is 1 unless the subkey's "Enabled" says
// otherwise. ERROR_SUCCESS, or the status of the enumeration call that
// failed (a name or value that does not fit, a store that cannot be read).
LONG readSwmgtDaemon(HKEY subkey, SwmgtDaemon *entry, std::uint32_t *enabled);

}  // namespace swsetting
