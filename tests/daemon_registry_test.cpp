// readSwmgt and writeSwmgtDaemonStarttype as a caller sees them, on the
// registry of the system: Wine's, shared by every test there, or a store of
// the test's own. Each test makes the Swmgt key and removes it again.
#include <gtest/gtest.h>
#include <swsetting/swsetting.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "os/registry_key.h"
#include "registry_fault.h"
#include "test_support.h"

#if defined(_WIN32)
#include <sddl.h>
#endif

namespace swsetting {
namespace {

// The 32-bit view of the registry. The fixture passes it wherever it opens, creates or deletes a
// key by name, since a 64-bit process would otherwise reach a different key under SOFTWARE.
constexpr REGSAM kView32 = KEY_WOW64_32KEY;
constexpr const char *kVendorKey = "SOFTWARE\\Vantrel Technology Inc.";
constexpr const char *kSwmgtKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";

// What the caller left in the record before the call.
SwmgtSetting callerRecord() {
    SwmgtSetting s;
    // A filler other than zero lets read() tell an entry that the call cleared from one it never
    // touched.
    std::memset(&s, 0xAB, sizeof s);
    // Known values, each different, so that a test can see whether a failed read left these fields
    // alone.
    s.PollingInterval = 11;
    s.HeartBeatInterval = 12;
    s.SockPort = 13;
    std::strcpy(s.Version, "caller");
    return s;
}

bool allZero(const SwmgtDaemon &entry) {
    // Looks at the raw bytes, so text left behind a field's NUL is found too.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&entry);
    for (std::size_t i = 0; i < sizeof entry; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The names in list order: one comparison then checks which daemons were taken, how many, and how
// they were sorted.
std::vector<std::string> names(const SwmgtSetting &s) {
    std::vector<std::string> listed;
    for (int i = 0; i < s.DaemonCount; ++i) listed.emplace_back(s.Daemons[i].Name);
    return listed;
}

// Every value name of the key in enumeration order.
std::vector<std::string> valueOrder(HKEY key) {
    std::vector<std::string> order;
    for (DWORD index = 0;; ++index) {
        char name[300];
        // The call replaces the buffer's size with the length of the name, so it must be set again
        // for each value.
        DWORD length = sizeof name;
        if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return order;
        order.emplace_back(name, length);
    }
}

// Makes the Swmgt key only when a test first calls swmgt(), so a test that does not call it runs
// without the key. TearDown removes just what the test itself made.
class DaemonRegistryTest : public ::testing::Test {
protected:
    // Runs before anything is made: after a skip made_ is still false, and TearDown leaves the key
    // it found alone.
    void SetUp() override {
        RegistryKey existing;
        if (existing.open(HKEY_LOCAL_MACHINE, kSwmgtKey, KEY_READ | kView32) == ERROR_SUCCESS)
            GTEST_SKIP() << "a Swmgt key is already in the registry; left alone";
    }

    void TearDown() override {
        if (!made_) return;
        // Without a subkey name this empties the key but keeps the key itself, which is deleted
        // through its parent below. swmgt() opens the handle again if the test had closed it.
        RegDeleteTreeA(swmgt(), nullptr);
        // A deleted key stays until its last handle is closed, so the fixture's own handle goes
        // first.
        swmgt_ = RegistryKey();
        RegistryKey vendor;
        if (vendor.open(HKEY_LOCAL_MACHINE, kVendorKey, KEY_ALL_ACCESS | kView32) == ERROR_SUCCESS)
            RegDeleteKeyExA(vendor.get(), "Swmgt", kView32, 0);
        // A vendor key that was there before the test stays. One that the test made can go only
        // now, because RegDeleteKeyExA refuses a key that still has subkeys.
        if (!createdVendor_) return;
        vendor = RegistryKey();
        RegistryKey software;
        if (software.open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS | kView32) ==
            ERROR_SUCCESS)
            RegDeleteKeyExA(software.get(), "Vantrel Technology Inc.", kView32, 0);
    }

    // The Swmgt key, made on first use, opened again after `closeSwmgt`.
    HKEY swmgt() {
        if (made_ && !swmgt_) {
            EXPECT_EQ(swmgt_.open(HKEY_LOCAL_MACHINE, kSwmgtKey, KEY_ALL_ACCESS | kView32),
                      ERROR_SUCCESS);
        }
        if (!made_) {
            // Set before the calls below, so that TearDown cleans up even when one of them fails
            // halfway.
            made_ = true;
            HKEY key = nullptr;
            DWORD disposition = 0;
            EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVendorKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS | kView32, nullptr, &key, &disposition),
                      ERROR_SUCCESS);
            // The disposition tells a new key from one that already existed and that TearDown must
            // keep.
            createdVendor_ = disposition == REG_CREATED_NEW_KEY;
            RegCloseKey(key);
            EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSwmgtKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS | kView32, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            swmgt_ = RegistryKey();
            // RegistryKey opens a handle of its own; the one from the creation is closed right
            // after.
            EXPECT_EQ(swmgt_.open(HKEY_LOCAL_MACHINE, kSwmgtKey, KEY_ALL_ACCESS | kView32),
                      ERROR_SUCCESS);
            RegCloseKey(key);
#if defined(_WIN32)
            // As the installer makes it: SYSTEM and Administrators, Users read.
            setKeySecurity("O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
#endif
        }
        return swmgt_.get();
    }
    void closeSwmgt() {
        swmgt_ = RegistryKey();
    }

#if defined(_WIN32)
    // Gives the Swmgt key the owner and DACL of `sddl`.
    void setKeySecurity(const char *sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // A failed conversion leaves the function here, before the null descriptor could be
        // applied to the key.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        EXPECT_EQ(
            RegSetKeySecurity(swmgt_.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              descriptor),
            ERROR_SUCCESS);
        // The conversion allocates the descriptor, and LocalFree is the call that must release it.
        LocalFree(descriptor);
    }
#endif

    // A daemon's subkey of the Swmgt key, with a "Name" unless `name` is null.
    RegistryKey daemon(const char *subkey, const char *name) {
        // RegCreateKeyExA opens a subkey that exists already, so a test may call this twice for
        // one daemon. The creation's handle is closed, and the caller owns the one that is
        // returned. In a call such as number(daemon("b", "b").get(), ...) that handle stays open
        // until the whole statement is done.
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(swmgt(), subkey, 0, nullptr, 0, KEY_ALL_ACCESS | kView32, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        RegistryKey opened;
        EXPECT_EQ(opened.open(swmgt(), subkey, KEY_ALL_ACCESS | kView32), ERROR_SUCCESS);
        if (name) text(opened.get(), "Name", name);
        return opened;
    }

    // The NUL is stored with the text, so the data is one byte longer than the characters: a text
    // of 31 takes 32 bytes. A failed ASSERT_EQ ends only this helper, not the test that called it.
    static void text(HKEY key, const char *name, const std::string &value, DWORD type = REG_SZ) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
    }
    static void number(HKEY key, const char *name, DWORD value) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }

    // readSwmgt on a record as a caller leaves it; checks the entries
    // beyond the count.
    SwmgtSetting read(std::int32_t expected = SWSETTING_OK) {
        SwmgtSetting s = callerRecord();
        EXPECT_EQ(readSwmgt(nullptr, &s), expected);
        // Runs after an expected error too: whatever the status, entries below the count must be
        // in use and the rest zeroed, with none of the caller's filler left.
        for (int i = 0; i < 24; ++i) {
            if (i < s.DaemonCount)
                EXPECT_EQ(s.Daemons[i].InUse, 1) << i;
            else
                EXPECT_TRUE(allZero(s.Daemons[i])) << i;
        }
        return s;
    }

private:
    // Must come before store_, whose path lies in this folder. Both outlive TearDown, so its
    // registry calls still reach the test's own store.
    test::ScratchFolder folder_;
    // The store of this test; the system's registry ignores it.
    test::ScopedEnvironment store_{"SWSETTING_REGISTRY", folder_.file("registry.db")};
    RegistryKey swmgt_;
    // True from the first call of swmgt() on; it also tells a closed handle, to be opened again,
    // from a key not yet made.
    bool made_ = false;
    // True when the vendor key did not exist before the test.
    bool createdVendor_ = false;
};

TEST_F(DaemonRegistryTest, WithoutTheKeyNothingButTheListChanges) {
    // swmgt() has not been called, so there is no key for either function to open.
    const SwmgtSetting s = read(SWSETTING_E_REGISTRY_KEY);
    EXPECT_EQ(s.DaemonCount, 0);
    EXPECT_EQ(s.PollingInterval, 11);
    EXPECT_EQ(s.HeartBeatInterval, 12);
    EXPECT_EQ(s.SockPort, 13u);
    EXPECT_STREQ(s.Version, "caller");
    EXPECT_EQ(writeSwmgtDaemonStarttype(nullptr, "daemon", 2), SWSETTING_E_REGISTRY_KEY);
}

#if defined(_WIN32)
// A key that others may change (set values in, add subkeys to) names
// commands that nobody vouches for: nothing of it is read.
TEST_F(DaemonRegistryTest, AKeyOthersMayChangeIsNotRead) {
    // Both values are written while the key still has the permissions that swmgt() gave it; the
    // loop then changes only the permissions.
    number(swmgt(), "PollingInterval", 30);
    text(daemon("svc", "service").get(), "DaemonCmd", "C:\\planted.exe");
    for (const char *sddl : {"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;0x20007;;;BU)",
                             "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KW;;;WD)"}) {
        // The two descriptors differ from the accepted one below only in their last entry, so that
        // entry alone causes the refusal.
        setKeySecurity(sddl);
        const SwmgtSetting s = read(SWSETTING_E_REGISTRY_KEY);
        EXPECT_EQ(s.DaemonCount, 0) << sddl;
        EXPECT_EQ(s.PollingInterval, 11) << sddl;
    }
    // With Users back to reading, the same values are read, which shows that the errors came from
    // the permissions and not from the contents.
    setKeySecurity("O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
    const SwmgtSetting s = read();
    EXPECT_EQ(s.PollingInterval, 30);
    ASSERT_EQ(s.DaemonCount, 1);
    EXPECT_STREQ(s.Daemons[0].DaemonCmd, "C:\\planted.exe");
}
#endif

TEST_F(DaemonRegistryTest, TheKeysValuesKeepTheirWidths) {
    number(swmgt(), "PollingInterval", 300);
    // Written in lower case: value names match in any case.
    number(swmgt(), "heartbeatinterval", 257);
    number(swmgt(), "SockPort", 0x12345678);
    text(swmgt(), "Version", "1.2.3");
    // A name that merely begins with a setting's name must not be taken for it.
    text(swmgt(), "SockPortText", "ignored");
    const SwmgtSetting s = read();
    // The two intervals keep only their low byte: 300 - 256 = 44 and 257 - 256 = 1. SockPort keeps
    // all 32 bits.
    EXPECT_EQ(s.PollingInterval, 44);
    EXPECT_EQ(s.HeartBeatInterval, 1);
    EXPECT_EQ(s.SockPort, 0x12345678u);
    EXPECT_STREQ(s.Version, "1.2.3");
    EXPECT_EQ(s.DaemonCount, 0);
}

TEST_F(DaemonRegistryTest, AVersionOfEightCharactersIsNotStored) {
    text(swmgt(), "Version", "12345678");
    // A version that is too long is neither cut nor an error: the read succeeds and the caller's
    // text stays. Seven characters are the most that are stored.
    EXPECT_STREQ(read().Version, "caller");
    text(swmgt(), "Version", "1234567");
    EXPECT_STREQ(read().Version, "1234567");
}

// Any enumeration error, in the key's values or in a daemon's, fails the
// whole read and leaves the record as a key that cannot be opened does:
// no daemon listed, the key's settings as the caller left them.
TEST_F(DaemonRegistryTest, AnEnumerationErrorFailsTheWholeRead) {
    struct Case {
        const char *name;
        std::function<bool()> make;  // false: the system cannot make the case
    };
    const Case cases[] = {
        {"subkey name too long",
         [&] {
             // The 32 characters are the subkey's own name; the "Name" value is a good one, so
             // only the subkey can cause the error.
             daemon(std::string(32, 'b').c_str(), "long");
             return true;
         }},
        {"value name too long",
         [&] {
             text(daemon("b", "b").get(), std::string(32, 'v').c_str(), "x");
             return true;
         }},
        {"the key's data too long",
         [&] {
             text(swmgt(), "Long", std::string(40, 'x'));
             return true;
         }},
        {"a daemon's data too long",
         [&] {
             // Compare the 256 characters in ADaemonsValuesFollowTheTable, which only leave the
             // path empty: at 260 the whole read fails.
             text(daemon("b", "b").get(), "DaemonPath", std::string(260, 'p'));
             return true;
         }},
        {"value over the cap",
         [&] {
             daemon("b", "b");
             return test::addDamagedValue("b", test::DamagedValue::OverCap);
         }},
        {"a row of the wrong type",
         [&] {
             daemon("b", "b");
             return test::addDamagedValue("b", test::DamagedValue::WrongType);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an emptied key, or the damage of the case before would fail this
        // one as well.
        RegDeleteTreeA(swmgt(), nullptr);
        number(swmgt(), "PollingInterval", 7);
        text(swmgt(), "Version", "1.0");
        // A damaged subkey sorts between these two, so a good daemon comes before the error and
        // another after it. Neither may remain listed.
        daemon("a", "first");
        daemon("c", "last");
        // A case that this system cannot make is passed over, not counted as a failure.
        if (!c.make()) continue;
        // The read runs without the test's handle open; swmgt() opens it again for the next case.
        closeSwmgt();
        const SwmgtSetting s = read(SWSETTING_E_REGISTRY_KEY);
        EXPECT_EQ(s.DaemonCount, 0);
        EXPECT_EQ(s.PollingInterval, 11);
        EXPECT_STREQ(s.Version, "caller");
    }
}

TEST_F(DaemonRegistryTest, OnlyNamedEnabledDaemonsAreListed) {
    daemon("a", "no enabled value");
    // Only an Enabled of 0 hides a daemon: "a", which has no such value, and "c", which has 5, are
    // both listed.
    number(daemon("b", "disabled").get(), "Enabled", 0);
    number(daemon("c", "enabled").get(), "Enabled", 5);
    number(daemon("d", nullptr).get(), "Enabled", 1);
    // A name of 32 characters drops its daemon instead of being cut, while the 31 of the next one
    // are kept whole.
    daemon("e", std::string(32, 'n').c_str());
    daemon("f", std::string(31, 'n').c_str());
    // An empty name, or one of a type other than REG_SZ, counts as no name, and the daemon is left
    // out.
    text(daemon("g", nullptr).get(), "Name", "", REG_SZ);
    text(daemon("h", nullptr).get(), "Name", "expandable", REG_EXPAND_SZ);
    EXPECT_EQ(names(read()),
              (std::vector<std::string>{"no enabled value", "enabled", std::string(31, 'n')}));
}

TEST_F(DaemonRegistryTest, DaemonsSortStablyByTheLowByteOfDisplayOrder) {
    number(daemon("a", "five").get(), "DisplayOrder", 5);
    number(daemon("b", "one").get(), "DisplayOrder", 1);
    number(daemon("c", "five again").get(), "DisplayOrder", 5);
    // 300 keeps the low byte 44, so this daemon sorts just after the one with 43 and not far
    // behind it.
    number(daemon("d", "300").get(), "DisplayOrder", 300);
    number(daemon("e", "43").get(), "DisplayOrder", 43);
    daemon("f", "none");
    const SwmgtSetting s = read();
    // The sort keys are 0 for the daemon without a value, then 1, 5, 5, 43 and 44. The two with 5
    // stay in subkey order, "a" before "c".
    EXPECT_EQ(names(s),
              (std::vector<std::string>{"none", "one", "five", "five again", "43", "300"}));
    EXPECT_EQ(s.Daemons[0].DisplayOrder, 0);
    EXPECT_EQ(s.Daemons[5].DisplayOrder, 44);
}

// A value set on a daemon's subkey, and what its entry then holds.
struct DaemonCase {
    const char *value;
    DWORD type;
    std::string text;  // for REG_SZ and REG_EXPAND_SZ
    DWORD number;      // for REG_DWORD
    // The expected entry. A field that the value does not concern is 0 or empty here and is
    // compared too, so a value stored in the wrong field fails its case.
    std::uint8_t startup, internal;
    std::string path, cmd, param;
};

// One daemon per case, each read into its entry by the value table.
TEST_F(DaemonRegistryTest, ADaemonsValuesFollowTheTable) {
    // The entry holds "service::" before the name, 9 characters more: 22 + 9 = 31 still fits, as a
    // DaemonCmd of 31 does, while 23 + 9 = 32 does not.
    const std::string service22(22, 's'), service23(23, 's');
    // StartupType reads as 2 for 2 and as 1 for 3; Internal reads as 1 for 7 and as 2 for 0. A 0
    // in either field therefore means that the value was absent.
    const std::vector<DaemonCase> cases{
        {"StartupType", REG_DWORD, "", 3, 1, 0, "", "", ""},
        {"StartupType", REG_DWORD, "", 2, 2, 0, "", "", ""},
        {"Internal", REG_DWORD, "", 7, 0, 1, "", "", ""},
        {"Internal", REG_DWORD, "", 0, 0, 2, "", "", ""},
        {"ServiceName", REG_SZ, service22, 0, 0, 0, "", "service::" + service22, ""},
        {"ServiceName", REG_SZ, service23, 0, 0, 0, "", "", ""},
        {"DaemonCmd", REG_SZ, std::string(31, 'c'), 0, 0, 0, "", std::string(31, 'c'), ""},
        {"DaemonCmd", REG_SZ, std::string(32, 'c'), 0, 0, 0, "", "", ""},
        {"DaemonParam", REG_SZ, std::string(127, 'p'), 0, 0, 0, "", "", std::string(127, 'p')},
        {"DaemonParam", REG_SZ, std::string(128, 'p'), 0, 0, 0, "", "", ""},
        {"DaemonPath", REG_SZ, std::string(255, 'd'), 0, 0, 0, std::string(255, 'd'), "", ""},
        {"DaemonPath", REG_SZ, std::string(256, 'd'), 0, 0, 0, "", "", ""},
        {"DaemonPath", REG_EXPAND_SZ, "%SystemRoot%", 0, 0, 0, "", "", ""},
        {"daemonpath", REG_SZ, "any case", 0, 0, 0, "any case", "", ""},
    };
    int index = 0;
    for (const auto &c : cases) {
        // Subkeys in name order are the cases in order.
        char subkey[16];
        // The leading zero keeps name order equal to case order: "k10" sorts after "k09" but would
        // come before "k9".
        std::snprintf(subkey, sizeof subkey, "k%02d", index);
        char name[16];
        // The index moves on only here, so that subkey and name carry the same number.
        std::snprintf(name, sizeof name, "d%02d", index++);
        RegistryKey key = daemon(subkey, name);
        if (c.type == REG_DWORD)
            number(key.get(), c.value, c.number);
        else
            text(key.get(), c.value, c.text, c.type);
    }
    const SwmgtSetting s = read();
    // Entry i belongs to case i only when every daemon is listed. None has a DisplayOrder, so the
    // sort leaves them in subkey order.
    ASSERT_EQ(s.DaemonCount, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value + (" case " + std::to_string(i)));
        const SwmgtDaemon &d = s.Daemons[i];
        EXPECT_EQ(d.StartupType, cases[i].startup);
        EXPECT_EQ(d.Internal, cases[i].internal);
        EXPECT_EQ(d.DaemonPath, cases[i].path);
        EXPECT_EQ(d.DaemonCmd, cases[i].cmd);
        EXPECT_EQ(d.DaemonParam, cases[i].param);
    }
}

// "DaemonCmd" and "ServiceName" share a field: the one met later decides,
// and a service name that is too long leaves what the other stored.
TEST_F(DaemonRegistryTest, TheLaterOfCommandAndServiceWins) {
    RegistryKey both = daemon("both", "both");
    text(both.get(), "DaemonCmd", "run");
    text(both.get(), "ServiceName", "svc");
    RegistryKey tooLong = daemon("long", "long");
    text(tooLong.get(), "DaemonCmd", "run");
    text(tooLong.get(), "ServiceName", std::string(23, 's'));
    // The test does not rely on the order in which values are enumerated: it asks the registry
    // which of the two comes later and expects that one.
    const std::vector<std::string> order = valueOrder(both.get());
    const bool serviceLater = std::find(order.begin(), order.end(), "ServiceName") >
                              std::find(order.begin(), order.end(), "DaemonCmd");
    const SwmgtSetting s = read();
    ASSERT_EQ(names(s), (std::vector<std::string>{"both", "long"}));
    EXPECT_STREQ(s.Daemons[0].DaemonCmd, serviceLater ? "service::svc" : "run");
    // Holds in either order, since the service name of 23 characters is never stored.
    EXPECT_STREQ(s.Daemons[1].DaemonCmd, "run");
}

TEST_F(DaemonRegistryTest, ASubkeyThatCannotBeOpenedStopsTheListUnsorted) {
    number(swmgt(), "SockPort", 99);
    number(daemon("a", "five").get(), "DisplayOrder", 5);
    number(daemon("b", "one").get(), "DisplayOrder", 1);
    test::addUnopenableSubkey(swmgt(), "b");
    number(daemon("c", "zero").get(), "DisplayOrder", 0);
    const SwmgtSetting s = read(SWSETTING_E_REGISTRY_SUBKEY);
    // Sorting would put "one", with order 1, before "five"; subkey order shows that the sort was
    // skipped. "zero" lies behind the stop and is not reached.
    EXPECT_EQ(names(s), (std::vector<std::string>{"five", "one"}));
    // Unlike an enumeration error, this one keeps the settings that were read from the key itself.
    EXPECT_EQ(s.SockPort, 99u);
}

TEST_F(DaemonRegistryTest, MoreThanTwentyFourDaemonsKeepTheFirstTwentyFour) {
    for (int i = 0; i < 26; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d", i);
        // The order falls as the subkey name rises, from 30 for d00 to 5 for d25, so sorting
        // reverses the list.
        number(daemon(name, name).get(), "DisplayOrder", 30 - i);
    }
    // Subkeys after the 24th daemon taken are not read: an error there is not met.
    text(daemon("z", "z").get(), std::string(32, 'v').c_str(), "x");
    const SwmgtSetting s = read();
    ASSERT_EQ(s.DaemonCount, 24);
    // The list is cut before it is sorted. d24 and d25, with orders 6 and 5, would otherwise stand
    // at the front; among the 24 taken, d23 has the lowest order, 7, and d00 the highest, 30.
    EXPECT_STREQ(s.Daemons[0].Name, "d23");
    EXPECT_STREQ(s.Daemons[23].Name, "d00");
}

TEST_F(DaemonRegistryTest, AStartupTypeIsWrittenAsItsLowByte) {
    daemon("svc", "service");
    EXPECT_EQ(writeSwmgtDaemonStarttype(nullptr, "missing", 2), SWSETTING_E_REGISTRY_KEY);
    // An empty subkey name would open the Swmgt key itself, so it has to be refused; the check of
    // valueOrder below would show a value written there.
    EXPECT_EQ(writeSwmgtDaemonStarttype(nullptr, "", 2), SWSETTING_E_REGISTRY_KEY);
    EXPECT_EQ(writeSwmgtDaemonStarttype(nullptr, nullptr, 2), SWSETTING_E_NULL_ARGUMENT);
    EXPECT_TRUE(valueOrder(swmgt()).empty()) << "nothing written into the Swmgt key";

    // Reads the value straight from the registry, so that what was written is checked apart from
    // how readSwmgt interprets it. Gives "none" when the enumeration ends without a StartupType.
    const auto stored = [&] {
        RegistryKey key;
        // Opened in upper case although it was made as "svc": key names match in any case.
        EXPECT_EQ(key.open(swmgt(), "SVC", KEY_READ | kView32), ERROR_SUCCESS);
        BYTE data[8];
        DWORD size = sizeof data, type = 0;
        char name[32];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            // Both sizes are overwritten by each call and must be restored before the next.
            size = sizeof data;
            if (RegEnumValueA(key.get(), index, name, &length, nullptr, &type, data, &size) !=
                ERROR_SUCCESS)
                return std::string("none");
            if (std::string(name) == "StartupType") break;
        }
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(size, 4u);
        DWORD value = 0;
        std::memcpy(&value, data, sizeof value);
        return std::to_string(value);
    };
    // Each row holds the number passed in, the number stored and the StartupType then read. 0x102
    // is stored as 2 and reads as 2; 0xFFFFFF00 is stored as 0 and, like 7, reads as 1.
    for (const auto &[written, raw, read_] :
         {std::tuple{2u, "2", 2}, {7u, "7", 1}, {0x102u, "2", 2}, {0xFFFFFF00u, "0", 1}}) {
        SCOPED_TRACE(written);
        EXPECT_EQ(writeSwmgtDaemonStarttype(nullptr, "svc", written), SWSETTING_OK);
        EXPECT_EQ(stored(), raw);
        EXPECT_EQ(read().Daemons[0].StartupType, read_);
    }
}

TEST_F(DaemonRegistryTest, AStoreThatCannotBeWrittenIsNotChanged) {
    // The stored 1 differs from the 2 written below, so a write that got through would show in the
    // read that follows.
    number(daemon("svc", "service").get(), "StartupType", 1);
    // The fixture's handle has full access, so it is dropped before the call that must run without
    // write access.
    closeSwmgt();
    const auto status =
        test::withoutWriteAccess([] { return writeSwmgtDaemonStarttype(nullptr, "svc", 2); });
    // No status means that the call could not be run read-only here, which is not the same as a
    // write that failed.
    if (!status) GTEST_SKIP() << "the registry here cannot be made read-only for a call";
    EXPECT_EQ(*status, SWSETTING_E_REGISTRY_KEY);
    EXPECT_EQ(read().Daemons[0].StartupType, 1);
    const auto reading = test::withoutWriteAccess([] {
        SwmgtSetting s{};
        const std::int32_t result = readSwmgt(nullptr, &s);
        // One number carries both outcomes: the error when the read fails, else the count, which
        // must be 1.
        return result != SWSETTING_OK ? result : s.DaemonCount;
    });
    ASSERT_TRUE(reading);
    EXPECT_EQ(*reading, 1) << "reads still work";
}

}  // namespace
}  // namespace swsetting
