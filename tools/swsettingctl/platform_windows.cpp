// aclapi.h brings windows.h, which sddl.h needs before it.
#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "errors.h"
#include "platform.h"

namespace swsettingctl::platform {

// Nothing is done here, as the process setting that the POSIX side turns off is Linux's own.
void protectSecrets() {}

// From this call on, libraries loaded by bare name are looked for in the program's own folder,
// System32 and folders added explicitly, not in the current folder or along PATH. It has to run
// before the loads it is meant to cover.
void restrictLibrarySearch() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// SecureZeroMemory is used because a plain memset of memory that is not read again may be
// optimised away.
void wipe(void *data, std::size_t size) {
    SecureZeroMemory(data, size);
}

void auditLog(const std::string &) {}

std::string invokingUser() {
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? name : "unknown user";
}

bool heldByAnother(const std::string &path) {
    // The open itself is the test: this handle shares reading and writing, so a sharing violation
    // means that another open handle excludes it. Other failures, such as a missing file, count as
    // not held.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

namespace {

// The process's user, as S-1-5-...; empty when unknown.
std::string currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // The first call only asks for the size; it stays 0 if even that fails, and the next condition
    // then skips the read.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    std::string text;
    char *sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid)) {
        text = sid;
        // The conversion allocates the string, so it is copied into `text` and then freed with
        // LocalFree.
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

}  // namespace

std::string makePrivateFolder() {
    // A folder under the user's temporary folder (C:\Windows\Temp for
    // SYSTEM, where every user may add files) with a protected DACL of its
    // own: nobody but SYSTEM, Administrators and this user may enter it, and
    // the library trusts it for its saves.
    const std::string sddl =
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + currentUserSid() + ")";
    // The descriptor goes in with the creation, so the folder never exists with inherited
    // permissions.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr))
        throw Failure("cannot make a private folder's security descriptor");
    std::random_device random;
    // CreateDirectoryA fails on a name that exists, so a folder somebody else made is not taken
    // over; another random name is tried, up to 16 times.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("swsettingctl-" + std::to_string(random()));
        if (CreateDirectoryA(folder.string().c_str(), &security)) {
            LocalFree(security.lpSecurityDescriptor);
            return folder.string();
        }
    }
    LocalFree(security.lpSecurityDescriptor);
    throw Failure("cannot make a scratch folder in " +
                  std::filesystem::temp_directory_path().string());
}

bool stdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

int readInputByte() {
    unsigned char byte;
    // A byte comes back as 0 to 255, so -1 for end of input or an error cannot be mistaken for
    // one.
    return _read(_fileno(stdin), &byte, 1) == 1 ? byte : -1;
}

namespace {

// The console handle and its mode live outside EchoOff because the control handler is given
// nothing but the event.
HANDLE console = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;

BOOL WINAPI restoreOnInterrupt(DWORD) {
    SetConsoleMode(console, savedMode);
    return FALSE;  // and let the process end as it would have
}

}  // namespace

EchoOff::EchoOff() {
    console = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(console, &savedMode)) return;
    // The handler goes in after savedMode is filled and before the echo goes off, so an interrupt
    // in between has a valid mode to put back.
    SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
    active_ = SetConsoleMode(console, savedMode & ~ENABLE_ECHO_INPUT) != 0;
}

EchoOff::~EchoOff() {
    if (!active_) return;
    // The mode goes back before the handler is removed, so an interrupt between the two still
    // leaves the echo on.
    SetConsoleMode(console, savedMode);
    SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
}

int runEditor(const std::string &editor, const std::string &file) {
    // The file is quoted so that a path with blanks stays one argument; the editor is not, so it
    // may carry options.
    const std::string command = editor + " \"" + file + "\"";
    return std::system(command.c_str());
}

const char *defaultEditor() {
    return "notepad";
}

}  // namespace swsettingctl::platform
