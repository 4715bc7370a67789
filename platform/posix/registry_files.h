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

// The published copy's name: the database's followed by this.
inline constexpr const char *kPublishedSuffix = "-public";

// The size of a database file's header.
inline constexpr std::size_t kHeaderSize = 100;

// The store's files, as found.
struct StoreFiles {
    bool empty = false;          // the database file holds no byte: a store not yet made
    bool wal = false;            // "-wal" is there
    bool shm = false;            // "-shm" is there
    bool readOnlyMedia = false;  // the folder's file system is mounted read-only
    // For Read: the published copy is what this process reads (it is
    // neither root nor the store's owner, and the copy is there and trusted).
    bool published = false;
    // The database or a log file may be read by group or others: a store
    // made before copies were published, which a writer makes private.
    bool readableByOthers = false;
    FileId file;  // the database file (for `published`, the copy)
};

// A file descriptor, closed when dropped.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder of a file's path ("." for a bare name).
std::string folderOf(const std::string &path);

// Checks the store at `path` for `access`, and for Create makes its folder
// (0755) and an empty database file (0600) when missing. The database, its
// "-wal" and "-shm", and the folder holding them are used only when each is
// a regular file (a folder) owned by root or the running user and not
// writable by group or others, none of them a link. The database itself is
// looked at, never opened: closing a descriptor of this process's own would
// drop the locks that SQLite's connections of this process hold on it.
// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when Read or Write find no database or
// no folder; ERROR_ACCESS_DENIED when the trust rule fails, or Write or
// Create may not write. A Read by a process that is neither root nor the
// store's owner takes the published copy when there is one (trusted like
// the database), and the store itself (one made before copies were
// published, until its first write) when there is none.
LONG inspectStore(const std::string &path, Access access, StoreFiles &files);

// The header of a database file that is not empty: ERROR_SUCCESS for a
// SQLite database that carries the store's application id (`walMode` tells
// whether it says write-ahead log), ERROR_BADDB for anything else.
LONG checkHeader(const unsigned char (&header)[kHeaderSize], bool &walMode);

}  // namespace swsetting::registry
