/*
 * The platform stand-ins' environment variables, read as a library that
 * may run in a privileged host must read them: a process that runs with
 * privileges its caller lacks (setuid, setgid, file capabilities: AT_SECURE
 * on Linux) never takes them from its caller, who would otherwise choose
 * the files it uses. Windows has no such processes. A C file that includes
 * this defines _GNU_SOURCE first (secure_getenv).
 */
#ifndef PLATFORM_ENVIRONMENT_H
#define PLATFORM_ENVIRONMENT_H

#include <stdlib.h>

/* The variable's value, or NULL where it is unset or the process is
 * privileged beyond its caller. */
static inline const char *platformEnvironmentValue(const char *name) {
#if defined(_WIN32)
    return getenv(name);
#else
    return secure_getenv(name);
#endif
}

#endif /* PLATFORM_ENVIRONMENT_H */
