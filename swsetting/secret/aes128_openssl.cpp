// AES-128-ECB through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "secret/aes128.h"
#include "secret/secure_memory.h"

namespace swsetting::aes128 {

namespace {

struct ContextFree {
    // Freeing the context cleanses the key schedule it holds.
    void operator()(EVP_CIPHER_CTX *ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

bool cipherBlocks(Direction direction, const std::uint8_t (&key)[kKeySize], std::uint8_t *blocks,
                  std::size_t count) noexcept {
    const bool encrypt = direction == Direction::Encrypt;
    const std::size_t size = count * kBlockSize;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    const bool ok =
        ctx && size <= INT_MAX &&
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) ==
            1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), blocks, &written, blocks, static_cast<int>(size)) == 1 &&
        static_cast<std::size_t>(written) == size;
    if (!ok) secureZero(blocks, size);
    return ok;
}

}  // namespace swsetting::aes128
