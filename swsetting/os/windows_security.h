// Security descriptors on the Windows side of the file seam: the account the
// library acts as, the descriptor a new file holding a secret gets, the
// rule by which a folder, a file or a registry key is trusted, the rule for
// settings files in a folder that others may add files to, and the DACL a
// replaced file that holds a secret keeps.
//
// Trust, the Windows form of the POSIX rule (owned by root or the running
// user, writable by neither group nor others): a folder or file is trusted
// when its owner is SYSTEM, Administrators, TrustedInstaller or the account
// the library acts as, and no entry of its DACL that applies to the object
// itself lets any other account create files or folders in it, write it,
// delete what it holds, or change its DACL or owner. Entries that only pass
// on to what is created inside (inherit-only) do not count; neither do
// denials, on which nothing is staked. The account is the process's, never
// the one a thread impersonates: a service impersonating a client trusts
// what the service's account may trust, not the client's own files.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace swsetting::fs::windows {

// A security descriptor that the system allocated, freed with LocalFree.
struct LocalFreeDeleter {
    void operator()(void *memory) const { LocalFree(memory); }
};
using OwnedDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// Which token's user an account is taken from.
enum class Token {
    Process,    // the process's: the account trust is decided for
    Effective,  // the thread's impersonation token where it has one, else the
                // process's: the account that creates files, whose SID a new
                // file's DACL names
};

// The user of a token of this process or thread.
class CurrentUser {
public:
    explicit CurrentUser(Token token = Token::Process);

    // Null when the token could not be read.
    PSID sid() const;
    // The SID in its "S-1-5-..." form; empty when unknown.
    const std::wstring &text() const { return text_; }

private:
    std::vector<unsigned char> token_;  // TOKEN_USER, with the SID behind it
    std::wstring text_;
};

// The descriptor of a new file that holds a secret: a protected DACL
// (nothing inherited from the folder) giving SYSTEM, Administrators and
// `user` full control and nobody else anything,
//   D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;<user's SID>)
// Null when the user is unknown.
OwnedDescriptor privateDescriptor(const CurrentUser &user);

// What a descriptor secures, which says what its rights mean.
enum class Secured {
    FileOrFolder,  // creating, writing or deleting entries or data, WRITE_DAC, WRITE_OWNER
    RegistryKey,   // KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, DELETE, WRITE_DAC,
                   // WRITE_OWNER
};

// Whether `descriptor` (with its owner and DACL) is trusted by the rule
// above, acting as `currentUser` (which may be null: then only SYSTEM,
// Administrators and TrustedInstaller count).
bool trustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID currentUser,
                     Secured secured = Secured::FileOrFolder);

// Whether a settings file is used where it lies. In a folder that no
// account but SYSTEM, Administrators, TrustedInstaller, `currentUser` and
// the folder's own owner may add, rename or remove files in (nor change
// the folder's DACL or owner), any file is; in any other folder (or one
// whose descriptor is missing) only a file that is trusted itself
// (trustedSecurity): owned by one of those accounts but the folder's
// owner, and written by nobody else.
bool usableSettingsFile(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder, PSID currentUser);

// A DACL, freed with LocalFree.
using OwnedAcl = std::unique_ptr<ACL, LocalFreeDeleter>;

// The DACL that a replaced file holding a secret passes on: `dacl` without
// the allowing entries for any account but SYSTEM, Administrators, `owner`
// (the replaced file's) and `saver`, every kept entry explicit (the file's
// DACL is then protected, so that the folder passes nobody else anything
// either). Null when `dacl` is null or cannot be copied.
OwnedAcl secretDacl(PACL dacl, PSID owner, PSID saver);

// Whether the open registry key `key` is trusted by the rule above, for
// the process's account (RegGetKeySecurity; false when it cannot be read).
bool trustedKey(HKEY key);

}  // namespace swsetting::fs::windows
