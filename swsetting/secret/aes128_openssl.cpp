// AES-128-ECB through OpenSSL's EVP interface.
#include <openssl/evp.h>
#include <openssl/opensslv.h>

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

// The cipher, fetched from the default provider once per process: OpenSSL 3
// fetches a built-in cipher such as EVP_aes_128_ecb() again on every
// EVP_CipherInit_ex. A fetched cipher is immutable and may be used by any
// number of threads at once; the function-local static makes the fetch
// itself thread-safe. It is never freed: it lasts as long as the process,
// and freeing it at exit could come after OpenSSL's own clean-up. Should
// the fetch fail, each call uses the built-in cipher as before.
const EVP_CIPHER *aes128Ecb() {
#if OPENSSL_VERSION_MAJOR >= 3
    static EVP_CIPHER *const fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    if (fetched != nullptr) return fetched;
#endif
    return EVP_aes_128_ecb();
}

}  // namespace

bool cipherBlocks(Direction direction, const std::uint8_t (&key)[kKeySize], std::uint8_t *blocks,
                  std::size_t count) noexcept {
    const bool encrypt = direction == Direction::Encrypt;
    const std::size_t size = count * kBlockSize;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    const bool ok =
        ctx && size <= INT_MAX &&
        EVP_CipherInit_ex(ctx.get(), aes128Ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), blocks, &written, blocks, static_cast<int>(size)) == 1 &&
        static_cast<std::size_t>(written) == size;
    if (!ok) secureZero(blocks, size);
    return ok;
}

}  // namespace swsetting::aes128
