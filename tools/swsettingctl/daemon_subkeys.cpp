/*
 * Finds which registry subkey each daemon of the library's list came from, and reads a start type
 * straight from the registry. Both public functions begin with a new enumeration of the Swmgt key,
 * so they see its state at the time of the call and share no cache. The matching repeats the
 * library's own selection and order, then pairs entries by name and display order. A key that
 * cannot be opened gives empty results instead of an error.
 */
#include "daemon_subkeys.h"

#include <algorithm>
#include <cstring>

#include "registry_api.h"

namespace swsettingctl {

namespace {

const char *const kSwmgtPath = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";

// The defaults stand for values the registry does not hold: a subkey without "Enabled" counts as
// enabled, and an empty startupType keeps a missing value distinct from a stored 0.
struct Subkey {
    std::string name;   // the subkey's
    std::string value;  // its "Name" value
    // Only the low byte of the stored number, so 258 (0x102) is held as 2.
    uint32_t displayOrder = 0;
    bool enabled = true;
    std::optional<uint32_t> startupType;
};

// Compares without regard to case, as the registry does with its key and value names. The cast is
// needed because tolower is undefined for negative char values.
bool sameName(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // True only if both strings ended together: "Name" against "Names" stops at the terminator and
    // 's', which differ.
    return *a == *b;
}

// A subkey that cannot be opened is still returned, with an empty value; subkeysOfListed then
// drops it.
Subkey readSubkey(HKEY swmgt, const std::string &name) {
    Subkey subkey{name, "", 0, true, std::nullopt};
    RegistryKey key;
    if (RegOpenKeyExA(swmgt, name.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, key.out()) !=
        ERROR_SUCCESS)
        return subkey;
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        BYTE data[1024];
        // Both sizes are set again on each pass because RegEnumValueA overwrites them with the
        // lengths it returned. One byte of data is held back for the terminator added below.
        DWORD nameSize = sizeof valueName, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(key.get(), index, valueName, &nameSize, nullptr, &type, data,
                          &dataSize) != ERROR_SUCCESS)
            break;
        uint32_t number = 0;
        if (type == REG_DWORD && dataSize == 4) std::memcpy(&number, data, 4);
        // Registry strings need not end in a null. dataSize is at most 1023 here, so the write
        // stays inside the buffer.
        data[dataSize] = 0;
        if (sameName(valueName, "Name") && type == REG_SZ)
            subkey.value = reinterpret_cast<const char *>(data);
        else if (sameName(valueName, "DisplayOrder") && type == REG_DWORD)
            subkey.displayOrder = number & 0xFF;
        else if (sameName(valueName, "Enabled") && type == REG_DWORD)
            subkey.enabled = number != 0;
        else if (sameName(valueName, "StartupType") && type == REG_DWORD)
            subkey.startupType = number;
    }
    return subkey;
}

std::vector<Subkey> subkeys() {
    std::vector<Subkey> list;
    RegistryKey swmgt;
    // The 32-bit view is asked for explicitly, so a 64-bit build reads the same key as a 32-bit
    // one.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSwmgtPath, 0, KEY_READ | KEY_WOW64_32KEY, swmgt.out()) !=
        ERROR_SUCCESS)
        return list;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(swmgt.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        list.push_back(readSubkey(swmgt.get(), name));
    }
    return list;
}

}  // namespace

std::vector<std::string> subkeysOfListed(const SwmgtSetting &listed) {
    // The daemons the library lists, in its order: named, enabled, sorted
    // stably by display order.
    std::vector<Subkey> candidates;
    for (Subkey &s : subkeys())
        if (s.enabled && !s.value.empty() && s.value.size() < sizeof listed.Daemons[0].Name)
            candidates.push_back(std::move(s));
    std::stable_sort(candidates.begin(), candidates.end(), [](const Subkey &a, const Subkey &b) {
        return a.displayOrder < b.displayOrder;
    });
    // Each candidate is given out once. If two listed daemons share a name and display order, the
    // first takes the earlier candidate and the second the next one.
    std::vector<bool> used(candidates.size(), false);
    std::vector<std::string> names;
    for (int i = 0; i < listed.DaemonCount && i < 24; ++i) {
        const SwmgtDaemon &daemon = listed.Daemons[i];
        std::string found;
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (!used[k] && candidates[k].value == daemon.Name &&
                candidates[k].displayOrder == daemon.DisplayOrder) {
                used[k] = true;
                found = candidates[k].name;
                break;
            }
        // An unmatched daemon still adds an empty string, which keeps names[i] in step with
        // Daemons[i].
        names.push_back(found);
    }
    return names;
}

// Gives nullopt both when no subkey has this name and when the subkey has no such value.
std::optional<uint32_t> startupTypeOf(const std::string &subkey) {
    for (const Subkey &s : subkeys())
        if (sameName(s.name.c_str(), subkey.c_str())) return s.startupType;
    return std::nullopt;
}

}  // namespace swsettingctl
