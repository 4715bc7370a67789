// The passwords that the settings files hold encrypted: the e-mail
// settings' SMTP password and the event logger's forwarding password. One
// object serves one call: the configured key is fetched the first time the
// call needs it and kept (wiped when the object goes) for the rest of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "secret/password_cipher.h"

namespace swsetting {

class StoredPasswords {
public:
    // The lowercase hexadecimal text that the cipher makes of `clear`; empty
    // for an empty text (or one too long for the cipher). False, with `hex`
    // untouched, when a text must be encrypted and no valid key is
    // configured.
    bool encrypt(std::string_view clear, std::string &hex);

    // Decrypts `hex`, a text whose length is a non-zero multiple of 32 (the
    // caller tests that). Empty when no valid key is configured.
    std::optional<DecryptedPassword> decrypt(std::string_view hex);

private:
    const PasswordKey *key();
    bool fetched_ = false;
    std::optional<PasswordKey> key_;
};

}  // namespace swsetting
