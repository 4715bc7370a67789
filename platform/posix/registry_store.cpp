// The Win32 registry calls over the store's database. A handle is a key id
// with the access it was opened with, sharing the connection of the key it
// was opened from: a key opened under HKEY_LOCAL_MACHINE opens a connection
// of its own, read-only until a call through one of its handles writes.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "environment.h"
#include "registry.h"
#include "registry_database.h"

namespace swsetting::registry {
namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr REGSAM kViews = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct Key {
    std::shared_ptr<Database> database;
    std::int64_t id = 0;
    REGSAM access = 0;
    // A snapshot of `database` in which the key was found: it exists for
    // every read in that snapshot (a root always does).
    std::uint64_t seen = 0;
    bool root = false;
};

std::string databasePath() {
    const char *path = platformEnvironmentValue("SWSETTING_REGISTRY");
    return path != nullptr && *path != '\0' ? path : REGISTRY_DEFAULT_DATABASE;
}

bool predefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE;
}

// The key a call starts from: an open handle, or a root of the store that
// `view` selects under HKEY_LOCAL_MACHINE, with a connection opened for it.
// A call that writes through a handle of a read-only connection makes the
// connection writable for every handle that shares it.
LONG startKey(HKEY key, REGSAM view, Access access, Key &start) {
    if (predefined(key)) {
        start.id = (view & KEY_WOW64_32KEY) ? kRoot32 : kRoot64;
        start.access = KEY_ALL_ACCESS;
        start.seen = 0;
        start.root = true;
        std::unique_ptr<Database> database;
        const LONG status = Database::open(databasePath(), access, database);
        start.database = std::move(database);
        return status;
    }
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    start = *reinterpret_cast<const Key *>(key);
    if (access == Access::Read) return ERROR_SUCCESS;
    auto lock = start.database->lock();
    return start.database->makeWritable();
}

// Walks the backslash-separated path `subKey` from `id`, one name at a
// time; `create` adds the keys that are missing. Empty names (a trailing
// backslash) are skipped; a leading backslash is not a path.
LONG walk(Database &database, std::int64_t &id, const char *subKey, bool create,
          bool *created = nullptr) {
    if (subKey == nullptr) return ERROR_SUCCESS;
    if (*subKey == '\\') return ERROR_BAD_PATHNAME;
    std::string_view rest(subKey);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\\');
        const std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name.empty()) continue;
        if (name.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        Query find = database.query(Sql::FindKey);
        find.bind(1, id).bind(2, name);
        const int rc = find.step();
        if (rc == SQLITE_ROW) {
            id = find.integer(0);
            continue;
        }
        if (rc != SQLITE_DONE) return statusOf(rc);
        if (!create) return ERROR_FILE_NOT_FOUND;
        Query insert = database.query(Sql::InsertKey);
        insert.bind(1, id).bind(2, name);
        if (const int inserted = insert.step(); inserted != SQLITE_ROW) return statusOf(inserted);
        id = insert.integer(0);
        if (created) *created = true;
    }
    return ERROR_SUCCESS;
}

// ERROR_SUCCESS while the key is in the store, ERROR_KEY_DELETED once
// another handle deleted it. A read asks once per snapshot.
LONG exists(Database &database, Key &key, bool reading) {
    if (key.root || (reading && key.seen == database.snapshot())) return ERROR_SUCCESS;
    Query query = database.query(Sql::KeyExists);
    query.bind(1, key.id);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return statusOf(rc);
    if (reading) key.seen = database.snapshot();
    return ERROR_SUCCESS;
}

bool allowed(const Key &key, REGSAM rights) {
    return (key.access & rights) == rights;
}

HKEY handleOf(Key *key) {
    return reinterpret_cast<HKEY>(key);
}

// Runs a call; memory running out inside it is a status, not an exception
// through a C interface.
template <typename Body>
LONG guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_BADDB;
    }
}

// Copies `name` with its NUL into a buffer of `*size` characters; the
// length without the NUL goes back in `*size`.
LONG putName(std::string_view name, char *buffer, DWORD *size) {
    if (name.size() >= *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG openKey(HKEY hKey, const char *subKey, REGSAM sam, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const bool write = (sam & kWriteRights) != 0;
    Key key;
    if (const LONG status = startKey(hKey, sam, write ? Access::Write : Access::Read, key);
        status != ERROR_SUCCESS)
        return status;
    Database &database = *key.database;
    auto lock = database.lock();
    const ReadTransaction reading(database);
    LONG status = reading.status();
    if (status == ERROR_SUCCESS) status = exists(database, key, true);
    if (status == ERROR_SUCCESS) status = walk(database, key.id, subKey, false);
    if (status != ERROR_SUCCESS) return status;
    key.access = sam & ~kViews;
    key.seen = database.snapshot();
    key.root = false;
    *result = handleOf(new Key(std::move(key)));
    return ERROR_SUCCESS;
}

LONG createKey(HKEY hKey, const char *subKey, REGSAM sam, PHKEY result, DWORD *disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Key key;
    if (const LONG status =
            startKey(hKey, sam, predefined(hKey) ? Access::Create : Access::Write, key);
        status != ERROR_SUCCESS)
        return status;
    const bool mayCreate = allowed(key, KEY_CREATE_SUB_KEY);
    auto lock = key.database->lock();
    WriteTransaction transaction(*key.database);
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    bool created = false;
    LONG status = exists(*key.database, key, false);
    if (status == ERROR_SUCCESS) {
        // Without the right to create, an existing key is still opened.
        status = walk(*key.database, key.id, subKey, mayCreate, &created);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_ACCESS_DENIED;
    }
    if (status == ERROR_SUCCESS) status = transaction.commit();
    if (status != ERROR_SUCCESS) return status;
    key.access = sam & ~kViews;
    key.seen = 0;
    key.root = false;
    *result = handleOf(new Key(std::move(key)));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// The row at `index` of an enumeration, named into `name` of `*nameSize`
// characters; `rest` takes the row's other columns. The calls through the
// handles of one connection share a snapshot, in which the enumeration is
// kept open: each call reads one row.
template <typename Rest>
LONG enumerate(HKEY hKey, REGSAM right, Sql which, DWORD index, char *name, DWORD *nameSize,
               Rest &&rest) {
    Key root;
    Key *key = &root;
    if (!predefined(hKey)) {
        if (hKey == nullptr) return ERROR_INVALID_HANDLE;
        key = reinterpret_cast<Key *>(hKey);
    } else if (const LONG status = startKey(hKey, 0, Access::Read, root); status != ERROR_SUCCESS) {
        return status;
    }
    if (!allowed(*key, right)) return ERROR_ACCESS_DENIED;
    Database &database = *key->database;
    auto lock = database.lock();
    const ReadTransaction reading(database);
    if (reading.status() != ERROR_SUCCESS) return reading.status();
    Cursor &cursor = database.cursor(which);
    const int rc = cursor.seek(key->id, database.snapshot(), index);
    if (rc == SQLITE_DONE) {
        const LONG status = exists(database, *key, true);
        return status == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : status;
    }
    if (rc != SQLITE_ROW) return statusOf(rc);
    // A name that is not text: a row the store did not write.
    if (cursor.type(0) != SQLITE_TEXT) return ERROR_BADDB;
    if (const LONG status = putName(cursor.text(0), name, nameSize); status != ERROR_SUCCESS)
        return status;
    return rest(cursor);
}

LONG enumValue(HKEY hKey, DWORD index, char *name, DWORD *nameSize, DWORD *reserved, DWORD *type,
               BYTE *data, DWORD *dataSize) {
    if (name == nullptr || nameSize == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    return enumerate(hKey, KEY_QUERY_VALUE, Sql::EnumValue, index, name, nameSize,
                     [&](const Cursor &row) {
                         // A type that is no DWORD, data that is no blob, or more
                         // than a value may hold: not a row the store wrote.
                         // (The types are asked before a read could convert them.)
                         if (row.type(1) != SQLITE_INTEGER || row.type(2) != SQLITE_BLOB ||
                             row.integer(1) < 0 || row.integer(1) > 0xFFFFFFFF)
                             return ERROR_BADDB;
                         const std::string_view bytes = row.blob(2);
                         if (bytes.size() > REGISTRY_MAX_VALUE_SIZE) return ERROR_BADDB;
                         if (type) *type = static_cast<DWORD>(row.integer(1));
                         LONG status = ERROR_SUCCESS;
                         if (data != nullptr) {
                             if (bytes.size() > *dataSize)
                                 status = ERROR_MORE_DATA;
                             else if (!bytes.empty())
                                 std::memcpy(data, bytes.data(), bytes.size());
                         }
                         if (dataSize) *dataSize = static_cast<DWORD>(bytes.size());
                         return status;
                     });
}

LONG enumKey(HKEY hKey, DWORD index, char *name, DWORD *nameSize, DWORD *reserved, char *className,
             DWORD *classSize, PFILETIME lastWrite) {
    if (name == nullptr || nameSize == nullptr || reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    return enumerate(hKey, KEY_ENUMERATE_SUB_KEYS, Sql::EnumKey, index, name, nameSize,
                     [&](const Cursor &) {
                         // The store keeps no classes and no times.
                         if (className != nullptr && classSize != nullptr && *classSize > 0) {
                             className[0] = '\0';
                             *classSize = 0;
                         }
                         if (lastWrite) *lastWrite = FILETIME{0, 0};
                         return static_cast<LONG>(ERROR_SUCCESS);
                     });
}

// A call that changes the store, run in one write transaction on `key`.
template <typename Body>
LONG change(HKEY hKey, REGSAM view, REGSAM rights, Body &&body) {
    // A handle without the rights needs no connection to say so.
    if (!predefined(hKey) && hKey != nullptr &&
        !allowed(*reinterpret_cast<const Key *>(hKey), rights))
        return ERROR_ACCESS_DENIED;
    Key key;
    if (const LONG status = startKey(hKey, view, Access::Write, key); status != ERROR_SUCCESS)
        return status;
    auto lock = key.database->lock();
    WriteTransaction transaction(*key.database);
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    LONG status = exists(*key.database, key, false);
    if (status == ERROR_SUCCESS) status = body(*key.database, key.id);
    if (status == ERROR_SUCCESS) status = transaction.commit();
    return status;
}

LONG setValue(HKEY hKey, const char *valueName, DWORD reserved, DWORD type, const BYTE *data,
              DWORD size) {
    const std::string_view name = valueName ? valueName : "";
    if (reserved != 0 || (data == nullptr && size != 0) || name.size() > kMaxValueName ||
        size > REGISTRY_MAX_VALUE_SIZE)
        return ERROR_INVALID_PARAMETER;
    return change(hKey, 0, KEY_SET_VALUE, [&](Database &database, std::int64_t id) {
        Query query = database.query(Sql::SetValue);
        query.bind(1, id).bind(2, name).bind(3, std::int64_t{type}).bindBlob(4, data, size);
        return statusOf(query.step());
    });
}

LONG deleteValue(HKEY hKey, const char *valueName) {
    const std::string_view name = valueName ? valueName : "";
    return change(hKey, 0, KEY_SET_VALUE, [&](Database &database, std::int64_t id) {
        Query query = database.query(Sql::DeleteValue);
        query.bind(1, id).bind(2, name);
        const LONG status = statusOf(query.step());
        if (status != ERROR_SUCCESS) return status;
        return database.changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
}

LONG deleteById(Database &database, Sql which, std::int64_t id) {
    Query query = database.query(which);
    query.bind(1, id);
    return statusOf(query.step());
}

LONG deleteTree(HKEY hKey, const char *subKey) {
    const bool self = subKey == nullptr || *subKey == '\0';
    REGSAM rights = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    if (self) rights |= KEY_SET_VALUE;
    return change(hKey, 0, rights, [&](Database &database, std::int64_t id) {
        if (self) {
            const LONG status = deleteById(database, Sql::DeleteSubkeys, id);
            return status != ERROR_SUCCESS ? status : deleteById(database, Sql::DeleteValues, id);
        }
        const LONG status = walk(database, id, subKey, false);
        return status != ERROR_SUCCESS ? status : deleteById(database, Sql::DeleteKey, id);
    });
}

LONG deleteKey(HKEY hKey, const char *subKey, REGSAM view) {
    if (subKey == nullptr || *subKey == '\0') return ERROR_INVALID_PARAMETER;
    return change(hKey, view, 0, [&](Database &database, std::int64_t id) {
        if (const LONG status = walk(database, id, subKey, false); status != ERROR_SUCCESS)
            return status;
        Query children = database.query(Sql::HasSubkeys);
        children.bind(1, id);
        const int rc = children.step();
        if (rc == SQLITE_ROW) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        if (rc != SQLITE_DONE) return statusOf(rc);
        return deleteById(database, Sql::DeleteKey, id);
    });
}

}  // namespace
}  // namespace swsetting::registry

using namespace swsetting::registry;

extern "C" {

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return guarded([&] { return openKey(hKey, lpSubKey, samDesired, phkResult); });
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return guarded(
        [&] { return createKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition); });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return guarded([&] {
        return enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                         lpcbData);
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return guarded([&] {
        return enumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                       lpftLastWriteTime);
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData) {
    return guarded([&] { return setValue(hKey, lpValueName, Reserved, dwType, lpData, cbData); });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return guarded([&] { return deleteValue(hKey, lpValueName); });
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return guarded([&] { return deleteTree(hKey, lpSubKey); });
}

LONG RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD) {
    return guarded([&] { return deleteKey(hKey, lpSubKey, samDesired); });
}

LONG RegCloseKey(HKEY hKey) {
    if (predefined(hKey)) return ERROR_SUCCESS;
    if (hKey == nullptr) return ERROR_INVALID_HANDLE;
    delete reinterpret_cast<Key *>(hKey);
    return ERROR_SUCCESS;
}

}  // extern "C"
