// An open registry key, closed when dropped. The library reads the registry
// through the Win32 calls under their own names: the real ones on Windows,
// the stand-in store of platform/posix elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include "os/windows_security.h"
#else
#include "registry.h"
#endif

namespace swsetting {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey &&other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegistryKey &operator=(RegistryKey &&other) noexcept {
        if (this != &other) {
            close();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    ~RegistryKey() { close(); }

    // Opens `subKey` of `parent` with `access`; the Win32 status.
    LONG open(HKEY parent, const char *subKey, REGSAM access) {
        close();
        return RegOpenKeyExA(parent, subKey, 0, access, &key_);
    }

    // Whether nobody but SYSTEM, Administrators, TrustedInstaller and the
    // process's account may change the open key (set its values, add
    // subkeys, remove it, change its DACL or owner): on Windows by its owner
    // and DACL, as folders are trusted (windows_security.h); the stand-in
    // store elsewhere is trusted as a whole by its own rules when it opens.
    bool trusted() const {
#if defined(_WIN32)
        return key_ != nullptr && fs::windows::trustedKey(key_);
#else
        return key_ != nullptr;
#endif
    }

    HKEY get() const {
        return key_;
    }
    explicit operator bool() const {
        return key_ != nullptr;
    }

private:
    void close() noexcept {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }
    HKEY key_ = nullptr;
};

}  // namespace swsetting
