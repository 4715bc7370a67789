// The Win32 calls that the Windows side of the file seam makes, in one
// table. Every call of the seam goes through it, so that tests can replace
// an entry at run time (to fail the Nth write, or to record what reached
// the disk) and put it back, with no test-only branch in the library.
#pragma once

#include <windows.h>

namespace swsetting::fs::windows {

struct SystemCalls {
    HANDLE(WINAPI *CreateFileA)
    (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model);
    BOOL(WINAPI *CloseHandle)(HANDLE file);
    BOOL(WINAPI *ReadFile)(HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED);
    BOOL(WINAPI *WriteFile)
    (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED);
    BOOL(WINAPI *FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI *SetEndOfFile)(HANDLE file);
    BOOL(WINAPI *SetFileInformationByHandle)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
    BOOL(WINAPI *GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    DWORD(WINAPI *GetFileAttributesA)(LPCSTR path);
    BOOL(WINAPI *MoveFileExA)(LPCSTR from, LPCSTR to, DWORD flags);
};

// The table the seam calls through; its entries start as the system's own.
SystemCalls &systemCalls();

// The system's own calls, to put back what a test replaced.
const SystemCalls &originalSystemCalls();

}  // namespace swsetting::fs::windows
