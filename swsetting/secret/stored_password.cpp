/*
 * Encrypts and decrypts the stored passwords with the key that key() fetches once. A failed lookup
 * is remembered too, so one object does not ask again.
 */
#include "secret/stored_password.h"

#include "secret/configuration.h"
#include "secret/secure_memory.h"

namespace swsetting {

const PasswordKey *StoredPasswords::key() {
    if (!fetched_) {
        key_ = configuredPasswordKey();
        fetched_ = true;
    }
    return key_ ? &*key_ : nullptr;
}

bool StoredPasswords::encrypt(std::string_view clear, std::string &hex) {
    // An empty text needs no key, so it succeeds even where none is configured.
    if (clear.empty()) {
        hex.clear();
        return true;
    }
    const PasswordKey *configured = key();
    if (configured == nullptr) return false;
    char digits[kPasswordCipherOutputSize];
    const int length = encryptMailPassword(clear, digits, *configured);
    // A length of 0 assigns no characters, so the unwritten buffer is not read.
    hex.assign(digits, static_cast<std::size_t>(length));
    secureZero(digits, sizeof digits);
    return true;
}

std::optional<DecryptedPassword> StoredPasswords::decrypt(std::string_view hex) {
    const PasswordKey *configured = key();
    if (configured == nullptr) return std::nullopt;
    return decryptMailPassword(hex, *configured);
}

}  // namespace swsetting
