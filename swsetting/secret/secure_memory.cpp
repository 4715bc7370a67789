#include "secret/secure_memory.h"

#include <cstring>

namespace swsetting {

void secureZero(void *data, std::size_t size) noexcept {
    if (size == 0) return;
    std::memset(data, 0, size);
    // The compiler must assume the zeros are read: the memset is not a dead
    // store it may drop.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace swsetting
