// AES-128-ECB through Windows CNG (bcrypt.dll).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <vector>

#include "secret/aes128.h"
#include "secret/secure_memory.h"

namespace swsetting::aes128 {

namespace {

// Runs the cipher in steps: cipherBlocks opens an AES provider through Algorithm, sets it to ECB,
// then builds a Key from it and processes the whole buffer in one call. The mode must be set
// before the key is made, since a key takes its chaining mode from the provider handle at
// creation. Both constructors report a CNG failure as a null handle, which cipherBlocks tests.
class Algorithm {
public:
    Algorithm() {
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle_, BCRYPT_AES_ALGORITHM, nullptr, 0)))
            handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm &) = delete;
    Algorithm &operator=(const Algorithm &) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// The key and its schedule, in memory of ours that is wiped when dropped.
class Key {
public:
    Key(BCRYPT_ALG_HANDLE algorithm, const std::uint8_t (&key)[kKeySize]) {
        DWORD objectSize = 0, got = 0;
        if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                              reinterpret_cast<PUCHAR>(&objectSize),
                                              sizeof objectSize, &got, 0)))
            return;
        // CNG keeps the key schedule in this buffer while the handle lives, so it must not be
        // resized once the key is made.
        object_.resize(objectSize);
        if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm, &handle_, object_.data(),
                                                       objectSize, const_cast<PUCHAR>(key),
                                                       kKeySize, 0)))
            handle_ = nullptr;
    }
    ~Key() {
        // The handle goes first, because CNG may use the buffer until then; only afterwards can it
        // be wiped.
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
        secureZero(object_.data(), object_.size());
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    std::vector<UCHAR> object_;
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

bool cipherBlocks(Direction direction, const std::uint8_t (&key)[kKeySize], std::uint8_t *blocks,
                  std::size_t count) noexcept {
    const bool encrypt = direction == Direction::Encrypt;
    const std::size_t size = count * kBlockSize;
    bool ok = false;
    // Allocating the key's buffer may throw, and an exception leaving a noexcept function would
    // end the process.
    try {
        Algorithm algorithm;
        wchar_t ecb[] = BCRYPT_CHAIN_MODE_ECB;
        if (algorithm.get() != nullptr &&
            BCRYPT_SUCCESS(BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE,
                                             reinterpret_cast<PUCHAR>(ecb), sizeof ecb, 0))) {
            Key schedule(algorithm.get(), key);
            ULONG written = 0;
            const ULONG length = static_cast<ULONG>(size);
            // The size is tested before the cipher call, so a length cut short by the cast is
            // never used: 2^32 + 16 bytes would otherwise pass as 16.
            ok = schedule.get() != nullptr && size <= MAXDWORD &&
                 BCRYPT_SUCCESS(encrypt ? BCryptEncrypt(schedule.get(), blocks, length, nullptr,
                                                        nullptr, 0, blocks, length, &written, 0)
                                        : BCryptDecrypt(schedule.get(), blocks, length, nullptr,
                                                        nullptr, 0, blocks, length, &written, 0)) &&
                 written == length;
        }
    } catch (...) {
        ok = false;
    }
    // encryptMailPassword and decryptMailPassword rely on this, as neither wipes the blocks itself
    // after a failure.
    if (!ok) secureZero(blocks, size);
    return ok;
}

}  // namespace swsetting::aes128
