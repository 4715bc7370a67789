// readSwmgt on a store of 24 daemons with 9 values each, beside its floor
// in the same run: the same opens and enumerations made directly on the
// store, without filling a record.
#include <benchmark/benchmark.h>
#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "os/registry_key.h"

namespace {

constexpr const char *kSwmgtKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
constexpr REGSAM kAccess = KEY_READ | KEY_WOW64_32KEY;

void setText(HKEY key, const char *name, const std::string &text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}
void setNumber(HKEY key, const char *name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

bool fillStore(int daemons) {
    HKEY swmgt = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSwmgtKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &swmgt,
                        nullptr) != ERROR_SUCCESS)
        return false;
    setNumber(swmgt, "PollingInterval", 30);
    setNumber(swmgt, "HeartBeatInterval", 10);
    setNumber(swmgt, "SockPort", 5000);
    setText(swmgt, "Version", "2.1");
    for (int i = 0; i < daemons; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "daemon%02d", i);
        HKEY daemon = nullptr;
        if (RegCreateKeyExA(swmgt, name, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &daemon, nullptr) != ERROR_SUCCESS)
            return false;
        setText(daemon, "Name", name);
        setText(daemon, "DaemonPath", "/opt/vantrel/bin");
        setText(daemon, "DaemonCmd", "agentd");
        setText(daemon, "DaemonParam", "--foreground --quiet");
        setNumber(daemon, "Enabled", 1);
        setNumber(daemon, "Internal", i % 2);
        setNumber(daemon, "StartupType", 2);
        setNumber(daemon, "DisplayOrder", 24 - i);
        setText(daemon, "ServiceName", "");
        RegCloseKey(daemon);
    }
    RegCloseKey(swmgt);
    return true;
}

void readDaemons(benchmark::State &state) {
    for (auto _ : state) {
        SwmgtSetting s{};
        if (readSwmgt(nullptr, &s) != SWSETTING_OK || s.DaemonCount != 24)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

// Every value of the key with buffers of `dataSize` bytes.
void enumerate(HKEY key, DWORD dataSize) {
    char name[32];
    BYTE data[260];
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = sizeof name, dataLength = dataSize, type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength) !=
            ERROR_SUCCESS)
            break;
        benchmark::DoNotOptimize(data);
    }
}

bool readFloorOnce() {
    swsetting::RegistryKey swmgt;
    if (swmgt.open(HKEY_LOCAL_MACHINE, kSwmgtKey, kAccess) != ERROR_SUCCESS) return false;
    enumerate(swmgt.get(), 32);
    for (DWORD index = 0;; ++index) {
        char name[32];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(swmgt.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        swsetting::RegistryKey daemon;
        daemon.open(swmgt.get(), name, kAccess);
        enumerate(daemon.get(), 260);
    }
    return true;
}

void readFloor(benchmark::State &state) {
    for (auto _ : state)
        if (!readFloorOnce()) state.SkipWithError("open failed");
}

// The read of a store of its own holding `daemons` daemons.
void readByDaemons(benchmark::State &state) {
    const int daemons = static_cast<int>(state.range(0));
    const std::string main = std::getenv("SWSETTING_REGISTRY");
    const std::string store = main + "-" + std::to_string(daemons);
    setenv("SWSETTING_REGISTRY", store.c_str(), 1);
    if (!std::filesystem::exists(store) && !fillStore(daemons)) state.SkipWithError("no store");
    for (auto _ : state) {
        SwmgtSetting s{};
        if (readSwmgt(nullptr, &s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
    setenv("SWSETTING_REGISTRY", main.c_str(), 1);
}
SWSETTING_BENCHMARK(readByDaemons)->Arg(0)->Arg(6)->Arg(12)->Arg(18)->Arg(24);

SWSETTING_BENCHMARK(readDaemons);
SWSETTING_BENCHMARK(readFloor);

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    const std::string store = folder.file("registry.db");
    setenv("SWSETTING_REGISTRY", store.c_str(), 1);
    if (!fillStore(24)) return 1;
    return swsetting::bench::runBenchmarks(argc, argv,
                                           {{"readDaemons", "readFloor", 1.2, "readSwmgt"}},
                                           {{"readByDaemons", "daemons"}},
                                           {{"readSwmgt",
                                             [] {
                                                 SwmgtSetting s{};
                                                 readSwmgt(nullptr, &s);
                                             },
                                             [] { readFloorOnce(); }}});
}
