// Deployment settings of the library, read anew on every call that needs
// them: an environment variable overrides the configuration file (one that
// is set but empty counts as unset, and a process that runs with privileges
// its caller lacks, such as a setuid or file-capability host, takes none:
// os/environment.h).
//
//   SWSETTING_MAIL_PASSWORD_KEY  key of the password cipher (mailPasswordKey)
//   SWSETTING_ADMIN_PASSWORD     initial administrator password (adminPassword)
//   SWSETTING_CONFIG             the configuration file; by default
//                                fs::defaultConfigurationPath()
//
// The file holds lines "name = value"; blank lines and lines starting with
// "#" are skipped, and white space around names and values is dropped.
// Values are never printed or logged.
#pragma once

#include <cstddef>
#include <optional>

#include "secret/password_cipher.h"

namespace swsetting {

// The configured cipher key: 1 to 16 ASCII characters, followed by zero
// bytes up to 16. Empty when it is missing or invalid.
std::optional<PasswordKey> configuredPasswordKey();

// The configured initial administrator password, NUL-terminated: 1 to
// kMaxAdminPasswordLength bytes without control characters. Wiped when
// dropped.
constexpr std::size_t kMaxAdminPasswordLength = 103;
struct AdminPassword {
    char text[kMaxAdminPasswordLength + 1];
    ~AdminPassword();
};

// Empty when it is missing or invalid.
std::optional<AdminPassword> configuredAdminPassword();

}  // namespace swsetting
