// Feeds arbitrary bytes as the settings file, then writes a full record into
// it with writeBGASchdSetting. Every write must return a defined status, and
// a file it saved must read back.
#include <swsetting/swsetting.h>

#include <cstring>

#include "fuzz_support.h"

namespace {

BGASchdSetting record() {
    BGASchdSetting s{};
    s.numMPSchd = s.numBRCSchd = s.numSCSchd = s.numPSOnSchd = s.numPSOffSchd = 1;
    s.numNTPSchd = 2;
    s.numRCSchd = 5;  // past the four slots
    std::strcpy(s.version, "2.0");
    s.scSchd.recurType = 3;
    s.scSchd.recurDayPattern = 1;
    for (BGARCSchd &rc : s.rcSchd) {
        rc.numLogicalDrive = 300;  // past the 256 entries
        for (std::uint16_t &device : rc.deviceID) device = 65535;
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    swsetting::fuzz::putSettingsFile("bgasetting.xml", data, size);
    static const BGASchdSetting written = record();
    const std::int32_t status = writeBGASchdSetting(&written);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE && status != SWSETTING_E_SAVE)
        std::abort();
    if (status == SWSETTING_OK) {
        BGASchdSetting back{};
        if (readBGASchdSetting(&back) != SWSETTING_OK) std::abort();
        if (back.numRCSchd != 5 && back.numRCSchd != 0) std::abort();
        swsetting::fuzz::requireTerminated(back.version);
    }
    return 0;
}
