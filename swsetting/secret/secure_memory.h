// Wiping of memory that held a secret (a clear password, a key schedule).
#pragma once

#include <cstddef>

namespace swsetting {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
// drop as a dead store.
void secureZero(void *data, std::size_t size) noexcept;

}  // namespace swsetting
