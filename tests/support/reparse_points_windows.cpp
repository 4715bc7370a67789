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

bool isMarked(const std::wstring &path, const std::set<std::wstring> &in) {
    std::lock_guard lock(state.mutex);
    return in.count(key(path)) != 0;
}

DWORD WINAPI getFileAttributes(LPCWSTR path) {
    const DWORD attributes = real().GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !isMarked(path, state.marked)) return attributes;
    return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
}

// The folder a search pattern lists, with its separator.
std::wstring folderOfPattern(const std::wstring &pattern) {
    return pattern.substr(0, pattern.find_last_of(L'\\') + 1);
}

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

// (A marked path that the seam follows leads, in this pretence, to itself:
// the file reached is no reparse point.)
BOOL WINAPI getFileInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!real().GetFileInformationByHandle(file, information)) return FALSE;
    wchar_t path[4096];
    const DWORD length = GetFinalPathNameByHandleW(file, path, sizeof path / sizeof path[0],
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < sizeof path / sizeof path[0] && isMarked(path, state.markedOnceOpen))
        information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return TRUE;
}

void markIn(std::set<std::wstring> &set, const std::string &path) {
    const auto full = windows::longPath(path);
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
}

ReparsePoints::~ReparsePoints() {
    windows::systemCalls() = real();
    std::lock_guard lock(state.mutex);
    state.marked.clear();
    state.markedOnceOpen.clear();
}

void ReparsePoints::mark(const std::string &path) {
    markIn(state.marked, path);
}

void ReparsePoints::markOnceOpen(const std::string &path) {
    markIn(state.markedOnceOpen, path);
}

}  // namespace swsetting::test
