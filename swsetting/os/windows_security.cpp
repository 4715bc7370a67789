#include "os/windows_security.h"

#include <sddl.h>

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

// The specific rights an entry's mask stands for (GENERIC_WRITE, GENERIC_ALL).
ACCESS_MASK specificRights(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

}  // namespace

CurrentUser::CurrentUser() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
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

bool trustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID currentUser) {
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !trustedAccount(owner, currentUser))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // No DACL, or a null one, lets everyone do everything.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Every allowing entry has its mask right after its header.
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
                if ((specificRights(allowed->Mask) & kChanging) != 0 &&
                    !trustedAccount(const_cast<DWORD *>(&allowed->SidStart), currentUser))
                    return false;
                break;
            case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                // Kinds a file system does not use: whoever they name is
                // not looked for, so what they allow counts against trust.
                if ((specificRights(allowed->Mask) & kChanging) != 0) return false;
                break;
            default:
                break;  // denials and audits allow nothing
        }
    }
    return true;
}

}  // namespace swsetting::fs::windows
