/* A test build of the agent's common library: GetAgentSettingPath answers
 * what the test asks for and records how it was called. */
#ifndef AGENT_STAND_IN_H
#define AGENT_STAND_IN_H

#include "agent_setting_path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next calls return `result` and, when the result is not 0 and the
 * folder fits, write `folder`. */
AGENTCOMMON_API void agentStandInAnswer(int result, const char *folder);

/* The size the last call was offered, and how many bytes of its buffer were
 * zero, counting up to one byte past that size. */
AGENTCOMMON_API int agentStandInOfferedSize(void);
AGENTCOMMON_API int agentStandInZeroedBytes(void);

#ifdef __cplusplus
}
#endif

#endif /* AGENT_STAND_IN_H */
