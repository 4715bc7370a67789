// The registry calls the daemon list relies on, in the 32-bit view: value
// enumeration with types and data, subkeys in name order,
// names without regard to case, buffers that are too small, writing a
// 32-bit value, and the 32-bit view as a tree of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "os/registry_key.h"

namespace swsetting {
namespace {

constexpr REGSAM kView32 = KEY_WOW64_32KEY;

struct Value {
    std::string name;
    DWORD type;
    std::string data;
};

// Every value of the key, read by index until the enumeration fails.
std::vector<Value> enumerateValues(HKEY key, DWORD nameSize = 32, DWORD dataSize = 260,
                                   LONG *end = nullptr) {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        char name[300];
        BYTE data[300];
        DWORD nameLength = nameSize, dataLength = dataSize, type = 0;
        const LONG status =
            RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (status != ERROR_SUCCESS) {
            if (end) *end = status;
            return values;
        }
        values.push_back({std::string(name, nameLength), type,
                          std::string(reinterpret_cast<char *>(data), dataLength)});
    }
}

std::vector<std::string> enumerateSubkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[32];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return names;
        names.emplace_back(name, length);
    }
}

std::string dword(DWORD value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// A key of its own under HKLM\SOFTWARE in the 32-bit view, removed after.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = "SOFTWARE\\swsetting-test-" + std::to_string(std::random_device()());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | kView32, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(root_.open(HKEY_LOCAL_MACHINE, name_.c_str(), KEY_ALL_ACCESS | kView32),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegDeleteTreeA(root_.get(), nullptr);
        root_ = RegistryKey();
        HKEY software = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | kView32, &software) ==
            ERROR_SUCCESS) {
            RegDeleteKeyExA(software, name_.substr(std::strlen("SOFTWARE\\")).c_str(), kView32, 0);
            RegCloseKey(software);
        }
    }

    void set(HKEY key, const char *name, DWORD type, const std::string &data) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

    HKEY subkey(const char *name) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root_.get(), name, 0, nullptr, 0, KEY_ALL_ACCESS | kView32,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    std::string name_;
    RegistryKey root_;
};

// The order of the values is the platform's (creation order on Windows,
// name order under Wine); each is met once, with its type and data.
TEST_F(RegistryTest, ValuesEnumerateWithTheirTypesAndData) {
    set(root_.get(), "Version", REG_SZ, std::string("1.0\0", 4));
    set(root_.get(), "PollingInterval", REG_DWORD, dword(300));
    set(root_.get(), "DaemonPath", REG_EXPAND_SZ, std::string("%ProgramFiles%\0", 15));
    // The same name in other letters is the same value.
    set(root_.get(), "version", REG_SZ, std::string("2.0\0", 4));

    LONG end = ERROR_SUCCESS;
    std::map<std::string, Value> byName;
    for (Value &v : enumerateValues(root_.get(), 32, 260, &end)) {
        std::string key = v.name;
        for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(byName.emplace(key, std::move(v)).second) << key;
    }
    EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["version"].type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(byName["version"].data, std::string("2.0\0", 4));
    EXPECT_EQ(byName["pollinginterval"].type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(byName["pollinginterval"].data, dword(300));
    EXPECT_EQ(byName["daemonpath"].type, static_cast<DWORD>(REG_EXPAND_SZ));
}

// A name or data that does not fit its buffer ends the enumeration there.
TEST_F(RegistryTest, EnumerationFailsRatherThanCuts) {
    set(root_.get(), "Long", REG_SZ, std::string(40, 'x') + '\0');
    set(root_.get(), "Small", REG_DWORD, dword(1));
    LONG end = ERROR_SUCCESS;
    EXPECT_LT(enumerateValues(root_.get(), 32, 32, &end).size(), 2u);
    EXPECT_EQ(end, ERROR_MORE_DATA);

    set(root_.get(), std::string(40, 'n').c_str(), REG_DWORD, dword(2));
    EXPECT_EQ(enumerateValues(root_.get(), 32, 260, &end).size() < 3u, true);
    EXPECT_NE(end, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(enumerateValues(root_.get(), 64, 260, &end).size(), 3u);
    EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderAndOpenWithoutRegardToCase) {
    for (const char *name : {"zeta", "Alpha", "mid"}) RegCloseKey(subkey(name));
    EXPECT_EQ(enumerateSubkeys(root_.get()), (std::vector<std::string>{"Alpha", "mid", "zeta"}));

    RegistryKey opened;
    EXPECT_EQ(opened.open(root_.get(), "ZETA", KEY_READ | kView32), ERROR_SUCCESS);
    RegistryKey missing;
    EXPECT_EQ(missing.open(root_.get(), "omega", KEY_READ | kView32), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing);
}

TEST_F(RegistryTest, AValueWrittenThroughASetValueKeyReadsBack) {
    RegCloseKey(subkey("daemon"));
    RegistryKey writable;
    ASSERT_EQ(writable.open(root_.get(), "daemon", KEY_SET_VALUE | kView32), ERROR_SUCCESS);
    const DWORD startupType = 2;
    ASSERT_EQ(RegSetValueExA(writable.get(), "StartupType", 0, REG_DWORD,
                             reinterpret_cast<const BYTE *>(&startupType), sizeof startupType),
              ERROR_SUCCESS);
    RegistryKey readable;
    ASSERT_EQ(readable.open(root_.get(), "daemon", KEY_READ | kView32), ERROR_SUCCESS);
    const std::vector<Value> values = enumerateValues(readable.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "StartupType");
    EXPECT_EQ(values[0].data, dword(2));
}

// What is written in the 32-bit view is not under the same name in the
// 64-bit one.
TEST_F(RegistryTest, The32BitViewIsATreeOfItsOwn) {
    RegistryKey view64;
    EXPECT_EQ(view64.open(HKEY_LOCAL_MACHINE, name_.c_str(), KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    RegistryKey view32;
    EXPECT_EQ(view32.open(HKEY_LOCAL_MACHINE, name_.c_str(), KEY_READ | kView32), ERROR_SUCCESS);
}

}  // namespace
}  // namespace swsetting
