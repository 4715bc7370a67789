// The exported functions. Every one follows the same rules: a null pointer
// that the call needs returns SWSETTING_E_NULL_ARGUMENT and touches nothing;
// no exception crosses the C interface (one that escapes, such as memory
// running out, becomes the call's failure status); the body is the family's.
#include <swsetting/swsetting.h>

#include <cstdint>

#include "families/daemon_registry.h"
#include "families/email_setting.h"
#include "families/evtlog_setting.h"
#include "families/schedule_setting.h"
#include "families/user_database.h"

namespace swsetting {
namespace {

template <typename... Pointers>
bool anyNull(const Pointers *...pointers) {
    return ((pointers == nullptr) || ...);
}

// Runs `body` unless a pointer it needs is null; `failure` is what an
// exception that escapes the body becomes.
template <typename Body, typename... Pointers>
std::int32_t exported(std::int32_t failure, Body &&body, const Pointers *...needed) noexcept {
    if (anyNull(needed...)) return SWSETTING_E_NULL_ARGUMENT;
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace
}  // namespace swsetting

using swsetting::exported;

extern "C" {

int32_t readEmailSetting(EmailSetting *setting) {
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::readEmailSettingFile(*setting); }, setting);
}

int32_t writeEmailSetting(EmailSetting *setting) {
    return exported(
        SWSETTING_E_SAVE, [&] { return swsetting::writeEmailSettingFile(*setting); }, setting);
}

int32_t readBGASchdSetting(BGASchdSetting *setting) {
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::readScheduleFile(*setting); }, setting);
}

int32_t writeBGASchdSetting(const BGASchdSetting *setting) {
    return exported(
        SWSETTING_E_SAVE, [&] { return swsetting::writeScheduleFile(*setting); }, setting);
}

int32_t readEvtlogSetting(EvtlogSetting *setting) {
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::readEvtlogSettingFile(*setting); }, setting);
}

int32_t writeEvtlogSetting(const EvtlogSetting *setting) {
    return exported(
        SWSETTING_E_SAVE, [&] { return swsetting::writeEvtlogSettingFile(*setting); }, setting);
}

int32_t readSwmgt(void *, SwmgtSetting *setting) {
    return exported(
        SWSETTING_E_REGISTRY_KEY, [&] { return swsetting::readSwmgtSetting(*setting); }, setting);
}

int32_t writeSwmgtDaemonStarttype(void *, const char *daemon, uint32_t startupType) {
    return exported(
        SWSETTING_E_REGISTRY_SUBKEY,
        [&] { return swsetting::writeStartupType(daemon, startupType); }, daemon);
}

// `created` is set to 0 before anything else, even when the record is null.
int32_t createUserdb(Userdb *userdb, uint8_t *created) {
    if (created != nullptr) *created = 0;
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::createAndReadUserdb(*userdb, *created); },
        userdb, created);
}

int32_t readUserdb(Userdb *userdb, const char *path) {
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::readUserdbFile(*userdb, path); }, userdb, path);
}

int32_t writeUserdb(const Userdb *userdb) {
    return exported(
        SWSETTING_E_PARSE, [&] { return swsetting::writeUserdbFile(*userdb); }, userdb);
}

}  // extern "C"
