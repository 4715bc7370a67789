// The password cipher of the settings files: AES-128 in ECB mode with a
// PKCS#7-style pad, written as lowercase hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace swsetting {

// The 16-byte AES key made of the configured key text (1 to 16 ASCII
// characters) followed by zero bytes.
struct PasswordKey {
    std::uint8_t bytes[16];
    ~PasswordKey();
};

// Size of the output buffer of encryptMailPassword: room for 128 digits and
// the NUL, so clear texts of at most 63 bytes.
constexpr std::size_t kPasswordCipherOutputSize = 160;

// Encrypts `clear` and writes the NUL-terminated lowercase hexadecimal text
// into `out`. Returns the number of digits, or 0 (leaving `out` untouched)
// when `clear` is empty or too long for `out`.
int encryptMailPassword(std::string_view clear, char (&out)[kPasswordCipherOutputSize],
                        const PasswordKey &key);

// Result of decryptMailPassword; the bytes are wiped when it is dropped.
struct DecryptedPassword {
    std::vector<std::uint8_t> bytes;  // half as many as the text has digits
    bool validPad = false;            // the last byte lies between 1 and 16
    std::size_t clearLength = 0;      // bytes before the pad, when validPad
    DecryptedPassword() = default;
    DecryptedPassword(const DecryptedPassword &) = delete;
    DecryptedPassword &operator=(const DecryptedPassword &) = delete;
    DecryptedPassword(DecryptedPassword &&) = default;
    ~DecryptedPassword();

    // The clear text: the bytes before a valid pad, or all of them when
    // there is none, up to the first zero byte.
    std::string_view text() const {
        const char *clear = reinterpret_cast<const char *>(bytes.data());
        return std::string_view(clear, strnlen(clear, validPad ? clearLength : bytes.size()));
    }
};

// Decrypts a hexadecimal text whose length is a non-zero multiple of 32 (the
// caller checks that). Digits of either case are accepted; a pair whose
// first character alone is a hexadecimal digit gives that digit's value, and
// a pair whose first character is none gives 0.
DecryptedPassword decryptMailPassword(std::string_view hex, const PasswordKey &key);

}  // namespace swsetting
