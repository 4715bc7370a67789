// The e-mail notification settings file "emailsetting.xml" and the record
// EmailSetting.
#pragma once

#include <swsetting/swsetting.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret/stored_password.h"

namespace swsetting {

// The bodies of readEmailSetting and writeEmailSetting.
std::int32_t readEmailSettingFile(EmailSetting &setting);
std::int32_t writeEmailSettingFile(EmailSetting &setting);

// Writes the default document when there is no file.
void createEmailSettingFile();

// Applies one element of the file to the record. Returns 0, or
// SWSETTING_E_CONFIG when an encrypted password needs a key and none is
// configured.
std::int32_t readEmailSettingField(std::string_view name, const std::optional<std::string> &text,
                                   EmailSetting &setting, StoredPasswords &passwords);

}  // namespace swsetting
