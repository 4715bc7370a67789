// AES-128 (FIPS-197) in ECB mode without padding, from the platform's vetted
// implementation: OpenSSL's libcrypto on Linux (aes128_openssl.cpp), Windows
// CNG in the DLL (aes128_cng.cpp). Their table-free or hardware code does no
// secret-dependent lookups that a cache could tell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swsetting::aes128 {

constexpr int kBlockSize = 16;
constexpr int kKeySize = 16;

enum class Direction { Encrypt, Decrypt };

// Encrypts, or decrypts, `count` whole blocks at `blocks` in place, each on
// its own under `key`. The key schedule is wiped before the call returns.
// False when the platform's cipher could not be had (no memory); the
// blocks are then wiped.
bool cipherBlocks(Direction direction, const std::uint8_t (&key)[kKeySize], std::uint8_t *blocks,
                  std::size_t count) noexcept;

}  // namespace swsetting::aes128
