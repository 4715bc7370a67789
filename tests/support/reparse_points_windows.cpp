/*
 * Swaps entries of the seam's system-call table for functions that alter what the original call is
 * given or reports, or that refuse the call. The three classes install different entries, but each
 * destructor puts the whole original table back, so the first to go also removes the wrappers of
 * others still alive. Marks and walk handles are kept in one global, the junction and the
 * unreadable folder in another, each under its own mutex. Paths are compared in the form that
 * key() gives them.
 */
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <set>

#include "os/windows_calls.h"
#include "os/windows_path.h"
#include "reparse_points.h"

namespace swsetting::test {

namespace {

namespace windows = swsetting::fs::windows;

struct {
    std::mutex mutex;
    std::set<std::wstring> marked, markedOnceOpen;  // long paths, lower case
    // Handles of the seam's walk (opened by name in an open folder), and
    // those of them open on a marked path as the reparse point itself.
    std::set<HANDLE> walked, asItself;
} state;

const windows::SystemCalls &real() {
    return windows::originalSystemCalls();
}

std::wstring key(std::wstring path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// Takes state.mutex itself, which is not recursive, so a caller must not hold it.
bool isMarked(const std::wstring &path, const std::set<std::wstring> &in) {
    std::lock_guard lock(state.mutex);
    return in.count(key(path)) != 0;
}

DWORD WINAPI getFileAttributes(LPCWSTR path) {
    const DWORD attributes = real().GetFileAttributesW(path);
    // A path that does not exist keeps its error, even when marked.
    if (attributes == INVALID_FILE_ATTRIBUTES || !isMarked(path, state.marked)) return attributes;
    return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
}

// The folder a search pattern lists, with its separator.
std::wstring folderOfPattern(const std::wstring &pattern) {
    return pattern.substr(0, pattern.find_last_of(L'\\') + 1);
}

// FindNextFileW gets only a handle and the entries carry bare names, so the folder is remembered
// here to rebuild full paths. A second search started before the first ends would replace it.
struct {
    std::mutex mutex;
    std::wstring folder;  // of the search under way (the seam makes one at a time)
} search;

void markFound(WIN32_FIND_DATAW &found) {
    std::wstring folder;
    {
        std::lock_guard lock(search.mutex);
        folder = search.folder;
    }
    if (isMarked(folder + found.cFileName, state.marked))
        found.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
}

HANDLE WINAPI findFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    const HANDLE handle = real().FindFirstFileW(pattern, found);
    // A failed search fills in no entry and leaves the remembered folder as it was.
    if (handle == INVALID_HANDLE_VALUE) return handle;
    {
        std::lock_guard lock(search.mutex);
        search.folder = folderOfPattern(pattern);
    }
    markFound(*found);
    return handle;
}

BOOL WINAPI findNextFile(HANDLE handle, LPWIN32_FIND_DATAW found) {
    const BOOL ok = real().FindNextFileW(handle, found);
    if (ok) markFound(*found);
    return ok;
}

std::wstring finalPathOf(HANDLE file) {
    wchar_t path[4096];
    const DWORD length = GetFinalPathNameByHandleW(file, path, sizeof path / sizeof path[0],
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small, the call returns the size it needs, which is not below 4096;
    // that and a failure (0) both give an empty path.
    return length > 0 && length < sizeof path / sizeof path[0] ? std::wstring(path, length)
                                                               : std::wstring();
}

// The walk's opens: a marked path opened as itself is a reparse point from
// then on, to the look at its handle. (A marked path that the seam follows
// leads, in this pretence, to itself: the file reached is no reparse point.)
NTSTATUS NTAPI ntCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES name,
                            PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG attributes, ULONG share,
                            ULONG disposition, ULONG options, PVOID extended, ULONG extendedSize) {
    const NTSTATUS status = real().NtCreateFile(file, access, name, io, size, attributes, share,
                                                disposition, options, extended, extendedSize);
    // Negative statuses are errors, and *file holds a usable handle only on success.
    if (status < 0) return status;
    // Worked out before the lock below, because isMarked locks the same mutex.
    const bool itself =
        (options & FILE_OPEN_REPARSE_POINT) && isMarked(finalPathOf(*file), state.marked);
    std::lock_guard lock(state.mutex);
    state.walked.insert(*file);
    if (itself) state.asItself.insert(*file);
    return status;
}

BOOL WINAPI closeHandle(HANDLE file) {
    {
        // Forgotten before the real close: afterwards another thread's open could be given the
        // same handle value, and its fresh entry would be erased instead.
        std::lock_guard lock(state.mutex);
        state.walked.erase(file);
        state.asItself.erase(file);
    }
    return real().CloseHandle(file);
}

// A path marked once open shows as a reparse point to every look at an
// open file but the walk's.
BOOL WINAPI getFileInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!real().GetFileInformationByHandle(file, information)) return FALSE;
    bool walked = false, itself = false;
    {
        std::lock_guard lock(state.mutex);
        walked = state.walked.count(file) != 0;
        itself = state.asItself.count(file) != 0;
    }
    // A file marked once open and opened through CreateFileW is not in `walked`, so it gets the
    // flag; the walk's own handle on the same file does not.
    if (itself || (!walked && isMarked(finalPathOf(file), state.markedOnceOpen)))
        information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return TRUE;
}

void markIn(std::set<std::wstring> &set, const std::string &path) {
    const auto full = windows::longPath(path);
    // A path that longPath cannot convert is left unmarked, and the caller is not told.
    if (!full) return;
    std::lock_guard lock(state.mutex);
    set.insert(key(*full));
}

}  // namespace

ReparsePoints::ReparsePoints() {
    windows::SystemCalls &calls = windows::systemCalls();
    calls.GetFileAttributesW = getFileAttributes;
    calls.FindFirstFileW = findFirstFile;
    calls.FindNextFileW = findNextFile;
    calls.GetFileInformationByHandle = getFileInformation;
    // These two belong together: one records the walk's handles, the other forgets them.
    calls.NtCreateFile = ntCreateFile;
    calls.CloseHandle = closeHandle;
}

ReparsePoints::~ReparsePoints() {
    // The table goes back first, so that later calls add no handles to the sets cleared below.
    windows::systemCalls() = real();
    std::lock_guard lock(state.mutex);
    state.marked.clear();
    state.markedOnceOpen.clear();
    state.walked.clear();
    state.asItself.clear();
}

void ReparsePoints::mark(const std::string &path) {
    // Lookups and listings show the mark at once, but a walk handle only if it was opened after
    // this call, since ntCreateFile decides that at the open.
    markIn(state.marked, path);
}

void ReparsePoints::markOnceOpen(const std::string &path) {
    // Checked at each look at a handle, so files already open are covered too.
    markIn(state.markedOnceOpen, path);
}

namespace {

// Shared by SwappedJunction and UnreadableFolder, which use separate fields; an empty `from` means
// that no path is replaced.
struct {
    std::mutex mutex;
    std::wstring from, to;  // long paths; `from` lower case
    std::wstring unreadable;
} swap;

// `path` with `from` in front of it replaced by `to`.
std::wstring swapped(LPCWSTR path) {
    std::lock_guard lock(swap.mutex);
    const std::wstring given = path;
    const std::wstring lower = key(given);
    // With `from` c:\a and `to` C:\b, C:\A\f.txt becomes C:\b\f.txt, while C:\ab stays as given
    // because no backslash follows the match. Lowering works character by character, so an offset
    // in `lower` is also valid in `given`.
    if (swap.from.empty() || lower.compare(0, swap.from.size(), swap.from) != 0 ||
        (lower.size() > swap.from.size() && lower[swap.from.size()] != L'\\'))
        return given;
    return swap.to + given.substr(swap.from.size());
}

HANDLE WINAPI swappedCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model) {
    return real().CreateFileW(swapped(path).c_str(), access, share, security, disposition, flags,
                              model);
}

BOOL WINAPI swappedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    // Each end is replaced on its own, so a move may have one or both ends below `from`.
    return real().MoveFileExW(swapped(from).c_str(), swapped(to).c_str(), flags);
}

DWORD WINAPI swappedAttributes(LPCWSTR path) {
    return real().GetFileAttributesW(swapped(path).c_str());
}

HANDLE WINAPI swappedFind(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    return real().FindFirstFileW(swapped(pattern).c_str(), found);
}

// The walk's open of the unreadable folder is denied.
NTSTATUS NTAPI deniedCreate(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES name,
                            PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG attributes, ULONG share,
                            ULONG disposition, ULONG options, PVOID extended, ULONG extendedSize) {
    // The walk opens a name relative to an open folder; other opens go straight to the real call.
    if (name->RootDirectory != nullptr && name->ObjectName != nullptr) {
        std::wstring path = finalPathOf(name->RootDirectory);
        if (!path.empty() && path.back() != L'\\') path += L'\\';
        // Length counts bytes and the buffer need not end in a null: 12 bytes are 6 characters.
        path.append(name->ObjectName->Buffer, name->ObjectName->Length / sizeof(wchar_t));
        std::lock_guard lock(swap.mutex);
        // Refused before the real call, so no handle is opened.
        if (key(path) == swap.unreadable) return static_cast<NTSTATUS>(0xC0000022L);
    }
    return real().NtCreateFile(file, access, name, io, size, attributes, share, disposition,
                               options, extended, extendedSize);
}

}  // namespace

SwappedJunction::SwappedJunction(const std::string &from, const std::string &to) {
    {
        std::lock_guard lock(swap.mutex);
        // Without a long path `from` stays empty, and swapped() then changes nothing.
        swap.from = key(windows::longPath(from).value_or(L""));
        swap.to = windows::longPath(to).value_or(L"");
        while (!swap.to.empty() && swap.to.back() == L'\\') swap.to.pop_back();
    }
    // Installed only after both paths are set. NtCreateFile keeps its entry, which is why the walk
    // still finds the folder itself.
    windows::SystemCalls &calls = windows::systemCalls();
    calls.CreateFileW = swappedCreate;
    calls.MoveFileExW = swappedMove;
    calls.GetFileAttributesW = swappedAttributes;
    calls.FindFirstFileW = swappedFind;
}

SwappedJunction::~SwappedJunction() {
    windows::systemCalls() = real();
    std::lock_guard lock(swap.mutex);
    swap.from.clear();
    swap.to.clear();
}

UnreadableFolder::UnreadableFolder(const std::string &path) {
    {
        std::lock_guard lock(swap.mutex);
        swap.unreadable = key(windows::longPath(path).value_or(L""));
    }
    // Only this entry changes, so calls by path still reach the folder.
    windows::systemCalls().NtCreateFile = deniedCreate;
}

UnreadableFolder::~UnreadableFolder() {
    windows::systemCalls() = real();
    std::lock_guard lock(swap.mutex);
    swap.unreadable.clear();
}

}  // namespace swsetting::test
