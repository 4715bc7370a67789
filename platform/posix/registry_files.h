// The store's files as a call finds them before SQLite opens any of them:
// the trust rule, the new store and its folder, media that cannot be
// written; and the database's header as SQLite read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "registry.h"
#include "registry_shm_gate.h"

namespace swsetting::registry {

// Marks a database as a registry store ("SWRG"), at offset 68 of its header.
inline constexpr std::uint32_t kApplicationId = 0x53575247;

// What a call needs of the store: Read never creates or changes a file,
// Write changes an existing store, Create makes the store (and its folder)
// when missing.
enum class Access { Read, Write, Create };

// The size of a database file's header.
inline constexpr std::size_t kHeaderSize = 100;

// The store's files, as found.
struct StoreFiles {
    bool empty = false;          // the database file holds no byte: a store not yet made
    bool wal = false;            // "-wal" is there
    bool shm = false;            // "-shm" is there
    bool readOnlyMedia = false;  // the folder's file system is mounted read-only
    FileId file;                 // the database file
};

// Checks the store at `path` for `access`, and for Create makes its folder
// (0755) and an empty database file (0600) when missing. The database, its
// "-wal" and "-shm", and the folder holding them are used only when each is
// a regular file (a folder) owned by root or the running user and not
// writable by group or others, none of them a link. The database itself is
// looked at, never opened: closing a descriptor of this process's own would
// drop the locks that SQLite's connections of this process hold on it.
// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when Read or Write find no database or
// no folder; ERROR_ACCESS_DENIED when the trust rule fails, or Write or
// Create may not write.
LONG inspectStore(const std::string &path, Access access, StoreFiles &files);

// The header of a database file that is not empty: ERROR_SUCCESS for a
// SQLite database that carries the store's application id (`walMode` tells
// whether it says write-ahead log), ERROR_BADDB for anything else.
LONG checkHeader(const unsigned char (&header)[kHeaderSize], bool &walMode);

}  // namespace swsetting::registry
