// Security descriptors on the Windows side of the file seam: the account the
// library acts as, the descriptor a new file holding a secret gets, and the
// rule by which a folder or a file is trusted.
//
// Trust, the Windows form of the POSIX rule (owned by root or the running
// user, writable by neither group nor others): a folder or file is trusted
// when its owner is SYSTEM, Administrators, TrustedInstaller or the account
// the library acts as, and no entry of its DACL that applies to the object
// itself lets any other account create files or folders in it, write it,
// delete what it holds, or change its DACL or owner. Entries that only pass
// on to what is created inside (inherit-only) do not count; neither do
// denials, on which nothing is staked.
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

// The account this thread acts as: the user of its impersonation token, or
// of the process's token.
class CurrentUser {
public:
    CurrentUser();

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

// Whether `descriptor` (with its owner and DACL) is trusted by the rule
// above, acting as `currentUser` (which may be null: then only SYSTEM,
// Administrators and TrustedInstaller count).
bool trustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID currentUser);

}  // namespace swsetting::fs::windows
