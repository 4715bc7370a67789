// The trust decisions of the Windows file seam as pure functions over
// security descriptors, fed with SDDL (which Wine parses as Windows does):
// the folders, files and registry keys Windows ships and the ones an
// installer, an administrator or an attacker makes; the settings files
// used in a folder that others may add files to. And the descriptor a new
// file holding a secret gets, and the DACL a replaced one keeps.
#include "os/windows_security.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

namespace windows = swsetting::fs::windows;

// The account the decision acts as, and another one.
constexpr char kMe[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kOther[] = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1850952466-2040195780";

// A subfolder of %ProgramData% with nothing but what it inherits.
constexpr char kProgramDataSubfolder[] =
    "O:BAG:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
    "(A;OICIID;0x1200a9;;;BU)(A;CIID;0x116;;;BU)";

// The installer's DACL for the agent's folders: SYSTEM and Administrators,
// Users read.
constexpr char kInstallersDacl[] = "G:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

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
        // A subfolder of it as an installer makes it by default: everything
        // inherited, Users' right to add files and folders too.
        TrustCase{"ProgramDataSubfolderAsInherited", kProgramDataSubfolder, false},
        // The installer's locked folder, and one that a user made before the
        // install, which the installer's DACL leaves the user's.
        TrustCase{"LockedByTheInstaller", std::string("O:SY") + kInstallersDacl, true},
        TrustCase{"LockedByTheInstallerButMadeByAUser",
                  "O:" + std::string(kOther) + kInstallersDacl, false},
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

// ---- Registry keys -----------------------------------------------------------

class TrustedKeySecurityTest : public ::testing::TestWithParam<TrustCase> {};

// A key by the same rule, with the rights of a key: setting values, adding
// subkeys or links, removing it, changing its DACL or owner.
TEST_P(TrustedKeySecurityTest, DecidesByOwnerAndTheKeyRightsOthersHave) {
    const Descriptor descriptor(GetParam().sddl);
    ASSERT_TRUE(descriptor.owned) << "SDDL does not parse: " << GetParam().sddl;
    const Sid me(kMe);
    EXPECT_EQ(windows::trustedSecurity(descriptor.owned.get(), me.owned.get(),
                                       windows::Secured::RegistryKey),
              GetParam().trusted)
        << GetParam().sddl;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, TrustedKeySecurityTest,
    ::testing::Values(
        // The installer's key: SYSTEM and Administrators, Users read.
        TrustCase{"LockedByTheInstaller", "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
                  true},
        // A key made under HKLM\SOFTWARE as Wine makes one.
        TrustCase{"AsWineMakesIt", "O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)", true},
        TrustCase{"UsersMaySetValues", "O:BAD:P(A;CI;KA;;;BA)(A;CI;0x20003;;;BU)", false},
        TrustCase{"EveryoneMayWrite", "O:BAD:P(A;CI;KA;;;BA)(A;CI;KW;;;WD)", false},
        TrustCase{"UsersHaveGenericWrite", "O:BAD:P(A;CI;KA;;;BA)(A;CI;GW;;;BU)", false},
        TrustCase{"UsersMayAddSubkeys", "O:BAD:P(A;CI;KA;;;BA)(A;;0x4;;;BU)", false},
        // Rights that mean nothing to a folder's trust.
        TrustCase{"UsersMayAddLinks", "O:BAD:P(A;CI;KA;;;BA)(A;;0x20;;;BU)", false},
        TrustCase{"UsersMayRemoveIt", "O:BAD:P(A;CI;KA;;;BA)(A;;SD;;;BU)", false},
        TrustCase{"UsersMayChangeTheDacl", "O:BAD:P(A;CI;KA;;;BA)(A;;WD;;;BU)", false},
        TrustCase{"UsersMayReadOnly", "O:BAD:P(A;CI;KA;;;BA)(A;CI;KR;;;BU)", true},
        TrustCase{"PassedOnToSubkeysOnly", "O:BAD:P(A;CI;KA;;;BA)(A;CIIO;KA;;;BU)", true},
        TrustCase{"OwnedByAnotherUser", "O:" + std::string(kOther) + "D:P(A;CI;KA;;;BA)", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The same rights on a folder: only the key's meaning of them distrusts.
TEST(TrustedKeySecurity, ReadsAMasksBitsAsKeyRights) {
    const Sid me(kMe);
    for (const char *sddl :
         {"O:BAD:P(A;;FA;;;BA)(A;;0x20;;;BU)", "O:BAD:P(A;;FA;;;BA)(A;;SD;;;BU)"}) {
        const Descriptor descriptor(sddl);
        EXPECT_TRUE(windows::trustedSecurity(descriptor.owned.get(), me.owned.get())) << sddl;
        EXPECT_FALSE(windows::trustedSecurity(descriptor.owned.get(), me.owned.get(),
                                              windows::Secured::RegistryKey))
            << sddl;
    }
}

// ---- Settings files in a folder others may add files to ----------------------

enum class FolderKind { OwnersAlone, OpenToUsers, AsProgramDataGivesIt };

struct SettingsFileCase {
    const char *owner;  // SDDL of the file's owner
    bool othersMayWrite;
    FolderKind folder;
};

std::vector<SettingsFileCase> settingsFileCases() {
    std::vector<SettingsFileCase> cases;
    for (const char *owner : {"SY", "BA", kMe, kOther})
        for (const bool othersMayWrite : {false, true})
            for (const FolderKind folder : {FolderKind::OwnersAlone, FolderKind::OpenToUsers,
                                            FolderKind::AsProgramDataGivesIt})
                cases.push_back({owner, othersMayWrite, folder});
    return cases;
}

class UsableSettingsFileTest : public ::testing::TestWithParam<SettingsFileCase> {};

// Wherever only the folder's owner and the trusted accounts may add files,
// every file is used (the agent's account owning its folder and files);
// where others may add them, only a file of SYSTEM, the Administrators or
// the caller's that nobody else may write.
TEST_P(UsableSettingsFileTest, InAFolderOthersMayAddFilesToIsOnlyATrustedFile) {
    const SettingsFileCase &c = GetParam();
    const std::string owner = c.owner;
    const std::string file = "O:" + owner + "D:(A;;FA;;;SY)(A;;FA;;;" + owner + ")" +
                             (c.othersMayWrite ? "(A;;0x1301bf;;;BU)" : "(A;;0x1200a9;;;BU)");
    // The folder is another account's (the agent's, say), which it alone may write.
    const std::string folder =
        c.folder == FolderKind::OwnersAlone
            ? "O:" + std::string(kOther) + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + kOther + ")"
        : c.folder == FolderKind::OpenToUsers
            ? "O:" + std::string(kOther) + "D:P(A;OICI;FA;;;" + kOther + ")(A;;0x1301bf;;;WD)"
            : kProgramDataSubfolder;
    const Descriptor fileDescriptor(file), folderDescriptor(folder);
    ASSERT_TRUE(fileDescriptor.owned && folderDescriptor.owned) << file << " / " << folder;
    const Sid me(kMe);
    const bool ownerTrusted = owner == "SY" || owner == "BA" || owner == kMe;
    const bool usable = c.folder == FolderKind::OwnersAlone || (ownerTrusted && !c.othersMayWrite);
    EXPECT_EQ(windows::usableSettingsFile(fileDescriptor.owned.get(), folderDescriptor.owned.get(),
                                          me.owned.get()),
              usable)
        << file << " in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Files, UsableSettingsFileTest, ::testing::ValuesIn(settingsFileCases()),
                         [](const auto &info) {
                             const SettingsFileCase &c = info.param;
                             const std::string owner = std::string(c.owner) == kMe      ? "Caller"
                                                       : std::string(c.owner) == kOther ? "Other"
                                                                                        : c.owner;
                             const char *folder =
                                 c.folder == FolderKind::OwnersAlone   ? "OwnersFolder"
                                 : c.folder == FolderKind::OpenToUsers ? "OpenFolder"
                                                                       : "ProgramDataSubfolder";
                             return "OwnedBy" + owner +
                                    (c.othersMayWrite ? "WritableByUsers" : "") + "In" + folder;
                         });

// Without the folder's descriptor, the folder is taken as open.
TEST(UsableSettingsFile, WithoutTheFoldersDescriptorOnlyATrustedFile) {
    const Sid me(kMe);
    const Descriptor mine("O:" + std::string(kMe) + "D:(A;;FA;;;" + kMe + ")");
    const Descriptor others("O:" + std::string(kOther) + "D:(A;;FA;;;" + kOther + ")");
    EXPECT_TRUE(windows::usableSettingsFile(mine.owned.get(), nullptr, me.owned.get()));
    EXPECT_FALSE(windows::usableSettingsFile(others.owned.get(), nullptr, me.owned.get()));
}

// ---- The DACL a replaced secret keeps ----------------------------------------

struct SecretDaclCase {
    const char *name;
    std::string before;  // the replaced file's owner and DACL
    std::string after;   // the DACL its replacement gets
};

class SecretDaclTest : public ::testing::TestWithParam<SecretDaclCase> {};

// An administrator's tightened DACL is kept; entries that let anyone but
// SYSTEM, the Administrators, the file's owner and the saver in are dropped,
// and inherited ones made the file's own.
TEST_P(SecretDaclTest, KeepsTheEntriesOfTheTrustedAccountsOwnerAndSaverAlone) {
    const Descriptor before(GetParam().before);
    ASSERT_TRUE(before.owned) << GetParam().before;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(before.owned.get(), &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(before.owned.get(), &present, &dacl, &defaulted));
    const Sid me(kMe);
    const windows::OwnedAcl kept = windows::secretDacl(dacl, owner, me.owned.get());
    ASSERT_TRUE(kept);
    SECURITY_DESCRIPTOR after;
    ASSERT_TRUE(InitializeSecurityDescriptor(&after, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&after, TRUE, kept.get(), FALSE));
    char *text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        &after, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = text;
    LocalFree(text);
    EXPECT_EQ(sddl, GetParam().after) << GetParam().before;
}

INSTANTIATE_TEST_SUITE_P(
    Dacls, SecretDaclTest,
    ::testing::Values(
        SecretDaclCase{"AnAdministratorsTightenedDacl", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)",
                       "D:(A;;FA;;;SY)(A;;FA;;;BA)"},
        SecretDaclCase{"UsersMayRead", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)",
                       "D:(A;;FA;;;SY)(A;;FA;;;BA)"},
        SecretDaclCase{"EveryoneAndAuthenticatedUsers",
                       "O:BAD:P(A;;FR;;;WD)(A;;FA;;;SY)(A;;0x1301bf;;;AU)", "D:(A;;FA;;;SY)"},
        // The agent's account owning its file, saved by the caller.
        SecretDaclCase{"TheOwnerAndTheSaver",
                       "O:" + std::string(kOther) + "D:P(A;;FA;;;" + kOther + ")(A;;FR;;;" + kMe +
                           ")(A;;FR;;;S-1-5-21-1004336348-1177238915-682003330-1003)",
                       "D:(A;;FA;;;" + std::string(kOther) + ")(A;;FR;;;" + kMe + ")"},
        SecretDaclCase{"ADenialStays", "O:BAD:P(D;;FA;;;BU)(A;;FA;;;BA)",
                       "D:(D;;FA;;;BU)(A;;FA;;;BA)"},
        // What the folder passed on, made the file's own; Users' dropped.
        SecretDaclCase{"InheritedEntries",
                       "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)",
                       "D:(A;;FA;;;SY)(A;;FA;;;BA)"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
