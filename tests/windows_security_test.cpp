// The trust decision of the Windows file seam as a pure function over
// security descriptors, fed with SDDL (which Wine parses as Windows does):
// the folders and files Windows ships and the ones an administrator or an
// attacker makes. And the descriptor a new file holding a secret gets.
#include "os/windows_security.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

namespace {

namespace windows = swsetting::fs::windows;

// The account the decision acts as, and another one.
constexpr char kMe[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kOther[] = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1850952466-2040195780";

struct Descriptor {
    explicit Descriptor(const std::string &sddl) {
        PSECURITY_DESCRIPTOR parsed = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                 &parsed, nullptr))
            owned.reset(parsed);
    }
    windows::OwnedDescriptor owned;
};

struct Sid {
    explicit Sid(const char *text) {
        PSID parsed = nullptr;
        if (ConvertStringSidToSidA(text, &parsed)) owned.reset(parsed);
    }
    windows::OwnedDescriptor owned;  // LocalFree'd like a descriptor
};

struct TrustCase {
    const char *name;
    std::string sddl;
    bool trusted;
};

class TrustedSecurityTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedSecurityTest, DecidesByOwnerAndTheEntriesThatApplyToTheObjectItself) {
    const Descriptor descriptor(GetParam().sddl);
    ASSERT_TRUE(descriptor.owned) << "SDDL does not parse: " << GetParam().sddl;
    const Sid me(kMe);
    ASSERT_TRUE(me.owned);
    EXPECT_EQ(windows::trustedSecurity(descriptor.owned.get(), me.owned.get()), GetParam().trusted)
        << GetParam().sddl;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, TrustedSecurityTest,
    ::testing::Values(
        // %ProgramData% as Windows ships it: Users may create files and
        // folders in it ((CI)(WD,AD,WEA,WA) in icacls's words).
        TrustCase{"ProgramDataAsShipped",
                  "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)"
                  "(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
                  false},
        // What an installer makes of the agent's folders.
        TrustCase{"ProtectedForSystemAndAdministrators",
                  "O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        TrustCase{"ReadableByUsers",
                  "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        TrustCase{"EveryoneMayWrite",
                  "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)", false},
        // Passed on to what is created inside, not the folder's own.
        TrustCase{"InheritOnlyForUsers",
                  "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true},
        // Program Files: TrustedInstaller's, generic rights passed on.
        TrustCase{"ProgramFilesAsShipped",
                  "O:" + std::string(kTrustedInstaller) + "G:" + kTrustedInstaller +
                      "D:P(A;;FA;;;" + kTrustedInstaller + ")(A;CIIO;GA;;;" + kTrustedInstaller +
                      ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                      "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
                  true},
        // A volume's root: Authenticated Users may add folders to it.
        TrustCase{"VolumeRootAsShipped",
                  "O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                  "(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
                  false},
        // What Wine reports for a folder its user made.
        TrustCase{"OwnedByTheCallerAsWineReportsIt",
                  "O:" + std::string(kMe) + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + kMe +
                      ")(A;OICI;0x1200a9;;;WD)",
                  true},
        TrustCase{"OwnedByAnotherUser",
                  "O:" + std::string(kOther) + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        TrustCase{"AnotherUserMayAddFiles",
                  "O:BAD:P(A;;FA;;;BA)(A;;0x2;;;" + std::string(kOther) + ")", false},
        TrustCase{"UsersMayDeleteWhatItHolds", "O:BAD:P(A;;FA;;;BA)(A;;0x40;;;BU)", false},
        TrustCase{"UsersMayChangeTheDacl", "O:BAD:P(A;;FA;;;BA)(A;;WD;;;BU)", false},
        TrustCase{"UsersMayTakeOwnership", "O:BAD:P(A;;FA;;;BA)(A;;WO;;;BU)", false},
        TrustCase{"UsersHaveGenericWrite", "O:BAD:P(A;;FA;;;BA)(A;;GW;;;BU)", false},
        // A denial keeps nobody out that an allowing entry lets in, and lets
        // nobody in either.
        TrustCase{"ADenialOnly", "O:BAD:P(D;;FA;;;WD)(A;;FA;;;BA)", true},
        TrustCase{"NoOwner", "D:P(A;;FA;;;BA)", false},
        // The configuration file itself.
        TrustCase{"FileWritableByEveryone",
                  "O:" + std::string(kMe) + "D:(A;;FA;;;" + kMe + ")(A;;0x1301bf;;;WD)", false},
        TrustCase{"FileReadableByEveryone",
                  "O:" + std::string(kMe) + "D:(A;;FA;;;" + kMe + ")(A;;0x1200a9;;;WD)", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A null DACL (D:NO_ACCESS_CONTROL, which Wine parses as an empty one)
// lets everyone do everything; a descriptor without a DACL alike.
TEST(TrustedSecurity, ANullOrMissingDaclIsNotTrusted) {
    const Descriptor owner("O:BA");
    ASSERT_TRUE(owner.owned);
    PSID administrators = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(owner.owned.get(), &administrators, &defaulted));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    EXPECT_FALSE(windows::trustedSecurity(&descriptor, nullptr)) << "no DACL";
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_FALSE(windows::trustedSecurity(&descriptor, nullptr)) << "a null DACL";
}

// A folder owned by whoever the caller is not known to be is not trusted
// for being owned by the caller.
TEST(TrustedSecurity, WithoutAKnownCallerOnlyTheSystemsAccountsCount) {
    const Descriptor mine("O:" + std::string(kMe) + "D:P(A;;FA;;;" + kMe + ")");
    const Descriptor system("O:SYD:P(A;;FA;;;SY)");
    EXPECT_FALSE(windows::trustedSecurity(mine.owned.get(), nullptr));
    EXPECT_TRUE(windows::trustedSecurity(system.owned.get(), nullptr));
    EXPECT_FALSE(windows::trustedSecurity(nullptr, nullptr));
}

TEST(PrivateDescriptor, GivesSystemAdministratorsAndTheCallerFullControlAndInheritsNothing) {
    const windows::CurrentUser user;
    ASSERT_FALSE(user.text().empty());
    const windows::OwnedDescriptor descriptor = windows::privateDescriptor(user);
    ASSERT_TRUE(descriptor);
    char *text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = text;
    LocalFree(text);
    std::string me;
    for (const wchar_t c : user.text()) me += static_cast<char>(c);
    EXPECT_EQ(sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + me + ")");
}

}  // namespace
