// Registry states that the daemon registry's tests need and that the
// registry calls alone cannot make, each made by the system's own means.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "os/registry_key.h"

namespace swsetting::test {

// Adds a subkey to `parent` that enumerates right after the subkey `stem`
// but cannot be opened under the name the enumeration reports.
void addUnopenableSubkey(HKEY parent, const char *stem);

// A value the registry calls cannot write: data above the store's value
// cap, or a row whose data is not of the kind the store writes.
enum class DamagedValue { OverCap, WrongType };

// Adds a value "Damaged" of that kind to the key named `key` (its last
// path element); false where the system cannot make it.
bool addDamagedValue(const char *key, DamagedValue damage);

// Runs `call` in a context that may read the registry but not write it
// and returns its result; nothing when the system offers no such context.
// The caller holds no open key: the call may run in a child process, which
// must not inherit the parent's database connections.
std::optional<std::int32_t> withoutWriteAccess(const std::function<std::int32_t()> &call);

}  // namespace swsetting::test
