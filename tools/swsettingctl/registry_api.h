// The registry calls under their Win32 names: the system's own on Windows,
// the registry store that stands in for it elsewhere; and a key handle
// closed when dropped.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "registry.h"
#endif

namespace swsettingctl {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    HKEY *out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace swsettingctl
