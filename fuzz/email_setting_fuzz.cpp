// Feeds arbitrary bytes to readEmailSetting as the settings file. Every call
// must return a defined status and leave every text field terminated within
// its field.
#include <swsetting/swsetting.h>

#include <cstdio>

#include "fuzz_support.h"

using swsetting::fuzz::requireTerminated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = swsetting::fuzz::putSettingsFile("emailsetting.xml", data, size);
    std::remove((path + ".old").c_str());
    EmailSetting setting{};
    const std::int32_t status = readEmailSetting(&setting);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE && status != SWSETTING_E_CONFIG)
        std::abort();
    requireTerminated(setting.SMTPHost);
    requireTerminated(setting.username);
    requireTerminated(setting.password);
    requireTerminated(setting.from);
    requireTerminated(setting.subject);
    return 0;
}
