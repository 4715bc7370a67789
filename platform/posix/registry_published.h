// The copy of the store that other accounts read. The store's own files
// (database, "-wal", "-shm") are private to their owner, so that nobody
// else can lock them or hold a snapshot open; every commit writes the
// whole store as one file beside it (`<database>-public`, a database
// without a log), flushes it and renames it into place. Readers open that
// file with immutable=1: it is never changed once in place, so they take no
// lock and see each commit from the writer's return on.
#pragma once

#include <sqlite3.h>

#include <string>

#include "registry.h"

namespace swsetting::registry {

// The published copy of the store at `path`.
std::string publishedPath(const std::string &path);

// Writes the store as `db` reads it in the transaction it has open into a
// new file beside `path`, flushed, then renamed over the published copy:
// given the mode of the copy it replaces (group and others never write),
// 0644 for a first copy. Then the store's own files are made private to
// their owner when they were readable by others (a store made before the
// copy was published). The Win32 status.
LONG publishCopy(sqlite3 *db, const std::string &path);

// Makes the store's own files at `path` unreadable by group and others.
void makePrivate(const std::string &path);

}  // namespace swsetting::registry
