// Feeds arbitrary bytes to readEvtlogSetting as the settings file. Every call
// must return a defined status, leave every text field terminated within its
// field and the count of source settings within its 20 entries; a record
// read whole must also write and read back.
#include <swsetting/swsetting.h>

#include <cstdio>

#include "fuzz_support.h"

using swsetting::fuzz::requireTerminated;

namespace {

void requireSourceTerminated(const EvtlogSourceSetting &s) {
    requireTerminated(s.WWN);
    requireTerminated(s.sourceName);
    requireTerminated(s.filename);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    swsetting::fuzz::putSettingsFile("evtlogsetting.xml", data, size);
    EvtlogSetting setting{};
    const std::int32_t status = readEvtlogSetting(&setting);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE &&
        status != SWSETTING_E_FORWARD_SPEC && status != SWSETTING_E_CONFIG)
        std::abort();
    if (setting.numSettings > 20) std::abort();
    requireTerminated(setting.version);
    requireSourceTerminated(setting.defaultSetting);
    for (const EvtlogSourceSetting &s : setting.settings) requireSourceTerminated(s);
    const EvtlogHttpForward &f = setting.httpForward;
    requireTerminated(f.ip);
    requireTerminated(f.url);
    requireTerminated(f.username);
    requireTerminated(f.password);
    requireTerminated(f.method);
    if (status != SWSETTING_OK) return 0;

    // What was read is written and read back to the same source settings.
    if (writeEvtlogSetting(&setting) != SWSETTING_OK) std::abort();
    EvtlogSetting back{};
    if (readEvtlogSetting(&back) != SWSETTING_OK || back.numSettings > setting.numSettings)
        std::abort();
    return 0;
}
