// Feeds arbitrary bytes to readBGASchdSetting as the settings file. Every
// call must return a defined status and leave the version terminated.
#include <swsetting/swsetting.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    swsetting::fuzz::putSettingsFile("bgasetting.xml", data, size);
    BGASchdSetting setting{};
    const std::int32_t status = readBGASchdSetting(&setting);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE) std::abort();
    swsetting::fuzz::requireTerminated(setting.version);
    return 0;
}
