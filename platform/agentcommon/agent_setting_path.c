#define _GNU_SOURCE /* secure_getenv */

#include "agent_setting_path.h"

#include <stdlib.h>
#include <string.h>

#include "environment.h"

int GetAgentSettingPath(char *buffer, int size) {
    const char *folder = platformEnvironmentValue("AGENT_SETTING_PATH");
    if (folder == NULL || folder[0] == '\0') folder = AGENT_SETTING_DEFAULT_FOLDER;
    size_t length = strlen(folder);
    if (buffer == NULL || size <= 0 || length >= (size_t)size) return 0;
    memcpy(buffer, folder, length + 1);
    return 1;
}
