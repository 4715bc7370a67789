/*
 * Keeps the answer a test sets in static variables, where it stays until set again, and records
 * each request's size and leading zeros for the test to read afterwards.
 */
#include "agent_stand_in.h"

#include <string.h>

static int answerResult = 1;
static char answerFolder[1024] = "folder";
static int lastOfferedSize = -1;
static int lastZeroedBytes = -1;

void agentStandInAnswer(int result, const char *folder) {
    answerResult = result;
    /* The last byte is never written and stays zero, so even a cut folder is terminated. */
    strncpy(answerFolder, folder, sizeof answerFolder - 1);
}

int agentStandInOfferedSize(void) {
    return lastOfferedSize;
}
int agentStandInZeroedBytes(void) {
    return lastZeroedBytes;
}

int GetAgentSettingPath(char *buffer, int size) {
    lastOfferedSize = size;
    /* The e-mail family zeroes one byte more than it offers. */
    int zeroed = 0;
    while (zeroed < size + 1 && buffer[zeroed] == '\0') ++zeroed;
    lastZeroedBytes = zeroed;
    if (answerResult != 0 && strlen(answerFolder) < (size_t)size)
        memcpy(buffer, answerFolder, strlen(answerFolder) + 1);
    return answerResult;
}
