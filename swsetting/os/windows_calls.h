// The Win32 calls that the Windows side of the file seam makes on settings
// files, their folders and their security, in one table. Tests replace an
// entry at run time (to fail the Nth write, to record what reached the disk,
// to see the descriptors given to new files, to show a file as a reparse
// point) and put it back, with no test-only branch in the library. Paths
// are long paths (windows_path.h).
#pragma once

#include <aclapi.h>
#include <windows.h>
#include <winternl.h>

namespace swsetting::fs::windows {

struct SystemCalls {
    HANDLE(WINAPI *CreateFileW)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model);
    BOOL(WINAPI *CloseHandle)(HANDLE file);
    BOOL(WINAPI *ReadFile)(HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED);
    BOOL(WINAPI *WriteFile)
    (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED);
    BOOL(WINAPI *FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI *SetEndOfFile)(HANDLE file);
    // Attributes, the disposition that removes a file, and the rename of an
    // open file (FileRenameInfoEx).
    BOOL(WINAPI *SetFileInformationByHandle)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
    BOOL(WINAPI *GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    DWORD(WINAPI *GetFileAttributesW)(LPCWSTR path);
    BOOL(WINAPI *MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
    HANDLE(WINAPI *FindFirstFileW)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI *FindNextFileW)(HANDLE search, LPWIN32_FIND_DATAW found);
    DWORD(WINAPI *GetSecurityInfo)
    (HANDLE object, SE_OBJECT_TYPE kind, SECURITY_INFORMATION what, PSID *owner, PSID *group,
     PACL *dacl, PACL *sacl, PSECURITY_DESCRIPTOR *descriptor);
    DWORD(WINAPI *SetSecurityInfo)
    (HANDLE object, SE_OBJECT_TYPE kind, SECURITY_INFORMATION what, PSID owner, PSID group,
     PACL dacl, PACL sacl);
    // The open of one name in a folder that is open already (RootDirectory),
    // by which the seam walks a path folder by folder.
    NTSTATUS(NTAPI *NtCreateFile)
    (PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES name, PIO_STATUS_BLOCK status,
     PLARGE_INTEGER size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
     PVOID extended, ULONG extendedSize);
    // Where an open file or folder is, every reparse point resolved: as a
    // path for the Win32 calls, and as the system's own name of the object
    // (ObjectNameInformation), which is not held to MAX_PATH under Wine.
    DWORD(WINAPI *GetFinalPathNameByHandleW)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    NTSTATUS(NTAPI *NtQueryObject)
    (HANDLE object, OBJECT_INFORMATION_CLASS kind, PVOID information, ULONG size, PULONG got);
};

// The table the seam calls through; its entries start as the system's own.
SystemCalls &systemCalls();

// The system's own calls, to put back what a test replaced.
const SystemCalls &originalSystemCalls();

}  // namespace swsetting::fs::windows
