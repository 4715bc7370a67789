/*
 * The agent's common library: where the agent keeps its settings files.
 */
#ifndef AGENT_SETTING_PATH_H
#define AGENT_SETTING_PATH_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(AGENTCOMMON_BUILD)
#define AGENTCOMMON_API __declspec(dllexport)
#else
#define AGENTCOMMON_API __declspec(dllimport)
#endif
#else
#define AGENTCOMMON_API __attribute__((visibility("default")))
#endif

/*
 * Writes the settings folder, NUL-terminated, into `buffer` of `size` bytes.
 * The folder is the value of the environment variable AGENT_SETTING_PATH,
 * or AGENT_SETTING_DEFAULT_FOLDER when that is unset or empty, or when the
 * process runs with privileges its caller lacks (setuid, setgid, file
 * capabilities), which never take the folder from their caller. On Windows
 * the default is the folder under %ProgramData% as the system names it,
 * which is AGENT_SETTING_DEFAULT_FOLDER where Windows keeps its default.
 * Returns 1 when the folder was written, 0 (buffer untouched) when it does
 * not fit (or, on Windows, the system names no %ProgramData%).
 */
AGENTCOMMON_API int GetAgentSettingPath(char *buffer, int size);

#if defined(_WIN32)
#define AGENT_SETTING_DEFAULT_FOLDER "C:\\ProgramData\\Vantrel\\Agent\\settings"
#else
#define AGENT_SETTING_DEFAULT_FOLDER "/var/lib/vantrel/agent/settings"
#endif

#ifdef __cplusplus
}
#endif

#endif /* AGENT_SETTING_PATH_H */
