/*
 * Overwrites memory through a volatile pointer, so no store is dropped.
 */
#include "secure_memory.h"

namespace swsetting {

void secureZero(void *data, std::size_t size) noexcept {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0) *p++ = 0;
}

}  // namespace swsetting
