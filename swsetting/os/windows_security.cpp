#include "os/windows_security.h"

#include <sddl.h>

#include <cstdint>

namespace swsetting::fs::windows {

namespace {

// NT SERVICE\TrustedInstaller, S-1-5-80-956008885-3418522649-1831038044-
// 1850952466-2040195780, which owns the system's own folders.
struct {
    BYTE revision = SID_REVISION;
    BYTE subAuthorityCount = 6;
    SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
    DWORD subAuthority[6] = {80, 956008885, 3418522649, 1831038044, 1850952466, 2040195780};
} trustedInstaller;

bool trustedAccount(PSID sid, PSID currentUser) {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || EqualSid(sid, &trustedInstaller) ||
           (currentUser != nullptr && EqualSid(sid, currentUser));
}

// What lets an account change a folder's entries or a file's content, or
// give itself that right: on a folder FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY
// and FILE_DELETE_CHILD, on a file FILE_WRITE_DATA and FILE_APPEND_DATA (the
// same bits), on both WRITE_DAC and WRITE_OWNER.
constexpr ACCESS_MASK kChanging =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

// What lets an account change a key's values or subkeys, remove it, or give
// itself that right.
constexpr ACCESS_MASK kKeyChanging =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The specific rights an entry's mask stands for (GENERIC_WRITE, GENERIC_ALL).
ACCESS_MASK specificRights(ACCESS_MASK mask, Secured secured) {
    GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
    GENERIC_MAPPING keys = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
    MapGenericMask(&mask, secured == Secured::RegistryKey ? &keys : &files);
    return mask;
}

PSID ownerOf(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor) ||
        !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return nullptr;
    return owner;
}

// Whether an entry of the descriptor's DACL that applies to the object itself
// lets an account other than the trusted ones and `alsoAllowed` (may be
// null) change it; a missing or null DACL lets everyone.
bool othersMayChange(PSECURITY_DESCRIPTOR descriptor, PSID currentUser, PSID alsoAllowed,
                     Secured secured) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return true;
    const ACCESS_MASK changing = secured == Secured::RegistryKey ? kKeyChanging : kChanging;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return true;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Every allowing entry has its mask right after its header.
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        const bool changes = (specificRights(allowed->Mask, secured) & changing) != 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                PSID sid = const_cast<DWORD *>(&allowed->SidStart);
                if (changes && !trustedAccount(sid, currentUser) &&
                    (alsoAllowed == nullptr || !EqualSid(sid, alsoAllowed)))
                    return true;
                break;
            }
            case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                // Kinds a file system does not use: whoever they name is
                // not looked for, so what they allow counts against trust.
                if (changes) return true;
                break;
            default:
                break;  // denials and audits allow nothing
        }
    }
    return false;
}

}  // namespace

CurrentUser::CurrentUser(Token which) {
    HANDLE token = nullptr;
    if ((which == Token::Process ||
         !OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    token_.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, token_.data(), size, &size))
        token_.clear();
    CloseHandle(token);
    wchar_t *text = nullptr;
    if (sid() != nullptr && ConvertSidToStringSidW(sid(), &text)) {
        text_ = text;
        LocalFree(text);
    }
}

PSID CurrentUser::sid() const {
    return token_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(token_.data())->User.Sid;
}

OwnedDescriptor privateDescriptor(const CurrentUser &user) {
    if (user.text().empty()) return nullptr;
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user.text() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return OwnedDescriptor(descriptor);
}

bool trustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID currentUser, Secured secured) {
    const PSID owner = ownerOf(descriptor);
    return owner != nullptr && trustedAccount(owner, currentUser) &&
           !othersMayChange(descriptor, currentUser, nullptr, secured);
}

bool usableSettingsFile(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder, PSID currentUser) {
    const PSID folderOwner = ownerOf(folder);
    if (folderOwner != nullptr &&
        !othersMayChange(folder, currentUser, folderOwner, Secured::FileOrFolder))
        return true;
    return trustedSecurity(file, currentUser);
}

OwnedAcl secretDacl(PACL dacl, PSID owner, PSID saver) {
    if (dacl == nullptr) return nullptr;
    const auto kept = [&](const ACE_HEADER *header) {
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                PSID sid = const_cast<DWORD *>(
                    &reinterpret_cast<const ACCESS_ALLOWED_ACE *>(header)->SidStart);
                return IsWellKnownSid(sid, WinLocalSystemSid) ||
                       IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                       (owner != nullptr && EqualSid(sid, owner)) ||
                       (saver != nullptr && EqualSid(sid, saver));
            }
            case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                return false;  // whoever they name is not looked for
            default:
                return true;  // denials and audits give nobody anything
        }
    };
    DWORD size = sizeof(ACL);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return nullptr;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (kept(header)) size += header->AceSize;
    }
    OwnedAcl copy(static_cast<ACL *>(LocalAlloc(LMEM_FIXED, size)));
    if (!copy || !InitializeAcl(copy.get(), size, dacl->AclRevision)) return nullptr;
    std::vector<unsigned char> entryCopy;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return nullptr;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (!kept(header)) continue;
        const auto *bytes = static_cast<const unsigned char *>(entry);
        entryCopy.assign(bytes, bytes + header->AceSize);
        reinterpret_cast<ACE_HEADER *>(entryCopy.data())->AceFlags &= ~INHERITED_ACE;
        if (!AddAce(copy.get(), dacl->AclRevision, MAXDWORD, entryCopy.data(), header->AceSize))
            return nullptr;
    }
    return copy;
}

bool trustedKey(HKEY key) {
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    if (RegGetKeySecurity(key, kWhat, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return false;
    std::vector<std::uint64_t> descriptor((size + sizeof(std::uint64_t) - 1) /
                                          sizeof(std::uint64_t));
    if (RegGetKeySecurity(key, kWhat, descriptor.data(), &size) != ERROR_SUCCESS) return false;
    return trustedSecurity(descriptor.data(), CurrentUser(Token::Process).sid(),
                           Secured::RegistryKey);
}

}  // namespace swsetting::fs::windows
