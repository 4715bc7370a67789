// Every status of the library, named, with what to do about it.
#pragma once

#include <cstdint>
#include <string>

#include "family.h"

namespace swsettingctl {

// "cannot parse bgasetting.xml in ... (0x80000): ..." for a status of
// `family` other than 0. For a file that does not load, the tool looks at
// the file itself to say why: missing, unreadable (the system's reason),
// held by another process, larger than the library reads, or damaged.
std::string statusText(int32_t status, const Family &family);

}  // namespace swsettingctl
