// Win32 side of the file seam. Every path becomes a long path (absolute,
// with the \\?\ prefix: windows_path.h) for the wide-character calls, so that
// neither a settings file near the library's path limit nor its temporary
// file, some 30 characters longer, is held to MAX_PATH. A folder or file is
// trusted by its security descriptor (windows_security.h): a save creates or
// replaces a file only in a trusted folder, a reparse point (a symbolic
// link, a junction) is followed only out of a trusted folder, and the
// configuration file is read only when it and its folder are trusted.
// Another process's open of a moment (an indexer, a virus scanner, a backup)
// is waited out for up to kHeldFileWait, at every open and every move.
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "os/backoff.h"
#include "os/file_system.h"
#include "os/windows_calls.h"
#include "os/windows_path.h"
#include "os/windows_security.h"

namespace swsetting::fs {

namespace windows {

namespace {

const SystemCalls kSystemCalls = {
    ::CreateFileW,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::SetEndOfFile,
    ::SetFileInformationByHandle,
    ::GetFileInformationByHandle,
    ::GetFileAttributesW,
    ::MoveFileExW,
    ::FindFirstFileW,
    ::FindNextFileW,
    ::GetSecurityInfo,
    ::SetSecurityInfo,
    ::NtCreateFile,
    ::GetFinalPathNameByHandleW,
    ::NtQueryObject,
};

SystemCalls calls = kSystemCalls;

}  // namespace

SystemCalls &systemCalls() {
    return calls;
}

const SystemCalls &originalSystemCalls() {
    return kSystemCalls;
}

}  // namespace windows

namespace {

using std::chrono::milliseconds;
using windows::CurrentUser;
using windows::folderOf;
using windows::OwnedDescriptor;

windows::SystemCalls &sys() {
    return windows::calls;
}

// INVALID_HANDLE_VALUE as InputFile stores it.
constexpr std::intptr_t kNoHandle = -1;

HANDLE toHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Tries at a fresh temporary name before a save gives up.
constexpr int kTemporaryAttempts = 16;

// Sharing that keeps no other opener out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes that the replaced file keeps. Read-only is not among them:
// a read-only target cannot be replaced. Archive is always set, as on any
// file that was written.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Status failure(Step step, DWORD error = GetLastError()) {
    return Status::failed(step, static_cast<std::uint32_t>(error));
}

// A handle, closed when dropped.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle &&other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle &operator=(Handle &&other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (handle_ != INVALID_HANDLE_VALUE) sys().CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether an error is another opener's hold of a moment: one that shares
// less than this open or move needs (a sharing violation, or an access
// denial for a move over a file open without delete sharing), or the old
// file of a replace under way, which denies access while it goes.
bool heldForAMoment(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Opens an existing file or folder, trying again after growing pauses for
// up to `wait` while another open refuses it for a moment.
Handle openExisting(const std::wstring &path, DWORD access, DWORD share, DWORD flags,
                    milliseconds wait) {
    Backoff backoff(wait);
    for (;;) {
        Handle opened(
            sys().CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
        if (opened) return opened;
        const DWORD error = GetLastError();
        if (!heldForAMoment(error) || !backoff.pause()) {
            SetLastError(error);
            return Handle();
        }
    }
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!sys().GetFileInformationByHandle(file, &information)) return std::nullopt;
    return information;
}

// Which file an open handle is: its volume and its index there.
struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool operator==(const FileIdentity &) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE file) {
    const auto information = informationOf(file);
    if (!information) return std::nullopt;
    return FileIdentity{information->dwVolumeSerialNumber, information->nFileIndexHigh,
                        information->nFileIndexLow};
}

// ---- Security ------------------------------------------------------------------

// The owner and DACL of an open file or folder, and whether the DACL is
// protected from what the folder passes on.
struct Security {
    OwnedDescriptor descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    bool protectedDacl = false;
};

std::optional<Security> securityOf(HANDLE object) {
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = sys().GetSecurityInfo(
        object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return std::nullopt;
    }
    security.descriptor.reset(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    security.protectedDacl = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                             (control & SE_DACL_PROTECTED) != 0;
    return security;
}

bool trusted(HANDLE object) {
    const std::optional<Security> security = securityOf(object);
    return security && windows::trustedSecurity(security->descriptor.get(), CurrentUser().sid());
}

// Gives a new file the DACL of the file it replaces, inherited entries
// coming from the folder anew where that DACL takes them, and its owner
// where this process may (its own account, or with the privilege to
// restore files); otherwise the saver owns the new file. A file that holds
// a secret keeps its entries for SYSTEM, Administrators, its owner and the
// saver alone, in a protected DACL, so that nobody else is left anything.
bool carrySecurity(HANDLE file, const Security &kept, NewFileAccess access) {
    PACL dacl = kept.dacl;
    bool protectedDacl = kept.protectedDacl;
    windows::OwnedAcl secret;
    if (access == NewFileAccess::OwnerOnly) {
        const CurrentUser saver(windows::Token::Effective);
        secret = windows::secretDacl(kept.dacl, kept.owner, saver.sid());
        if (!secret) return false;
        dacl = secret.get();
        protectedDacl = true;
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (sys().SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) !=
        ERROR_SUCCESS)
        return false;
    if (kept.owner != nullptr)
        sys().SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, kept.owner, nullptr,
                              nullptr, nullptr);
    return true;
}

// ---- Where a path leads ------------------------------------------------------

// Whether a path's last part is followed when it is a reparse point.
enum class LastLink { Follow, Keep };

// Where a path leads by the trust rule for reparse points: the long path of
// its entry, with every reparse point followed resolved, the entry's
// attributes (INVALID_FILE_ATTRIBUTES when there is no entry), and the
// folder that holds it, open as it was checked, with the system's name of
// it. Trust
// is decided on that handle, and every file opened or made in the folder
// later, by its path, is checked to be in that very folder (inFolder): a
// junction put in place of any folder on the way after the walk is never
// followed.
struct Located {
    std::wstring path;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    Handle folder;
    std::wstring folderName;
    bool exists() const { return attributes != INVALID_FILE_ATTRIBUTES; }
};

// Where the open file or folder is, every reparse point resolved.
std::optional<std::wstring> finalPathOf(HANDLE file) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            sys().GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// The system's name of the open file or folder (\Device\HarddiskVolume1\...),
// every reparse point resolved, without a closing separator.
std::optional<std::wstring> objectNameOf(HANDLE object) {
    std::vector<std::uint64_t> buffer(512);
    for (;;) {
        ULONG got = 0;
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
        const NTSTATUS status =
            sys().NtQueryObject(object, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.data(),
                                size, &got);  // ObjectNameInformation
        if (status >= 0) {
            const auto *name = reinterpret_cast<const UNICODE_STRING *>(buffer.data());
            std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\\') text.pop_back();
            return text;
        }
        if (got <= size || buffer.size() > 16384) return std::nullopt;
        buffer.resize(got / sizeof(std::uint64_t) + 1);
    }
}

bool samePath(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the open file is an entry of the folder that `located` holds.
bool inFolder(HANDLE file, const Located &located) {
    if (!located.folder || located.folderName.empty()) return false;
    const std::optional<std::wstring> name = objectNameOf(file);
    const std::size_t slash = name ? name->find_last_of(L'\\') : std::wstring::npos;
    return slash != std::wstring::npos && samePath(name->substr(0, slash), located.folderName);
}

// Whether the folder that `located` holds is trusted, by its handle.
bool trustedFolder(const Located &located) {
    return located.folder && trusted(located.folder.get());
}

// What a look at an entry asks for: its attributes, and its owner and DACL
// where the process may read them (a folder whose descriptor cannot be read
// is never trusted).
constexpr ACCESS_MASK kLookAccess = FILE_READ_ATTRIBUTES | READ_CONTROL;

// Opens `name` in the folder open at `folder` for `access`: the entry
// itself when it is a reparse point and `asItself`, else what it names.
Handle openIn(HANDLE folder, const std::wstring &name, ACCESS_MASK access, bool asItself) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    const NTSTATUS status = sys().NtCreateFile(
        &opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
        FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
            (asItself ? FILE_OPEN_REPARSE_POINT : 0),
        nullptr, 0);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return Handle();
    }
    return Handle(opened);
}

// Opens an entry to look at it, without READ_CONTROL where that is denied.
Handle lookIn(HANDLE folder, const std::wstring &name, bool asItself) {
    Handle opened = openIn(folder, name, kLookAccess, asItself);
    if (!opened && GetLastError() == ERROR_ACCESS_DENIED)
        opened = openIn(folder, name, FILE_READ_ATTRIBUTES, asItself);
    return opened;
}

// Opens a folder by its path, itself when it is a reparse point, to look at it.
Handle lookAt(const std::wstring &path) {
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    Handle opened(sys().CreateFileW(path.c_str(), kLookAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    kFlags, nullptr));
    if (!opened && GetLastError() == ERROR_ACCESS_DENIED)
        opened = Handle(sys().CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                          OPEN_EXISTING, kFlags, nullptr));
    return opened;
}

// Walks the path from its volume's root, opening each folder relative to
// the one before it, as itself: a reparse point on the way is followed only
// when the folder that holds it is trusted, otherwise the path fails
// (Step::UntrustedLink) and nothing it leads to is touched. A folder that
// cannot be opened to be looked at fails the path (Step::Resolve): it may
// be a reparse point that the process is kept from seeing.
Status walk(std::optional<std::wstring> full, LastLink last, Located &found) {
    found = Located{};
    if (!full) return failure(Step::Resolve, ERROR_INVALID_NAME);
    const std::size_t root = windows::rootLength(*full);
    while (full->size() > root && full->back() == L'\\') full->pop_back();
    if (root == 0) {
        // A device (\\.\): no folders to look at; opening it shows what it is.
        found.path = std::move(*full);
        found.attributes = sys().GetFileAttributesW(found.path.c_str());
        return {};
    }
    if (full->size() <= root) return failure(Step::NotRegular, ERROR_DIRECTORY);  // a volume

    Handle folder = lookAt(full->substr(0, root));
    if (!folder) return failure(Step::Resolve);
    Handle linked;  // what a trusted reparse point at the entry names
    for (std::size_t start = root;;) {
        const std::size_t slash = full->find(L'\\', start);
        const bool isLast = slash == std::wstring::npos;
        const std::wstring name = full->substr(start, isLast ? slash : slash - start);
        start = slash + 1;
        Handle entry = lookIn(folder.get(), name, true);
        if (!entry) {
            const DWORD error = GetLastError();
            if (isMissing(error)) {
                if (!isLast) return failure(Step::Missing, error);  // no such folder
                break;
            }
            return failure(isLast ? Step::Open : Step::Resolve, error);
        }
        std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(entry.get());
        if (!information) return failure(isLast ? Step::Open : Step::Resolve);
        if ((information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (!isLast || last == LastLink::Follow)) {
            if (!trusted(folder.get()))
                return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
            // A link that leads nowhere names no file to create.
            entry = lookIn(folder.get(), name, false);
            if (!entry) return failure(Step::Resolve);
            information = informationOf(entry.get());
            if (!information) return failure(Step::Resolve);
            if (isLast) linked = std::move(entry);
        }
        if (isLast) {
            found.attributes = information->dwFileAttributes;
            break;
        }
        if (!(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return failure(Step::Missing, ERROR_PATH_NOT_FOUND);  // a file where a folder should be
        folder = std::move(entry);
    }

    if (linked) {
        // The file a trusted link names is read and replaced, as on POSIX:
        // its own path is walked in turn, its last part as it is.
        std::optional<std::wstring> target = finalPathOf(linked.get());
        if (!target) return failure(Step::Resolve);
        return walk(std::move(target), LastLink::Keep, found);
    }
    std::optional<std::wstring> folderName = objectNameOf(folder.get());
    if (!folderName) return failure(Step::Resolve);
    found.folder = std::move(folder);
    found.folderName = std::move(*folderName);
    found.path = std::move(*full);
    return {};
}

Status locate(const std::string &path, LastLink last, Located &found) {
    return walk(windows::longPath(path), last, found);
}

// Opens the regular file at `located` (free of reparse points as far as
// locate saw) for reading with `share`, waiting up to `wait` for an open
// that refuses it for a moment. A reparse point put there meanwhile is
// opened as itself and refused, never followed; a file that the open found
// elsewhere than in the folder located (a junction put on the way) is
// refused too.
Status openLocated(const Located &located, DWORD share, milliseconds wait, Handle &opened) {
    if (!located.exists()) return failure(Step::Missing, ERROR_FILE_NOT_FOUND);
    if (located.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return failure(Step::NotRegular, ERROR_DIRECTORY);
    opened = openExisting(located.path, GENERIC_READ, share, FILE_FLAG_OPEN_REPARSE_POINT, wait);
    if (!opened) {
        const DWORD error = GetLastError();
        if (isMissing(error)) return failure(Step::Missing, error);
        return failure(error == ERROR_SHARING_VIOLATION ? Step::Held : Step::Open, error);
    }
    // Pipes, consoles and devices are no settings files.
    if (GetFileType(opened.get()) != FILE_TYPE_DISK) {
        opened.reset();
        return failure(Step::NotRegular, ERROR_BAD_FILE_TYPE);
    }
    const auto information = informationOf(opened.get());
    const Status status = !information ? failure(Step::Open)
                          : information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT
                              ? failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME)
                          : information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
                              ? failure(Step::NotRegular, ERROR_DIRECTORY)
                          : !inFolder(opened.get(), located)
                              ? failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME)
                              : Status{};
    if (!status.ok()) opened.reset();
    return status;
}

// Whether the settings file open at `file` may be used in the folder that
// `located` holds: in one that others may add files to, only when it is
// trusted itself, so that nobody can plant a file that the process reads.
bool usableWhereItLies(HANDLE file, const Located &located) {
    const std::optional<Security> own = securityOf(file);
    if (!own) return false;
    const std::optional<Security> holder =
        located.folder ? securityOf(located.folder.get()) : std::optional<Security>();
    return windows::usableSettingsFile(
        own->descriptor.get(), holder ? holder->descriptor.get() : nullptr, CurrentUser().sid());
}

Status openRegular(const std::string &path, DWORD share, milliseconds wait, Owner owner,
                   Handle &opened, std::wstring &where) {
    Located located;
    if (const Status found = locate(path, LastLink::Follow, located); !found.ok()) return found;
    const Status status = openLocated(located, share, wait, opened);
    if (!status.ok()) return status;
    // A private file (the configuration): nobody but the trusted accounts
    // may change it, nor what its folder holds.
    if (!usableWhereItLies(opened.get(), located) ||
        (owner == Owner::Private && (!trusted(opened.get()) || !trustedFolder(located)))) {
        opened.reset();
        return failure(Step::Untrusted, ERROR_ACCESS_DENIED);
    }
    where = std::move(located.path);
    return status;
}

// ---- Saves -------------------------------------------------------------------

bool writeAll(HANDLE file, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!sys().WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// Characters that make a temporary name of this process its own: its id,
// and a count and the clock, so that names taken at once differ.
std::wstring uniqueSuffix() {
    static std::atomic<unsigned long long> counter{0};
    const unsigned long long mix = (GetTickCount64() << 20) ^ ++counter;
    wchar_t text[48];
    std::swprintf(text, sizeof text / sizeof text[0], L"%lu-%llx", GetCurrentProcessId(), mix);
    return text;
}

std::wstring temporaryPrefixOf(const std::wstring &target) {
    const std::string mark = temporaryFilePrefix("");
    return target + std::wstring(mark.begin(), mark.end());
}

// The rename of an open file that takes flags (Windows 10 version 1607 on),
// which MinGW's headers declare only for some targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS

// FILE_RENAME_INFO as FileRenameInfoEx reads it: flags where FileRenameInfo
// has ReplaceIfExists.
struct RenameInformation {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;  // in bytes, without the closing NUL
    WCHAR fileName[1];
};
static_assert(offsetof(RenameInformation, fileName) == offsetof(FILE_RENAME_INFO, FileName));

// A temporary file of a save, created new and held open for the whole save:
// no other open may read or write it (it shares only deletion, which a move
// needs), so a later save tells a dead writer's file by being able to open
// it exclusively.
class Temporary {
public:
    // `descriptor` is the security it is created with; with none, it takes
    // what the folder passes on.
    Temporary(const std::wstring &target, PSECURITY_DESCRIPTOR descriptor) {
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        // The rights to give it the replaced file's security come with a
        // descriptor of the library's own, which grants them to the saver.
        const DWORD access = GENERIC_WRITE | DELETE |
                             (descriptor != nullptr ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0);
        const std::wstring prefix = temporaryPrefixOf(target);
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            path_ = prefix + uniqueSuffix();
            handle_ = sys().CreateFileW(path_.c_str(), access, FILE_SHARE_DELETE,
                                        descriptor != nullptr ? &security : nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            error_ = GetLastError();
            if (error_ != ERROR_FILE_EXISTS) return;
        }
    }
    ~Temporary() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        if (!placed_) {
            // Deleted once the handle closes; nobody else can have it open.
            FILE_DISPOSITION_INFO dispose{TRUE};
            sys().SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose,
                                             sizeof dispose);
        }
        sys().CloseHandle(handle_);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    HANDLE handle() const { return handle_; }
    DWORD error() const { return error_; }
    const std::wstring &path() const { return path_; }
    void placed() { placed_ = true; }

    // Puts this file in place of `target`, replacing it: first by renaming
    // the open file with POSIX semantics, which replaces a file that
    // readers have open with delete sharing; where the file system does not
    // offer that (FAT, Wine, Windows before 10 version 1607), by
    // MoveFileExW. The system's error, or ERROR_SUCCESS.
    DWORD replace(const std::wstring &target) {
        if (renamesByHandle_) {
            if (renameOver(target)) {
                // The rename's record in the file system's log goes to disk
                // with the file, as a move's with MOVEFILE_WRITE_THROUGH.
                sys().FlushFileBuffers(handle_);
                path_ = target;
                return ERROR_SUCCESS;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED) return error;
            renamesByHandle_ = false;
        }
        return sys().MoveFileExW(path_.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }

private:
    bool renameOver(const std::wstring &target) {
        const std::size_t nameBytes = target.size() * sizeof(WCHAR);
        const std::size_t size = offsetof(RenameInformation, fileName) + nameBytes + sizeof(WCHAR);
        std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) /
                                          sizeof(std::uint64_t));
        auto *information = reinterpret_cast<RenameInformation *>(buffer.data());
        information->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        information->rootDirectory = nullptr;
        information->fileNameLength = static_cast<DWORD>(nameBytes);
        std::memcpy(information->fileName, target.c_str(), nameBytes + sizeof(WCHAR));
        return sys().SetFileInformationByHandle(handle_, kFileRenameInfoEx, information,
                                                static_cast<DWORD>(size));
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    DWORD error_ = ERROR_FILE_EXISTS;
    bool placed_ = false;
    bool renamesByHandle_ = true;
};

// Removes what saves of `target` that died midway left beside it: a file
// that opens without sharing has no live writer. Folders and reparse points
// are passed over, so that a link planted under a temporary's name never
// makes the clean-up delete what it names.
void removeAbandonedTemporaries(const Located &located) {
    const std::wstring &target = located.path;
    const std::wstring prefix = temporaryPrefixOf(target);
    const std::wstring name = prefix.substr(prefix.find_last_of(L'\\') + 1);
    WIN32_FIND_DATAW found;
    const HANDLE search = sys().FindFirstFileW((prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::wstring folder = folderOf(target);
    if (folder.back() != L'\\') folder += L'\\';
    do {
        // The pattern also matches short (8.3) names: only the long one counts.
        if (_wcsnicmp(found.cFileName, name.c_str(), name.size()) != 0) continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const Handle file(sys().CreateFileW((folder + found.cFileName).c_str(),
                                            DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) continue;  // a live writer's
        const auto information = informationOf(file.get());
        if (!information ||
            (information->dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !inFolder(file.get(), located))
            continue;  // also what a junction put on the way leads to
        FILE_DISPOSITION_INFO dispose{TRUE};
        sys().SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    } while (sys().FindNextFileW(search, &found));
    FindClose(search);
}

// The status of a move that failed with `error`.
Status moveFailure(DWORD error) {
    return failure(
        error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Step::Exists : Step::Place,
        error);
}

// Moves `from` to `to`, never replacing a file there, waiting out another
// open's hold of a moment.
Status moveWithoutReplacing(const std::wstring &from, const std::wstring &to) {
    Backoff backoff(kHeldFileWait);
    for (;;) {
        if (sys().MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = GetLastError();
        if (!heldForAMoment(error) || !backoff.pause()) return moveFailure(error);
    }
}

enum class Placing { Replace, OnlyWhenAbsent };

Status moveIntoPlace(Temporary &temporary, const std::wstring &target, Placing placing) {
    if (placing == Placing::OnlyWhenAbsent) return moveWithoutReplacing(temporary.path(), target);
    Backoff backoff(kHeldFileWait);
    for (;;) {
        const DWORD error = temporary.replace(target);
        if (error == ERROR_SUCCESS) return {};
        if (!heldForAMoment(error) || !backoff.pause()) return moveFailure(error);
    }
}

// Whether a temporary file could not be made because the folder may not be
// written by this process.
bool folderRefusesWriting(DWORD error) {
    return error == ERROR_ACCESS_DENIED;
}

// Writes `size` bytes at `offset`; the file pointer ends after them.
bool writeAllAt(HANDLE file, const void *data, std::size_t size, std::uint64_t offset) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!sys().WriteFile(file, p, chunk, &written, &at) || written == 0) return false;
        p += written;
        size -= written;
        offset += written;
    }
    return true;
}

// The first byte of a file while a save in place writes it: no document
// starts with it, so every reader reports the file as damaged.
constexpr char kUnreadableMark = '\0';

// Writes the bytes over the file itself: for a file this process may write
// in a folder it may not. Not atomic, so the file is opened without sharing
// for the whole write (readers' opens wait for it, and it for them), and
// the steps are ordered as on POSIX, so that a crash or a failure at any
// point leaves the old document, the new one, or a file that no reader
// takes for a document: the first byte becomes kUnreadableMark, flush; the
// rest of the new bytes, the end of the file set after them, flush; the new
// first byte, flush. The file keeps its security and attributes. A held
// file is let go and opened for writing alone, and written only while it is
// still the file held before (Step::Held otherwise), and only in the folder
// located.
Status saveInPlace(const Located &target, const void *data, std::size_t size,
                   const std::optional<FileIdentity> &held) {
    const Handle file =
        openExisting(target.path, GENERIC_WRITE, 0, FILE_FLAG_OPEN_REPARSE_POINT, kHeldFileWait);
    if (!file) return failure(Step::Open);
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return failure(Step::NotRegular, ERROR_BAD_FILE_TYPE);
    if (!inFolder(file.get(), target))
        return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    if (held && identityOf(file.get()) != held) return failure(Step::Held, ERROR_SHARING_VIOLATION);
    const char *bytes = static_cast<const char *>(data);
    if (size > 0) {
        if (!writeAllAt(file.get(), &kUnreadableMark, 1, 0)) return failure(Step::Write);
        if (!sys().FlushFileBuffers(file.get())) return failure(Step::Flush);
    }
    // The file pointer stands at `size` after the rest (at 1 after the mark
    // alone, when that is all), where the end of the file is set.
    if (size > 1 && !writeAllAt(file.get(), bytes + 1, size - 1, 1)) return failure(Step::Write);
    if (!sys().SetEndOfFile(file.get())) return failure(Step::Write);
    if (!sys().FlushFileBuffers(file.get())) return failure(Step::Flush);
    if (size > 0) {
        if (!writeAllAt(file.get(), bytes, 1, 0)) return failure(Step::Write);
        if (!sys().FlushFileBuffers(file.get())) return failure(Step::Flush);
    }
    return {};
}

// Writes the bytes to a new temporary file beside `target` and has `place`
// put it in place; where the folder takes no new file from this process,
// `inPlace` writes the existing file itself. `held` is the target's handle
// where the caller holds it, else null.
template <typename Place, typename InPlace>
Status save(const Located &target, const void *data, std::size_t size, NewFileAccess access,
            Placing placing, HANDLE held, Place &&place, InPlace &&inPlace) {
    // A read-only file or a folder cannot be replaced: fail before writing.
    if (target.exists()) {
        if (placing == Placing::OnlyWhenAbsent) return failure(Step::Exists, ERROR_FILE_EXISTS);
        if (target.attributes & FILE_ATTRIBUTE_DIRECTORY)
            return failure(Step::NotRegular, ERROR_DIRECTORY);
        if (target.attributes & FILE_ATTRIBUTE_READONLY)
            return failure(Step::Open, ERROR_ACCESS_DENIED);
    }
    // Files are made and replaced only where nobody else may plant, swap or
    // remove one.
    if (!trustedFolder(target)) return failure(Step::Untrusted, ERROR_ACCESS_DENIED);

    // What the replaced file's DACL and owner were, for the new file.
    std::optional<Security> kept;
    if (target.exists()) {
        if (held != nullptr) {
            kept = securityOf(held);
        } else {
            const Handle opened(sys().CreateFileW(target.path.c_str(), READ_CONTROL, kShareAll,
                                                  nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (opened && !inFolder(opened.get(), target))
                return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
            if (opened) kept = securityOf(opened.get());
        }
        if (!kept) return failure(Step::SetMode);
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        FILE_ATTRIBUTE_ARCHIVE | (target.exists() ? target.attributes & kKeptAttributes : 0);

    removeAbandonedTemporaries(target);
    // The saver's alone from its creation, until it gets the replaced file's
    // security; a new file that holds no secret takes what its folder passes
    // on.
    OwnedDescriptor descriptor;
    if (target.exists() || access == NewFileAccess::OwnerOnly) {
        descriptor = windows::privateDescriptor(CurrentUser(windows::Token::Effective));
        if (!descriptor) return failure(Step::CreateTemporary, ERROR_NO_SUCH_USER);
    }
    Temporary temporary(target.path, descriptor.get());
    const HANDLE file = temporary.handle();
    if (file == INVALID_HANDLE_VALUE) {
        // A folder this process may not write holds no temporary file: an
        // existing file it may write is written in place instead.
        if (folderRefusesWriting(temporary.error()) && placing == Placing::Replace &&
            target.exists())
            return inPlace();
        return failure(Step::CreateTemporary, temporary.error());
    }
    // Made where the path led when the folder was checked, or removed again.
    if (!inFolder(file, target)) return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    if (kept && !carrySecurity(file, *kept, access)) return failure(Step::SetMode);
    if (!writeAll(file, data, size)) return failure(Step::Write);
    if (!sys().FlushFileBuffers(file)) return failure(Step::Flush);
    if (!sys().SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return failure(Step::SetMode);
    if (const Status placed = place(temporary); !placed.ok()) return placed;
    // A move that a junction put on the way took elsewhere: the file is
    // removed from there, and the target was not replaced.
    if (!inFolder(file, target)) return failure(Step::Place, ERROR_CANT_RESOLVE_FILENAME);
    temporary.placed();
    return {};
}

Status save(const std::string &path, const void *data, std::size_t size, NewFileAccess access,
            Placing placing) {
    Located target;
    if (const Status found = locate(path, LastLink::Follow, target); !found.ok()) return found;
    return save(
        target, data, size, access, placing, nullptr,
        [&](Temporary &temporary) { return moveIntoPlace(temporary, target.path, placing); },
        [&] { return saveInPlace(target, data, size, std::nullopt); });
}

}  // namespace

// ---- InputFile ------------------------------------------------------------

Status InputFile::open(const std::string &path, InputFile &file, Owner owner, Waiting waiting) {
    file.close();
    Handle opened;
    std::wstring where;
    const Status status = openRegular(
        path, kShareAll, waiting == Waiting::WhileReplaced ? kHeldFileWait : milliseconds(0), owner,
        opened, where);
    if (!status.ok()) return status;
    file.handle_ = reinterpret_cast<std::intptr_t>(opened.release());
    return {};
}

InputFile::InputFile(InputFile &&other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile &InputFile::operator=(InputFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ != kNoHandle) sys().CloseHandle(toHandle(handle_));
    handle_ = kNoHandle;
}

std::optional<std::uint64_t> InputFile::size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(toHandle(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status InputFile::read(void *data, std::size_t size, std::size_t &got) {
    char *p = static_cast<char *>(data);
    got = 0;
    while (got < size) {
        const std::size_t rest = size - got;
        const DWORD chunk = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!sys().ReadFile(toHandle(handle_), p + got, chunk, &n, nullptr))
            return failure(Step::Read);
        if (n == 0) break;
        got += n;
    }
    return {};
}

// The identity of the file that `path` leads to, its reparse points
// followed by the trust rule.
std::optional<FileIdentity> identityAt(const std::string &path) {
    Located located;
    if (!locate(path, LastLink::Follow, located).ok() || !located.exists()) return std::nullopt;
    const Handle opened(sys().CreateFileW(located.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!opened) return std::nullopt;
    return identityOf(opened.get());
}

Status InputFile::moveAside(const std::string &from, const std::string &to) const {
    const std::optional<FileIdentity> held = identityOf(toHandle(handle_));
    if (!held) return failure(Step::Open);
    // A trusted reparse point at `from` is moved itself, as renameNoReplace
    // does.
    Located source, target;
    Status status = locate(from, LastLink::Keep, source);
    if (!status.ok()) return status;
    if (!source.exists()) return failure(Step::Missing, ERROR_FILE_NOT_FOUND);
    if (identityAt(from) != held) return failure(Step::Held, ERROR_SHARING_VIOLATION);
    status = locate(to, LastLink::Keep, target);
    if (!status.ok()) return status;
    if (target.exists()) return failure(Step::Exists, ERROR_FILE_EXISTS);
    // The new name is made only where nobody else may make one, and the
    // file moved is the one held in the folder located.
    if (!trustedFolder(target)) return failure(Step::Untrusted, ERROR_ACCESS_DENIED);
    if (!inFolder(toHandle(handle_), source))
        return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    if (const Status moved = moveWithoutReplacing(source.path, target.path); !moved.ok())
        return moved;
    // A save that replaced the file between the look and the move put
    // another file at `from`, which the move took: that one goes back.
    if (identityAt(to) != held) {
        moveWithoutReplacing(target.path, source.path);
        return failure(Step::Held, ERROR_SHARING_VIOLATION);
    }
    return {};
}

// ---- Saves -----------------------------------------------------------------

bool fileIsMissing(const std::string &path) {
    Located located;
    const Status found = locate(path, LastLink::Follow, located);
    return found.ok() ? !located.exists() : found.step == Step::Missing;
}

Status replaceFile(const std::string &path, const void *data, std::size_t size,
                   NewFileAccess access) {
    return save(path, data, size, access, Placing::Replace);
}

Status createFile(const std::string &path, const void *data, std::size_t size,
                  NewFileAccess access) {
    return save(path, data, size, access, Placing::OnlyWhenAbsent);
}

Status renameNoReplace(const std::string &from, const std::string &to) {
    Located source, target;
    Status status = locate(from, LastLink::Keep, source);
    if (!status.ok()) return status;
    if (!source.exists()) return failure(Step::Missing, ERROR_FILE_NOT_FOUND);
    status = locate(to, LastLink::Keep, target);
    if (!status.ok()) return status;
    if (target.exists()) return failure(Step::Exists, ERROR_FILE_EXISTS);
    // The new name is made only where nobody else may make one.
    if (!trustedFolder(target)) return failure(Step::Untrusted, ERROR_ACCESS_DENIED);
    // The file moved is the one in the folder located, not what a junction
    // put on the way since leads to.
    if (const Handle moved = lookAt(source.path); !moved || !inFolder(moved.get(), source))
        return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    return moveWithoutReplacing(source.path, target.path);
}

// ---- ExclusiveFile ---------------------------------------------------------

Status ExclusiveFile::open(const std::string &path, ExclusiveFile &file, milliseconds wait) {
    file.release();
    Handle opened;
    std::wstring where;
    // Another holder, or the old file of a replace under way, is waited for.
    const Status status = openRegular(path, 0, wait, Owner::Anyone, opened, where);
    if (!status.ok()) return status;
    file.handle_ = reinterpret_cast<std::intptr_t>(opened.release());
    file.path_ = std::move(where);
    return {};
}

// Windows replaces no file that is open without delete sharing, so the hold
// is let go for the move alone. An open that gets in meanwhile makes the
// move fail; it is tried again only once the file is held again and is
// still the file held before, not one that another writer put in place
// meanwhile.
Status replaceHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                       NewFileAccess access) {
    const std::wstring path = held.path_;
    const auto information = informationOf(toHandle(held.handle_));
    if (!information) return failure(Step::Open);
    const FileIdentity identity{information->dwVolumeSerialNumber, information->nFileIndexHigh,
                                information->nFileIndexLow};
    // The folder it was found in, walked to again and checked by its
    // handle; the file held must be in it.
    Located target;
    if (Status folder = walk(path, LastLink::Keep, target);
        !folder.ok() || !inFolder(toHandle(held.handle_), target)) {
        held.release();
        return folder.ok() ? failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME) : folder;
    }
    target.path = path;
    target.attributes = information->dwFileAttributes;
    const Status saved = save(
        target, data, size, access, Placing::Replace, toHandle(held.handle_),
        [&](Temporary &temporary) -> Status {
            const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
            for (;;) {
                held.close();
                const DWORD error = temporary.replace(path);
                if (error == ERROR_SUCCESS) return {};
                if (!heldForAMoment(error)) return moveFailure(error);
                // Another opener got in between: hold the file again, waiting
                // for it as every exclusive opener does (on equal terms with
                // the readers that keep opening it), and move at once.
                const auto left = std::chrono::duration_cast<milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                Handle reopened;
                if (left.count() <= 0 || !openLocated(target, 0, left, reopened).ok())
                    return failure(Step::Held, ERROR_SHARING_VIOLATION);
                // Another writer's file is in place now: this document was
                // made from the file it replaced, and must not replace it.
                if (identityOf(reopened.get()) != identity)
                    return failure(Step::Held, ERROR_SHARING_VIOLATION);
                held.handle_ = reinterpret_cast<std::intptr_t>(reopened.release());
            }
        },
        [&] {
            held.close();
            return saveInPlace(target, data, size, identity);
        });
    held.release();
    return saved;
}

// ---- Keeping a file that a save would write again ------------------------

namespace {

// Whether the file open at `file` holds exactly the `size` bytes at `data`,
// read from its start whatever its position (reads at an offset). A file
// of another size is not read; the pieces read are wiped, since the file
// may hold a secret.
bool holdsExactly(HANDLE file, const void *data, std::size_t size) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length) || static_cast<std::uint64_t>(length.QuadPart) != size)
        return false;
    const char *expected = static_cast<const char *>(data);
    std::vector<char> piece(std::min<std::size_t>(size + 1, std::size_t{65536}));
    std::uint64_t at = 0;
    bool same = true;
    while (same) {
        OVERLAPPED offset{};
        offset.Offset = static_cast<DWORD>(at);
        offset.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!sys().ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, &offset) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            same = false;
            break;
        }
        if (got == 0) {
            same = at == size;
            break;
        }
        same = got <= size - at && std::memcmp(piece.data(), expected + at, got) == 0;
        at += got;
    }
    SecureZeroMemory(piece.data(), piece.size());
    return same;
}

// Whether `file` is the regular file `before` described: the same file,
// size and time of the last write.
bool unchangedSince(HANDLE file, const BY_HANDLE_FILE_INFORMATION &before) {
    const auto now = informationOf(file);
    return now && GetFileType(file) == FILE_TYPE_DISK &&
           !(now->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           now->dwVolumeSerialNumber == before.dwVolumeSerialNumber &&
           now->nFileIndexHigh == before.nFileIndexHigh &&
           now->nFileIndexLow == before.nFileIndexLow &&
           now->nFileSizeHigh == before.nFileSizeHigh && now->nFileSizeLow == before.nFileSizeLow &&
           CompareFileTime(&now->ftLastWriteTime, &before.ftLastWriteTime) == 0;
}

}  // namespace

Status keepIdenticalFile(const std::string &path, const void *data, std::size_t size,
                         NewFileAccess) {
    Located target;
    if (const Status found = locate(path, LastLink::Follow, target); !found.ok()) return found;
    if (!target.exists()) return failure(Step::Missing, ERROR_FILE_NOT_FOUND);
    if (target.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return failure(Step::NotRegular, ERROR_DIRECTORY);
    if (target.attributes & FILE_ATTRIBUTE_READONLY)
        return failure(Step::Open, ERROR_ACCESS_DENIED);
    // Kept only where a save could have replaced it.
    if (!trustedFolder(target)) return failure(Step::Untrusted, ERROR_ACCESS_DENIED);
    // Open for writing too, to be flushed; sharing what readers share, and
    // never waited for: a file another open keeps from writers is replaced
    // by the save that follows, or the save says why not.
    const Handle file(sys().CreateFileW(target.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return failure(Step::Open);
    // The file opened is the one in the folder located, not what a junction
    // put on the way since leads to.
    if (!inFolder(file.get(), target))
        return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    const auto information = informationOf(file.get());
    if (!information || !unchangedSince(file.get(), *information))
        return failure(Step::NotRegular, ERROR_BAD_FILE_TYPE);
    if (!holdsExactly(file.get(), data, size)) return failure(Step::Write, 0);
    if (!sys().FlushFileBuffers(file.get())) return failure(Step::Flush);
    removeAbandonedTemporaries(target);
    return {};
}

// The hold's handle may only read, and a file open without sharing can be
// opened by nobody else: the hold is let go for a handle that may write,
// taken at once with no sharing, which flushes the file only while it is
// still the file held, unchanged.
Status keepIdenticalHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                             NewFileAccess) {
    const HANDLE handle = toHandle(held.handle_);
    const auto information = informationOf(handle);
    if (!information) return failure(Step::Open);
    // The folder it was found in, walked to again and checked by its handle,
    // as a replace of it would be.
    Located target;
    if (const Status folder = walk(held.path_, LastLink::Keep, target); !folder.ok()) return folder;
    if (!inFolder(handle, target)) return failure(Step::UntrustedLink, ERROR_CANT_RESOLVE_FILENAME);
    if (!trustedFolder(target)) return failure(Step::Untrusted, ERROR_ACCESS_DENIED);
    if (!holdsExactly(handle, data, size)) return failure(Step::Write, 0);
    target.path = held.path_;
    held.release();
    const Handle file =
        openExisting(target.path, GENERIC_WRITE, 0, FILE_FLAG_OPEN_REPARSE_POINT, kHeldFileWait);
    if (!file || !inFolder(file.get(), target) || !unchangedSince(file.get(), *information))
        return failure(Step::Held, ERROR_SHARING_VIOLATION);
    if (!sys().FlushFileBuffers(file.get())) return failure(Step::Held, GetLastError());
    removeAbandonedTemporaries(target);
    return {};
}

ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept
    : InputFile(std::move(other)), path_(std::move(other.path_)) {}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    if (this != &other) {
        release();
        InputFile::operator=(std::move(other));
        path_ = std::move(other.path_);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    release();
}

void ExclusiveFile::release() noexcept {
    close();
}

// %ProgramData%\Vantrel\swsetting\swsetting.conf: the machine's folder for
// application data shared by all users (C:\ProgramData when the variable is
// unset). The library creates no folder there: the installer or the
// administrator makes it, with an ACL that the trust rule accepts.
std::string defaultConfigurationPath() {
    std::string folder;
    const DWORD needed = GetEnvironmentVariableA("ProgramData", nullptr, 0);
    if (needed > 1) {
        folder.resize(needed);
        const DWORD length = GetEnvironmentVariableA("ProgramData", folder.data(), needed);
        folder.resize(length < needed ? length : 0);
    }
    if (folder.empty()) folder = "C:\\ProgramData";
    if (folder.back() != '\\') folder += '\\';
    return folder + "Vantrel\\swsetting\\swsetting.conf";
}

}  // namespace swsetting::fs
