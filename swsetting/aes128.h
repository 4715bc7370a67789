// AES-128 block cipher (FIPS-197): key expansion, forward and inverse cipher
// of one 16-byte block.
#pragma once

#include <cstdint>

namespace swsetting::aes128 {

constexpr int kBlockSize = 16;
constexpr int kKeySize = 16;

// The eleven round keys of the standard's key expansion; wiped when dropped.
struct KeySchedule {
    std::uint8_t roundKeys[176];
    ~KeySchedule();
};

void expandKey(const std::uint8_t (&key)[kKeySize], KeySchedule &schedule) noexcept;
void encryptBlock(const KeySchedule &schedule, std::uint8_t (&block)[kBlockSize]) noexcept;
void decryptBlock(const KeySchedule &schedule, std::uint8_t (&block)[kBlockSize]) noexcept;

}  // namespace swsetting::aes128
