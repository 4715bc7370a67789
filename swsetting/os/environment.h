// The library's environment variables, read as a library that may run in
// a privileged host must read them: a process that runs with privileges its
// caller lacks (setuid, setgid, file capabilities: AT_SECURE on Linux)
// never takes them from its caller, who would otherwise choose the files
// and secrets it uses. Windows has no such processes.
#pragma once

#include <stdlib.h>

namespace swsetting {

// The variable's value, or null where it is unset or the process is
// privileged beyond its caller.
inline const char *environmentValue(const char *name) {
#if defined(_WIN32)
    return getenv(name);
#else
    return secure_getenv(name);
#endif
}

}  // namespace swsetting
