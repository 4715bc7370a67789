/*
 * Checks the mail password cipher against references that do not depend on it: published AES-128
 * answers, OpenSSL where the build has it, and single raw block operations. The helpers turn
 * hexadecimal text into bytes and back, and encrypt() wraps the function under test.
 * encryptRawBlocks adds no padding, so a test can hand decryptMailPassword a plaintext with
 * whatever last byte it wants. The block primitive is checked by its own test, and the cipher
 * tests then use it to compute the results they expect.
 */
#include "secret/password_cipher.h"

#include <gtest/gtest.h>
#if defined(SWSETTING_TEST_WITH_OPENSSL)
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "secret/aes128.h"

namespace swsetting {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time; the i + 1 bound drops a trailing odd digit. std::stoi throws on a
// pair without a leading digit, so this helper needs well-formed text, and the malformed pairs
// below go to decryptMailPassword instead.
Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Writes the high half of a byte first: 0x4f gives 4, then 15, so "4f". The digits are lowercase
// because tests compare this text directly with what encrypt() returns.
std::string toHex(const std::uint8_t *data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0f];
    }
    return hex;
}

std::string toHex(const Bytes &bytes) {
    return toHex(bytes.data(), bytes.size());
}

// The key starts as zeros, so a short text leaves a zero tail: the 12 characters of the test key
// are followed by zero bytes. The copy has no bound of its own, so the text must fit in key.bytes.
PasswordKey makeKey(std::string_view text) {
    PasswordKey key{};
    std::memcpy(key.bytes, text.data(), text.size());
    return key;
}

// Works on a copy because cipherBlocks changes its buffer in place. The count is a whole-number
// division, so the input must be a multiple of the block size for its last bytes to be processed.
Bytes blockOp(bool encrypt, const Bytes &key, const Bytes &input) {
    std::uint8_t keyBytes[aes128::kKeySize];
    Bytes blocks = input;
    // keyBytes has no initial values, so the key must supply exactly kKeySize bytes.
    std::copy(key.begin(), key.end(), keyBytes);
    const std::size_t count = blocks.size() / aes128::kBlockSize;
    EXPECT_TRUE(
        aes128::cipherBlocks(encrypt ? aes128::Direction::Encrypt : aes128::Direction::Decrypt,
                             keyBytes, blocks.data(), count));
    return blocks;
}

// The hexadecimal text of `blocks` (whole 16-byte blocks) encrypted one by one.
std::string encryptRawBlocks(const PasswordKey &key, const Bytes &blocks) {
    const Bytes keyBytes(key.bytes, key.bytes + sizeof key.bytes);
    std::string hex;
    // One call per block, so a digit group of the result cannot depend on the blocks beside it.
    for (std::size_t i = 0; i < blocks.size(); i += aes128::kBlockSize) {
        const Bytes block(blocks.begin() + i, blocks.begin() + i + aes128::kBlockSize);
        hex += toHex(blockOp(true, keyBytes, block));
    }
    return hex;
}

#if defined(SWSETTING_TEST_WITH_OPENSSL)
// OpenSSL's AES-128-ECB with its standard padding, as lowercase hex.
std::string opensslEncrypt(const PasswordKey &key, std::string_view clear) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to a block more than it was given and then a final padding block. Two
    // spare blocks cover both.
    std::vector<unsigned char> out(clear.size() + 2 * aes128::kBlockSize);
    int written = 0;
    int finalWritten = 0;
    // The chain stops at the first failing step, so a null context is not used and the final block
    // goes right after the `written` bytes.
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.bytes, nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &written,
                                      reinterpret_cast<const unsigned char *>(clear.data()),
                                      static_cast<int>(clear.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // This text is not hexadecimal, so a failure here shows as a mismatch in the comparing test.
    if (!ok) return "openssl failed";
    return toHex(out.data(), static_cast<std::size_t>(written + finalWritten));
}

#endif

// Takes the text by the returned digit count rather than by its terminator; a refused password
// returns 0 and gives an empty string.
std::string encrypt(std::string_view clear, const PasswordKey &key) {
    char out[kPasswordCipherOutputSize];
    const int digits = encryptMailPassword(clear, out, key);
    return std::string(out, static_cast<std::size_t>(digits));
}

const PasswordKey &testKey() {
    static const PasswordKey key = makeKey("k3y-of-t3sts");
    return key;
}

TEST(Aes128, KnownAnswersBothDirections) {
    struct Vector {
        const char *key, *plain, *cipher;
    };
    const Vector vectors[] = {
        // The standard's example vector for AES-128 and its cipher walkthrough.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.key);
        // Both directions are compared with the table. Decrypting the output of the first call
        // instead would let matching errors in the two directions cancel out.
        EXPECT_EQ(toHex(blockOp(true, fromHex(v.key), fromHex(v.plain))), v.cipher);
        EXPECT_EQ(toHex(blockOp(false, fromHex(v.key), fromHex(v.cipher))), v.plain);
    }
}

// OpenSSL serves as the reference where it is installed (not in the
// Windows build).
#if defined(SWSETTING_TEST_WITH_OPENSSL)
TEST(MailCipher, MatchesOpensslAndRoundTripsForRandomKeysAndTexts) {
    std::mt19937 random(20240611u);  // fixed so that a failure reproduces
    // Raw engine output keeps the sequence the same on every standard library.
    const auto pick = [&random](unsigned low, unsigned high) {
        // The remainder keeps both ends in range: pick(0x01, 0x7f) is 1 plus 0 to 126.
        return static_cast<char>(low + random() % (high - low + 1));
    };
    for (int round = 0; round < 24; ++round) {
        // One to 16 characters, which is what makeKey can hold; shorter keys also cover the zero
        // tail.
        std::string keyText(1 + random() % 16, '\0');
        for (char &c : keyText) c = pick(0x01, 0x7f);
        const PasswordKey key = makeKey(keyText);
        // These are the accepted lengths. They include 16, 32 and 48, where a whole block of
        // padding is added.
        for (std::size_t length = 1; length <= 63; ++length) {
            std::string clear(length, '\0');
            for (char &c : clear) c = pick(0x01, 0xff);  // any byte but the NUL
            SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(length));

            const std::string hex = encrypt(clear, key);
            ASSERT_EQ(hex, opensslEncrypt(key, clear));

            const DecryptedPassword back = decryptMailPassword(hex, key);
            ASSERT_TRUE(back.validPad);
            ASSERT_EQ(back.clearLength, length);
            // The decrypted bytes still include the pad: 20 characters give 64 digits and 32
            // bytes, with clearLength 20.
            ASSERT_EQ(back.bytes.size(), hex.size() / 2);
            EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.begin() + length), clear);
        }
    }
}
#endif

// The pad is 16 - length % 16 and the digits are twice the padded length. Length 17 gets 15 pad
// bytes, so 32 bytes and 64 digits; length 63 gets one, so 128 digits. Lengths 0 and 64 are the
// nearest refused ones.
TEST(MailCipher, OutputLengthAndPadFollowTheTextLength) {
    struct Case {
        std::size_t length;
        int digits;  // 0: refused
        std::uint8_t pad;
    };
    const Case cases[] = {
        {0, 0, 0},    {1, 32, 15},  {15, 32, 1}, {16, 64, 16}, {17, 64, 15},
        {32, 96, 16}, {63, 128, 1}, {64, 0, 0},  {65, 0, 0},   {200, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        const std::string clear(c.length, 'p');
        char out[kPasswordCipherOutputSize];
        // '#' is no hexadecimal digit, so a refused call that wrote anything to the buffer is
        // noticed.
        std::memset(out, '#', sizeof out);
        const int digits = encryptMailPassword(clear, out, testKey());
        ASSERT_EQ(digits, c.digits);
        if (digits == 0) {
            EXPECT_TRUE(
                std::all_of(std::begin(out), std::end(out), [](char x) { return x == '#'; }));
            continue;
        }
        EXPECT_EQ(out[digits], '\0');
        const DecryptedPassword back =
            decryptMailPassword(std::string_view(out, static_cast<std::size_t>(digits)), testKey());
        ASSERT_EQ(back.bytes.size(), c.length + c.pad);
        for (std::size_t i = c.length; i < back.bytes.size(); ++i) EXPECT_EQ(back.bytes[i], c.pad);
    }
}

TEST(MailCipher, EqualBlocksGiveEqualDigitGroupsWithoutChaining) {
    const std::string a(16, 'A');
    const std::string b(16, 'B');
    // 48 characters fill three blocks, so a fourth holds only padding: 64 bytes, 128 digits, with
    // group n starting at digit 32 * n.
    const std::string hex = encrypt(a + b + a, testKey());
    ASSERT_EQ(hex.size(), 128u);
    EXPECT_EQ(hex, encrypt(a + b + a, testKey()));

    // Each group is the block cipher of its own block alone, the pad block too.
    const std::string blockA = encryptRawBlocks(testKey(), Bytes(a.begin(), a.end()));
    EXPECT_EQ(hex.substr(0, 32), blockA);
    EXPECT_EQ(hex.substr(64, 32), blockA);
    EXPECT_NE(hex.substr(32, 32), hex.substr(0, 32));
    // The parentheses make sixteen bytes of value 16, the full pad block; braces would make two
    // bytes.
    EXPECT_EQ(hex.substr(96, 32), encryptRawBlocks(testKey(), Bytes(16, 16)));
}

TEST(MailCipher, CapitalDigitsDecryptLikeLowercase) {
    const std::string clear = "Secret password of 31 chars....";
    const std::string lower = encrypt(clear, testKey());
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Without a letter among the digits both spellings would be equal and the test would prove
    // nothing.
    ASSERT_NE(upper, lower);
    std::string mixed = lower;
    // A step of three reaches both places of a pair: index 0 is the high digit of the first pair,
    // index 3 the low digit of the second.
    for (std::size_t i = 0; i < mixed.size(); i += 3)
        mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));

    for (const std::string &hex : {upper, mixed}) {
        const DecryptedPassword back = decryptMailPassword(hex, testKey());
        ASSERT_TRUE(back.validPad);
        EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.begin() + back.clearLength), clear);
    }
}

// A last byte of 1 to 16 is valid and is taken off the length: two blocks ending in 3 leave 32 - 3
// = 29. The values 0 and 17 lie just outside, and an invalid pad gives length 0 while the bytes
// still come back whole.
TEST(MailCipher, PadTestLooksOnlyAtTheLastByte) {
    struct Case {
        std::size_t blocks;
        std::uint8_t last;
        bool valid;
        std::size_t clearLength;
    };
    const Case cases[] = {
        {1, 0, false, 0}, {1, 17, false, 0}, {2, 17, false, 0}, {1, 255, false, 0},
        {1, 1, true, 15}, {1, 16, true, 0},  {2, 16, true, 16}, {2, 3, true, 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("blocks " + std::to_string(c.blocks) + ", last " + std::to_string(c.last));
        // Bytes that are no pad at all, so only the last one can decide.
        Bytes raw(c.blocks * aes128::kBlockSize);
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0x40 + i);
        raw.back() = c.last;

        const DecryptedPassword back =
            decryptMailPassword(encryptRawBlocks(testKey(), raw), testKey());
        EXPECT_EQ(back.bytes, raw);
        EXPECT_EQ(back.validPad, c.valid);
        EXPECT_EQ(back.clearLength, c.clearLength);
    }
}

// A bad second digit leaves the first as the whole value, so "4g" is 0x04 and not 0x40. A bad
// first digit makes the pair 0 whatever follows, so "g4" is 0x00.
TEST(MailCipher, MalformedPairsDecodeAsTheirLeadingDigit) {
    struct Case {
        const char *pair;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"4f", 0x4f}, {"A9", 0xa9}, {"4g", 0x04}, {"f ", 0x0f}, {"0x", 0x00}, {"7-", 0x07},
        {"g4", 0x00}, {" 4", 0x00}, {"-1", 0x00}, {"+5", 0x00}, {"zz", 0x00},
    };
    const std::string filler = "00112233445566778899aabbccddeeff";
    for (const Case &c : cases) {
        // First and last pair of the block, to catch a misplaced decoding.
        for (const std::size_t at : {std::size_t{0}, std::size_t{30}}) {
            SCOPED_TRACE(std::string("pair \"") + c.pair + "\" at " + std::to_string(at));
            std::string hex = filler;
            hex.replace(at, 2, c.pair);
            Bytes cipher = fromHex(filler);
            // Two digits make a byte, so the pair at digit 30 is byte 15. Decrypting this patched
            // block gives the expected result without using the decoder under test.
            cipher[at / 2] = c.value;
            const Bytes keyBytes(testKey().bytes, testKey().bytes + 16);

            const DecryptedPassword back = decryptMailPassword(hex, testKey());
            EXPECT_EQ(back.bytes, blockOp(false, keyBytes, cipher));
        }
    }
}

}  // namespace
}  // namespace swsetting
