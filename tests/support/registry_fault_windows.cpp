#include <string>

#include "registry_fault.h"

namespace swsetting::test {

// A name with a character that the ANSI code page lacks: the ANSI
// enumeration reports it with "?" in its place, a name that is not there.
void addUnopenableSubkey(HKEY parent, const char *stem) {
    std::wstring name(stem, stem + std::char_traits<char>::length(stem));
    name += L'\u4e00';
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                        nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// The registry keeps no rows of its own to damage.
bool addDamagedValue(const char *, DamagedValue) {
    return false;
}

// The process has administrator rights on Wine's registry.
std::optional<std::int32_t> withoutWriteAccess(const std::function<std::int32_t()> &) {
    return std::nullopt;
}

}  // namespace swsetting::test
