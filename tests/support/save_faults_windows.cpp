#include <windows.h>

#include "os/windows_calls.h"
#include "save_fault_state.h"
#include "save_faults.h"

namespace swsetting::test {

namespace {

namespace windows = swsetting::fs::windows;

// FileRenameInfoEx, which MinGW's headers declare only for some targets.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

const windows::SystemCalls &real() {
    return windows::originalSystemCalls();
}

// Counts an operation; true when this one is to fail, with an I/O error.
bool failThis() {
    if (!saveFaults.failThis()) return false;
    SetLastError(ERROR_WRITE_FAULT);
    return true;
}

// Only opens that create a file count: the temporary file of a save.
HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model) {
    if (disposition == CREATE_NEW && saveFaults.refuseNewFiles) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW && failThis()) return INVALID_HANDLE_VALUE;
    return real().CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI writeFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    if (saveFaults.diskFull) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return failThis() ? FALSE : real().WriteFile(file, data, size, written, overlapped);
}

BOOL WINAPI setEndOfFile(HANDLE file) {
    return failThis() ? FALSE : real().SetEndOfFile(file);
}

BOOL WINAPI flushFileBuffers(HANDLE file) {
    return failThis() ? FALSE : real().FlushFileBuffers(file);
}

// Attributes, the rename of an open file, and the disposition that removes
// a temporary file: that one comes only after a failure, so it never fails
// itself.
BOOL WINAPI setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                               DWORD size) {
    if (failThis()) return FALSE;
    const BOOL set = real().SetFileInformationByHandle(file, kind, information, size);
    if (set && kind == kRenameInfoEx) saveFaults.placed = true;
    return set;
}

// The replaced file's DACL given to its successor. (Its owner is given
// where the process may, and a failure there fails nothing.)
DWORD WINAPI setSecurity(HANDLE object, SE_OBJECT_TYPE kind, SECURITY_INFORMATION what, PSID owner,
                         PSID group, PACL dacl, PACL sacl) {
    if ((what & DACL_SECURITY_INFORMATION) && failThis()) return ERROR_WRITE_FAULT;
    return real().SetSecurityInfo(object, kind, what, owner, group, dacl, sacl);
}

BOOL WINAPI moveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (failThis()) return FALSE;
    const BOOL moved = real().MoveFileExW(from, to, flags);
    if (moved) saveFaults.placed = true;
    return moved;
}

}  // namespace

SaveFaults::SaveFaults() {
    windows::SystemCalls &calls = windows::systemCalls();
    calls.CreateFileW = createFile;
    calls.WriteFile = writeFile;
    calls.FlushFileBuffers = flushFileBuffers;
    calls.SetEndOfFile = setEndOfFile;
    calls.SetFileInformationByHandle = setFileInformation;
    calls.MoveFileExW = moveFile;
    calls.SetSecurityInfo = setSecurity;
    saveFaults.reset();
}

SaveFaults::~SaveFaults() {
    saveFaults.reset();
    windows::systemCalls() = real();
}

}  // namespace swsetting::test
