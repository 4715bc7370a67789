// Fills a fresh registry store (a copy of one made once, holding the Swmgt
// key alone) with fuzzed values, in the Swmgt key and in daemon subkeys,
// then calls readSwmgt. Every call must return a defined
// status, count at most 24 daemons, leave every entry beyond the count all
// zero bytes, and leave every text field terminated within its field.
//
// Input: records of [target byte][type byte][name length][data length]
// [name][data]; target 0 is the Swmgt key, any other a daemon subkey.
#include <fcntl.h>
#include <swsetting/swsetting.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "os/registry_key.h"

using swsetting::fuzz::requireTerminated;

namespace {

constexpr const char *kSwmgtKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_32KEY;

HKEY createKey(HKEY parent, const char *name) {
    HKEY key = nullptr;
    RegCreateKeyExA(parent, name, 0, nullptr, 0, kAccess, nullptr, &key, nullptr);
    return key;
}

void removeStore(const std::string &store) {
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
}

// The bytes of a new store holding the Swmgt key, made once: its writer
// closed alone and left everything in the database file.
const std::string &pristineStore(const std::string &store) {
    static const std::string bytes = [&] {
        removeStore(store);
        HKEY created = createKey(HKEY_LOCAL_MACHINE, kSwmgtKey);
        if (created == nullptr) std::abort();
        RegCloseKey(created);
        std::string file;
        if (std::FILE *in = std::fopen(store.c_str(), "rb")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                file.append(buffer, n);
            std::fclose(in);
        }
        if (file.empty()) std::abort();
        return file;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string store = swsetting::fuzz::settingsFolder() + "/registry.db";
    setenv("SWSETTING_REGISTRY", store.c_str(), 1);
    const std::string &pristine = pristineStore(store);
    removeStore(store);
    const int out = ::open(store.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 ||
        ::write(out, pristine.data(), pristine.size()) != static_cast<ssize_t>(pristine.size()))
        std::abort();
    ::close(out);

    {
        swsetting::RegistryKey swmgt;
        if (swmgt.open(HKEY_LOCAL_MACHINE, kSwmgtKey, kAccess) != ERROR_SUCCESS) std::abort();
        std::size_t at = 0;
        while (at + 4 <= size) {
            const std::uint8_t target = data[at], type = data[at + 1];
            const std::size_t nameLength = data[at + 2], dataLength = data[at + 3];
            at += 4;
            if (at + nameLength + dataLength > size) break;
            const std::string name(reinterpret_cast<const char *>(data + at), nameLength);
            at += nameLength;
            HKEY key = swmgt.get();
            char subkey[16];
            if (target != 0) {
                std::snprintf(subkey, sizeof subkey, "d%u", target % 30u);
                key = createKey(swmgt.get(), subkey);
            }
            // Names stop at a NUL, as the registry calls read them.
            RegSetValueExA(key, name.c_str(), 0, type % 8u, data + at,
                           static_cast<DWORD>(dataLength));
            if (key != swmgt.get()) RegCloseKey(key);
            at += dataLength;
        }
    }

    SwmgtSetting setting{};
    const std::int32_t status = readSwmgt(nullptr, &setting);
    if (status != SWSETTING_OK && status != SWSETTING_E_REGISTRY_SUBKEY &&
        status != SWSETTING_E_REGISTRY_KEY)
        std::abort();
    if (status == SWSETTING_E_REGISTRY_KEY && setting.DaemonCount != 0) std::abort();
    if (setting.DaemonCount > 24) std::abort();
    for (int i = 0; i < 24; ++i) {
        const SwmgtDaemon &d = setting.Daemons[i];
        requireTerminated(d.Name);
        requireTerminated(d.DaemonPath);
        requireTerminated(d.DaemonCmd);
        requireTerminated(d.DaemonParam);
        if (i < setting.DaemonCount && (d.InUse != 1 || d.Name[0] == '\0')) std::abort();
        if (i >= setting.DaemonCount) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&d);
            for (std::size_t b = 0; b < sizeof d; ++b)
                if (bytes[b] != 0) std::abort();
        }
    }
    requireTerminated(setting.Version);
    return 0;
}
