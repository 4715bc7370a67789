// The store's files as a call finds them before SQLite opens any of them:
// the trust rule, the new store and its folder, the database's header and
// media that cannot be written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "registry.h"

namespace swsetting::registry {

// Marks a database as a registry store ("SWRG"), at offset 68 of its header.
inline constexpr std::uint32_t kApplicationId = 0x53575247;

// What a call needs of the store: Read never creates or changes a file,
// Write changes an existing store, Create makes the store (and its folder)
// when missing.
enum class Access { Read, Write, Create };

// The store's files, as found.
struct StoreFiles {
    bool empty = false;          // the database file holds no byte: a store not yet made
    bool walMode = false;        // its header says write-ahead log
    bool wal = false;            // "-wal" is there
    bool shm = false;            // "-shm" is there
    bool readOnlyMedia = false;  // the folder's file system is mounted read-only
    dev_t device = 0;            // the database file's
    ino_t inode = 0;
};

// Checks the store at `path` for `access`, and for Create makes its folder
// (0755) and an empty database file (0600) when missing. The database, its
// "-wal" and "-shm", and the folder holding them are used only when each is
// a regular file (a folder) owned by root or the running user and not
// writable by group or others, none of them a link; a database file must
// carry the store's application id in its header or be empty.
// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when Read or Write find no database or
// no folder; ERROR_ACCESS_DENIED when the trust rule fails, or Write or
// Create may not write; ERROR_BADDB when the file is not a registry store.
LONG inspectStore(const std::string &path, Access access, StoreFiles &files);

}  // namespace swsetting::registry
