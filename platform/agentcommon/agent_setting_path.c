#define _GNU_SOURCE /* secure_getenv */

#include "agent_setting_path.h"

#include <stdlib.h>
#include <string.h>

#include "environment.h"

#if defined(_WIN32)
#include <shlobj.h>
#include <windows.h>

/* Writes %ProgramData%\Vantrel\Agent\settings into `folder`, the machine's
 * folder for data all users share as the system names it (not the
 * variable, which any caller may set), in the ANSI code page the library's
 * paths are in. Returns 0 when the system names no such folder or a
 * character of it has no place in the code page. */
static int programDataFolder(char *folder, size_t size) {
    static const char subfolder[] = "\\Vantrel\\Agent\\settings";
    PWSTR programData = NULL;
    if (SHGetKnownFolderPath(&FOLDERID_ProgramData, KF_FLAG_DEFAULT, NULL, &programData) != S_OK) {
        CoTaskMemFree(programData);
        return 0;
    }
    BOOL unmapped = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, programData, -1, folder,
                                           (int)size, NULL, &unmapped);
    CoTaskMemFree(programData);
    if (length <= 0 || unmapped || (size_t)length + sizeof subfolder - 1 > size) return 0;
    memcpy(folder + length - 1, subfolder, sizeof subfolder);
    return 1;
}
#endif

int GetAgentSettingPath(char *buffer, int size) {
    const char *folder = platformEnvironmentValue("AGENT_SETTING_PATH");
#if defined(_WIN32)
    char programData[3 * MAX_PATH];
    if (folder == NULL || folder[0] == '\0') {
        if (!programDataFolder(programData, sizeof programData)) return 0;
        folder = programData;
    }
#endif
    if (folder == NULL || folder[0] == '\0') folder = AGENT_SETTING_DEFAULT_FOLDER;
    size_t length = strlen(folder);
    if (buffer == NULL || size <= 0 || length >= (size_t)size) return 0;
    memcpy(buffer, folder, length + 1);
    return 1;
}
