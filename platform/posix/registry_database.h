// The registry store's SQLite database as the handles opened from one key
// of HKEY_LOCAL_MACHINE share it: one connection, its prepared statements,
// the snapshot its reads share and the transaction each write runs in.
// Nothing here outlives the handles: no state is kept between them. Every
// call returns a Win32 status; SQLite's own codes never leave this file's
// pair.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "registry.h"
#include "registry_files.h"

namespace swsetting::registry {

// Key ids of the two trees under HKEY_LOCAL_MACHINE.
inline constexpr std::int64_t kRoot64 = 1;
inline constexpr std::int64_t kRoot32 = 2;

// The statements of the store, each prepared on first use by a connection.
enum class Sql {
    Begin,
    BeginWrite,
    Commit,
    Rollback,
    ApplicationId,
    SchemaVersion,
    TriggerOrView,
    FindKey,
    InsertKey,
    KeyExists,
    HasSubkeys,
    EnumValue,
    EnumKey,
    SetValue,
    DeleteValue,
    DeleteValues,
    DeleteSubkeys,
    DeleteKey,
    Count
};

class Database;

// A prepared statement in use: parameters bound by position, reset (and
// its bindings cleared) when dropped. A statement that could not be
// prepared binds nothing and fails when stepped with the reason.
class Query {
public:
    Query(Database &database, sqlite3_stmt *statement, int error)
        : database_(database), statement_(statement), error_(error) {}
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int index, std::int64_t value) {
        if (statement_) sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Query &bind(int index, std::string_view text) {
        if (statement_)
            sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
        return *this;
    }
    Query &bindBlob(int index, const void *data, std::size_t size);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view text(int column) const;
    std::string_view blob(int column) const;

private:
    Database &database_;
    sqlite3_stmt *statement_;
    int error_;
};

// One enumeration (the values or the subkeys of a key, in their order)
// kept open across the calls of a snapshot, so that asking for index n
// after n - 1 costs one step; any other index starts it again.
class Cursor {
public:
    // Moves to row `index` of `key`'s enumeration in `snapshot`:
    // SQLITE_ROW, SQLITE_DONE past the last row, or an error code.
    int seek(std::int64_t key, std::uint64_t snapshot, std::uint32_t index);
    void reset();

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view text(int column) const;
    std::string_view blob(int column) const;
    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, ...: what the row holds there.
    int type(int column) const { return sqlite3_column_type(statement_, column); }

private:
    friend class Database;
    Database *database_ = nullptr;
    sqlite3_stmt *statement_ = nullptr;
    int error_ = SQLITE_OK;  // why the statement could not be prepared
    std::int64_t key_ = 0;
    std::uint64_t snapshot_ = 0;
    std::int64_t row_ = -1;  // the row the statement is on; -1 before the first
    int end_ = SQLITE_OK;    // how it ended at row_ + 1, once it has
};

// Adds the collation "regname" of the store's names to a connection: names
// compared as upper case, as Windows orders them; SQLite's code.
int addNameCollation(sqlite3 *db);

// Win32 status for a SQLite result code.
LONG statusOf(int sqliteCode);

// The connection of one chain of handles. Calls on it are serialised by
// `lock()`, so the handles that share it can be used from any thread.
class Database {
public:
    // Opens the store at `path` once `inspectStore` allows it: Read opens
    // read-only and never writes; Write and Create open for writing (and
    // Create makes the tables of a new store).
    static LONG open(const std::string &path, Access access, std::unique_ptr<Database> &out);

    // Closes the connection; a writer that is the store's last connection
    // leaves the log empty, so that readers without a writer beside them
    // have no log to read.
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    bool writable() const { return writable_; }

    // Turns a read-only connection into a writable one for the same handles:
    // the snapshot ends and the read-only connection closes first, as
    // SQLite maps a log index once per process, read-only when a read-only
    // connection mapped it. The caller holds the lock.
    LONG makeWritable();

    // Begins the reads of a call. A read-only connection takes a snapshot
    // of the store at its first read, which every later read shares until
    // a write makes it writable or it closes. A writable connection ends
    // the snapshot with the call (`endRead`): callers that mix reads and
    // writes see every commit at once. The caller holds the lock.
    LONG beginRead();
    void endRead();
    // The snapshot in use: what a call found in it holds for every call in it.
    std::uint64_t snapshot() const { return snapshot_; }

    // The statement, prepared on first use (it fails when stepped if it
    // cannot be: a database that is not a registry store).
    Query query(Sql which);
    // The enumeration kept open for EnumValue or EnumKey.
    Cursor &cursor(Sql which);

    // Rows changed by the last statement.
    int changes() const;

private:
    friend class Query;
    friend class Cursor;
    friend class WriteTransaction;

    Database() = default;
    // Opens the SQLite connection for `access` (again, after `disconnect`).
    LONG connect(Access access);
    LONG attach(Access access);
    void disconnect();
    LONG readHeader(bool &walMode);
    LONG configure();
    LONG create();
    int checkStore();
    void endSnapshot();
    // Whether the published copy is there; writes it anew after a commit.
    bool published() const;
    void publish();
    sqlite3_stmt *statement(Sql which, int &error);
    int step(sqlite3_stmt *statement);
    int run(Sql which);
    static int progress(void *database);

    sqlite3 *db_ = nullptr;
    std::string path_;
    FileId file_;
    // Held by a read-only connection that may map the log's index.
    ReaderPass pass_;
    Access access_ = Access::Read;
    bool writable_ = false;
    std::mutex mutex_;
    std::array<sqlite3_stmt *, static_cast<std::size_t>(Sql::Count)> statements_{};
    Cursor values_, subkeys_;
    // The snapshot: open or not, and its number. A failed read ends it at
    // the next call, so that the call after a failure looks afresh.
    bool reading_ = false;
    bool failed_ = false;
    std::uint64_t snapshot_ = 0;
    // The schema version found holding no trigger and no view.
    std::int64_t checkedSchema_ = -1;
    // Progress callbacks left to the statement being stepped.
    int budget_ = 0;
};

// The reads of one call, from `beginRead` to `endRead`.
class ReadTransaction {
public:
    explicit ReadTransaction(Database &database)
        : database_(database), status_(database.beginRead()) {}
    ~ReadTransaction() { database_.endRead(); }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

    // ERROR_SUCCESS when the reads may begin.
    LONG status() const { return status_; }

private:
    Database &database_;
    LONG status_;
};

// The write transaction of one call: begun when made (after the snapshot of
// earlier reads is ended), rolled back when dropped uncommitted. The caller
// holds the database's lock throughout.
class WriteTransaction {
public:
    explicit WriteTransaction(Database &database);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    // ERROR_SUCCESS when the transaction began.
    LONG status() const { return status_; }
    LONG commit();

private:
    Database &database_;
    LONG status_;
    bool open_ = false;
    sqlite3_int64 changesBefore_ = 0;
};

}  // namespace swsetting::registry
