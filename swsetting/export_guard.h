// Runs the body of an exported function so that no exception crosses the C
// interface: one that escapes (memory exhausted) becomes `failure`.
#pragma once

#include <cstdint>

namespace swsetting {

template <typename Body>
std::int32_t guardExport(std::int32_t failure, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace swsetting
