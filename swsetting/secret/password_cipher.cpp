#include "secret/password_cipher.h"

#include <cstring>

#include "secret/aes128.h"
#include "secret/secure_memory.h"

namespace swsetting {

namespace {

using aes128::kBlockSize;

// The output holds two digits per byte and a NUL, so at most this many whole
// blocks; a clear text must leave room in them for at least one pad byte.
constexpr std::size_t kMaxBlocks = (kPasswordCipherOutputSize - 1) / 2 / kBlockSize;
constexpr std::size_t kMaxClearLength = kMaxBlocks * kBlockSize - 1;

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case, or -1 for any other
// character.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One byte from a pair of characters, read like a hexadecimal number of at
// most two digits: reading stops at the first character that is not a digit,
// and a pair without a leading digit gives 0.
std::uint8_t decodeHexPair(char high, char low) {
    const int h = hexDigitValue(high);
    if (h < 0) return 0;
    const int l = hexDigitValue(low);
    if (l < 0) return static_cast<std::uint8_t>(h);
    return static_cast<std::uint8_t>(h * 16 + l);
}

}  // namespace

PasswordKey::~PasswordKey() {
    secureZero(bytes, sizeof bytes);
}

DecryptedPassword::~DecryptedPassword() {
    secureZero(bytes.data(), bytes.size());
}

int encryptMailPassword(std::string_view clear, char (&out)[kPasswordCipherOutputSize],
                        const PasswordKey &key) {
    const std::size_t length = clear.size();
    if (length == 0 || length > kMaxClearLength) return 0;

    // Every text gets between 1 and 16 pad bytes, each holding the pad length.
    const std::size_t pad = kBlockSize - length % kBlockSize;
    const std::size_t blockCount = (length + pad) / kBlockSize;
    std::uint8_t blocks[kMaxBlocks][kBlockSize];
    std::memcpy(blocks, clear.data(), length);
    std::memset(&blocks[0][0] + length, static_cast<int>(pad), pad);

    if (!aes128::cipherBlocks(aes128::Direction::Encrypt, key.bytes, &blocks[0][0], blockCount))
        return 0;
    char *digit = out;
    for (std::size_t i = 0; i < blockCount; ++i) {
        for (const std::uint8_t byte : blocks[i]) {
            *digit++ = kHexDigits[byte >> 4];
            *digit++ = kHexDigits[byte & 0x0f];
        }
    }
    *digit = '\0';
    secureZero(blocks, sizeof blocks);
    return static_cast<int>(digit - out);
}

DecryptedPassword decryptMailPassword(std::string_view hex, const PasswordKey &key) {
    DecryptedPassword result;
    // Callers pass whole blocks only; anything else gives no bytes.
    if (hex.empty() || hex.size() % (2 * kBlockSize) != 0) return result;

    result.bytes.resize(hex.size() / 2);
    for (std::size_t i = 0; i < result.bytes.size(); ++i)
        result.bytes[i] = decodeHexPair(hex[2 * i], hex[2 * i + 1]);

    if (!aes128::cipherBlocks(aes128::Direction::Decrypt, key.bytes, result.bytes.data(),
                              result.bytes.size() / kBlockSize)) {
        result.bytes.clear();  // already wiped; no output
        return result;
    }

    // Only the last byte is tested; the other pad bytes are not compared.
    const std::uint8_t pad = result.bytes.back();
    if (pad >= 1 && pad <= kBlockSize) {
        result.validPad = true;
        result.clearLength = result.bytes.size() - pad;
    }
    return result;
}

}  // namespace swsetting
