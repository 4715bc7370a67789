/*
 * The part of the Win32 registry interface that the library and its tests
 * use, under the Win32 names, types, flags and error codes, for systems
 * without a registry. The keys live in a SQLite database: the file named by
 * the environment variable SWSETTING_REGISTRY, or REGISTRY_DEFAULT_DATABASE
 * when that is unset or empty, looked up each time a key is opened under a
 * predefined key.
 *
 * As on Windows: 0 (ERROR_SUCCESS) is success and any other value a
 * failure; names compare without regard to ASCII letter case; values
 * enumerate in creation order and subkeys in name order (upper-case
 * comparison), by index from 0 until ERROR_NO_MORE_ITEMS; a name or data
 * that does not fit the buffer given fails with ERROR_MORE_DATA instead of
 * being cut; KEY_WOW64_32KEY selects a tree of its own under
 * HKEY_LOCAL_MACHINE. Only HKEY_LOCAL_MACHINE is a predefined key.
 *
 * Trusted like HKLM: the database, its "-wal" and "-shm", and the folder
 * holding them are used only when each is a regular file (a folder) owned
 * by root or the running user, not writable by group or others and not a
 * link (nor is any folder on the path); otherwise every call is
 * ERROR_ACCESS_DENIED and no file is created or changed. A damaged database,
 * or one whose header does not carry the store's application id (another
 * application's, which is then never opened), or a store holding triggers
 * or views, is ERROR_BADDB and is left as it is. A writer that creates the
 * store makes its folder (0755) when missing and the database 0600.
 *
 * Other accounts (neither root nor the database's owner) read the
 * published copy "<database>-public" instead, written whole and renamed
 * into place by every commit and read with immutable=1, taking no lock; a
 * store without one (made before copies were published) is read itself
 * until a writer opens it, publishes its copy and makes its files 0600.
 *
 * Reads never create the database or a key: a missing one is
 * ERROR_FILE_NOT_FOUND. Write access to a store the process cannot write is
 * ERROR_ACCESS_DENIED. A read opens the database read-only and writes
 * nothing (it creates the two log files only where they are missing and it
 * may); a store on read-only media is read with or without its log files.
 * An enumerated row whose name is not text, whose type is no DWORD or whose
 * data is no blob is ERROR_BADDB, as a value over the cap is.
 *
 * A key opened under HKEY_LOCAL_MACHINE opens a connection to the database,
 * which the handles opened from it (and from those) share: a chain of
 * handles, whose connection closes with the last of them. A chain opened
 * for reading reads one snapshot of the store, taken at its first read,
 * until it closes or a write through it makes it a writing chain: kept
 * open, it reads the store as it was, whatever other chains or processes
 * write meanwhile, and the log cannot be moved into the database past its
 * snapshot. A writing chain (a key opened with a write right, or one of its
 * handles written through) reads in one transaction per call, so that a
 * caller who mixes reads and writes sees every commit at once. A write is
 * one transaction of its own; readers never block a writer of another
 * process. Within a process, SQLite maps the log's index once, read-only
 * while only reading chains have it open: a write waits for those chains
 * to close (as short reads do), and gives ERROR_BUSY when one stays open
 * through the busy wait. A writer that closes as the store's last
 * connection leaves the log empty. A lock held by another connection is
 * waited for up to 10 seconds, then ERROR_BUSY; a statement that runs on
 * without end (a hostile database) is stopped with ERROR_BADDB. Handles
 * may be used from any thread, and any number of processes may use one
 * database.
 * Limits: a key name of at most 255 characters per path element, a value
 * name of at most 16383 characters, a value's data of at most
 * REGISTRY_MAX_VALUE_SIZE bytes (more is ERROR_INVALID_PARAMETER to write
 * and, in a database, ERROR_BADDB to read).
 */
#ifndef SWSETTING_PLATFORM_REGISTRY_H
#define SWSETTING_PLATFORM_REGISTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t LONG;
typedef uint32_t DWORD;
typedef unsigned char BYTE;
typedef DWORD REGSAM;
typedef DWORD *LPDWORD;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef BYTE *LPBYTE;

typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

/* Accepted and ignored: the store has no security descriptors. */
typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define REGISTRY_DEFAULT_DATABASE "/var/lib/swsetting/registry.db"

/* The largest data of a value: 1 MiB, the registry's own limit for a value. */
#define REGISTRY_MAX_VALUE_SIZE (1024u * 1024u)

/* Access rights and views. */
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)
#define KEY_WRITE (READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
#define KEY_ALL_ACCESS                                                                   \
    (DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_QUERY_VALUE | KEY_SET_VALUE | \
     KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK)

/* Value types. */
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

/* RegCreateKeyExA. */
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

/* Status codes. */
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_OUTOFMEMORY 14
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BAD_PATHNAME 161
#define ERROR_BUSY 170
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_BADDB 1009
#define ERROR_REGISTRY_IO_FAILED 1016
#define ERROR_KEY_DELETED 1018

/* Opens `lpSubKey` (a path of names split by backslashes; NULL or empty for
 * the key itself) under `hKey`. */
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

/* Opens `lpSubKey` under `hKey`, creating every missing key of the path
 * (and the database when there is none). `lpdwDisposition`, when not NULL,
 * receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. */
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);

/* The value at `dwIndex`: its name into `lpValueName` (size in characters
 * with the NUL in, length without it out), its type, and its data into
 * `lpData` (size in bytes in and out; with `lpData` NULL only the size). */
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

/* The name of the subkey at `dwIndex` (size in characters with the NUL in,
 * length without it out). The class is always empty, the time 0. */
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

/* Sets the value `lpValueName` (NULL or empty: the key's default value);
 * an existing value keeps its place in the enumeration. */
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData);

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

/* Deletes `lpSubKey` with everything under it; with NULL, every value and
 * subkey of `hKey` itself. */
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

/* Deletes `lpSubKey`, which must have no subkeys; `samDesired` picks the
 * view under a predefined key. */
LONG RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);

LONG RegCloseKey(HKEY hKey);

#ifdef __cplusplus
}
#endif

#endif /* SWSETTING_PLATFORM_REGISTRY_H */
