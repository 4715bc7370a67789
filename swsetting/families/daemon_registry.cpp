#include "families/daemon_registry.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text/setting_text.h"

namespace swsetting {

namespace {

// Buffer sizes of the enumerations: names of at most 31 characters; the
// key's data up to 32 bytes, a daemon's up to 260. A name or value that
// does not fit fails the read, as every other enumeration error does.
constexpr DWORD kNameSize = 32;
constexpr DWORD kKeyDataSize = 32;
constexpr DWORD kDaemonDataSize = 260;
constexpr std::size_t kMaxDaemons = sizeof(SwmgtSetting::Daemons) / sizeof(SwmgtDaemon);
constexpr std::string_view kServicePrefix = "service::";

// One value as the enumeration met it.
struct RegistryValue {
    std::string_view name;
    DWORD type;
    const BYTE *data;
    DWORD size;

    // A REG_SZ value's text: the data up to its NUL.
    std::string_view text() const {
        const char *bytes = reinterpret_cast<const char *>(data);
        return std::string_view(bytes, strnlen(bytes, size));
    }
    // A REG_DWORD value, little-endian; missing bytes of short data are 0.
    std::uint32_t number() const {
        std::uint32_t value = 0;
        for (DWORD i = 0; i < size && i < 4; ++i) value |= std::uint32_t{data[i]} << (8 * i);
        return value;
    }
};

// Stores `text` into the field when it fits whole; a longer text is not
// stored at all.
template <std::size_t N>
void storeWhole(char (&field)[N], std::string_view text) {
    if (text.size() <= N - 1) copyToField(field, text);
}

// What a value of a given name and type stores into the record `R`, with
// the enabled flag for a daemon's values.
template <typename R>
struct ValueRule {
    const char *name;
    DWORD type;
    void (*store)(R &record, std::uint32_t &enabled, const RegistryValue &value);
};

const ValueRule<SwmgtSetting> kSwmgtValues[] = {
    {"PollingInterval", REG_DWORD,
     [](SwmgtSetting &s, std::uint32_t &, const RegistryValue &v) {
         s.PollingInterval = static_cast<std::uint8_t>(v.number());
     }},
    {"HeartBeatInterval", REG_DWORD,
     [](SwmgtSetting &s, std::uint32_t &, const RegistryValue &v) {
         s.HeartBeatInterval = static_cast<std::uint8_t>(v.number());
     }},
    {"SockPort", REG_DWORD,
     [](SwmgtSetting &s, std::uint32_t &, const RegistryValue &v) { s.SockPort = v.number(); }},
    {"Version", REG_SZ,
     [](SwmgtSetting &s, std::uint32_t &, const RegistryValue &v) {
         storeWhole(s.Version, v.text());
     }},
};

const ValueRule<SwmgtDaemon> kDaemonValues[] = {
    {"Name", REG_SZ,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) { storeWhole(d.Name, v.text()); }},
    {"ServiceName", REG_SZ,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         const std::string_view service = v.text();
         char command[sizeof d.DaemonCmd];
         if (kServicePrefix.size() + service.size() >= sizeof command) return;
         std::memcpy(command, kServicePrefix.data(), kServicePrefix.size());
         std::memcpy(command + kServicePrefix.size(), service.data(), service.size());
         copyToField(d.DaemonCmd,
                     std::string_view(command, kServicePrefix.size() + service.size()));
     }},
    {"DaemonCmd", REG_SZ,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         storeWhole(d.DaemonCmd, v.text());
     }},
    {"DaemonParam", REG_SZ,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         storeWhole(d.DaemonParam, v.text());
     }},
    {"DaemonPath", REG_SZ,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         storeWhole(d.DaemonPath, v.text());
     }},
    {"Enabled", REG_DWORD,
     [](SwmgtDaemon &, std::uint32_t &enabled, const RegistryValue &v) { enabled = v.number(); }},
    {"Internal", REG_DWORD,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         d.Internal = v.number() != 0 ? 1 : 2;
     }},
    {"StartupType", REG_DWORD,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         d.StartupType = v.number() == 2 ? 2 : 1;
     }},
    {"DisplayOrder", REG_DWORD,
     [](SwmgtDaemon &d, std::uint32_t &, const RegistryValue &v) {
         d.DisplayOrder = static_cast<std::uint8_t>(v.number());
     }},
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Enumerates the key's values to their end and stores each by the rule of
// its name and type; other values are ignored. ERROR_SUCCESS at the end,
// otherwise the status of the call that failed before it.
template <typename R, std::size_t N, std::size_t DataSize>
LONG readValues(HKEY key, const ValueRule<R> (&rules)[N], R &record, std::uint32_t &enabled) {
    char name[kNameSize];
    BYTE data[DataSize];
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = kNameSize, dataLength = DataSize, type = 0;
        const LONG status =
            RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        const RegistryValue value{std::string_view(name, nameLength), type, data, dataLength};
        for (const ValueRule<R> &rule : rules)
            if (rule.type == type && sameName(rule.name, value.name))
                rule.store(record, enabled, value);
    }
}

}  // namespace

namespace {

// Reads the key and its daemons into `work`, a copy of the caller's record
// with the list reset: the key's values, then the daemon subkeys in their
// order until the record holds 24 (those after them would be left out, so
// they are not read). SWSETTING_OK or SWSETTING_E_REGISTRY_SUBKEY leave
// `work` for the caller; an enumeration that fails (a name or value that
// does not fit, or a store that cannot be read) gives
// SWSETTING_E_REGISTRY_KEY and nothing of `work` is kept.
std::int32_t readInto(HKEY swmgt, SwmgtSetting &work) {
    std::uint32_t unused = 0;
    if (readValues<SwmgtSetting, std::size(kSwmgtValues), kKeyDataSize>(swmgt, kSwmgtValues, work,
                                                                        unused) != ERROR_SUCCESS)
        return SWSETTING_E_REGISTRY_KEY;
    for (DWORD index = 0; work.DaemonCount < kMaxDaemons; ++index) {
        char name[kNameSize];
        DWORD nameLength = kNameSize;
        const LONG status =
            RegEnumKeyExA(swmgt, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return SWSETTING_E_REGISTRY_KEY;
        RegistryKey subkey;
        if (subkey.open(swmgt, name, KEY_READ | kSwmgtView) != ERROR_SUCCESS)
            return SWSETTING_E_REGISTRY_SUBKEY;
        SwmgtDaemon entry{};
        std::uint32_t enabled = 0;
        if (readSwmgtDaemon(subkey.get(), &entry, &enabled) != ERROR_SUCCESS)
            return SWSETTING_E_REGISTRY_KEY;
        if (entry.Name[0] != '\0' && enabled != 0) work.Daemons[work.DaemonCount++] = entry;
    }
    std::stable_sort(
        work.Daemons, work.Daemons + work.DaemonCount,
        [](const SwmgtDaemon &a, const SwmgtDaemon &b) { return a.DisplayOrder < b.DisplayOrder; });
    return SWSETTING_OK;
}

}  // namespace

std::int32_t readSwmgtSetting(SwmgtSetting &setting) {
    setting.DaemonCount = 0;
    std::memset(setting.Daemons, 0, sizeof setting.Daemons);
    RegistryKey swmgt;
    // A key that others may change names commands nobody vouches for.
    if (swmgt.open(HKEY_LOCAL_MACHINE, kSwmgtKey, KEY_READ | kSwmgtView) != ERROR_SUCCESS ||
        !swmgt.trusted())
        return SWSETTING_E_REGISTRY_KEY;
    SwmgtSetting work = setting;
    const std::int32_t status = readInto(swmgt.get(), work);
    // A failed enumeration leaves the record as a key that cannot be opened does.
    if (status != SWSETTING_E_REGISTRY_KEY) setting = work;
    return status;
}

std::int32_t writeStartupType(const char *daemon, std::uint32_t startupType) {
    const DWORD value = startupType & 0xFFu;
    RegistryKey swmgt;
    if (swmgt.open(HKEY_LOCAL_MACHINE, kSwmgtKey, KEY_READ | kSwmgtView) != ERROR_SUCCESS)
        return SWSETTING_E_REGISTRY_KEY;
    // An empty name would open the Swmgt key itself.
    if (*daemon == '\0') return SWSETTING_E_REGISTRY_KEY;
    RegistryKey subkey;
    if (subkey.open(swmgt.get(), daemon, KEY_SET_VALUE | kSwmgtView) != ERROR_SUCCESS)
        return SWSETTING_E_REGISTRY_KEY;
    if (RegSetValueExA(subkey.get(), "StartupType", 0, REG_DWORD,
                       reinterpret_cast<const BYTE *>(&value), sizeof value) != ERROR_SUCCESS)
        return SWSETTING_E_REGISTRY_SUBKEY;
    return SWSETTING_OK;
}

LONG readSwmgtDaemon(HKEY subkey, SwmgtDaemon *entry, std::uint32_t *enabled) {
    *enabled = 1;
    entry->DisplayOrder = 0;
    const LONG status = readValues<SwmgtDaemon, std::size(kDaemonValues), kDaemonDataSize>(
        subkey, kDaemonValues, *entry, *enabled);
    entry->InUse = 1;
    return status;
}

}  // namespace swsetting
