// The registry store's SQLite database: one connection, its prepared
// statements, the snapshot its reads share and the transaction each write
// runs in. Every call returns a Win32 status; SQLite's own codes never
// leave this file's pair.
#pragma once

#include <sqlite3.h>

#include <array>
#include <chrono>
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

// The statements of the store, each prepared once per connection.
enum class Sql {
    Begin,
    BeginWrite,
    Commit,
    Rollback,
    Check,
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
// prepared binds nothing and fails when stepped.
class Query {
public:
    Query(Database &database, sqlite3_stmt *statement)
        : database_(database), statement_(statement) {}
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

private:
    friend class Database;
    Database *database_ = nullptr;
    sqlite3_stmt *statement_ = nullptr;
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

// One connection to the database file. Calls on it are serialised by
// `lock()`, so handles that share it can be used from any thread.
class Database : public std::enable_shared_from_this<Database> {
public:
    // Opens the store at `path` once `inspectStore` allows it: Read opens
    // read-only and never writes; Write and Create open for writing (and
    // Create makes the tables of a new store).
    static LONG open(const std::string &path, Access access, std::shared_ptr<Database> &out);

    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    bool writable() const { return writable_; }
    const std::string &path() const { return path_; }

    // Begins the reads of one call in a snapshot of the store. A read-only
    // connection keeps it for the calls after it while it is younger than a
    // millisecond and no connection of this process has committed a write
    // since. A connection that writes ends it with the call (`endRead`): its
    // handles are kept by callers that mix reads and writes, whose reads
    // must see every write at once. The caller holds the lock.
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
    // Opens the SQLite connection for access_ (again, after `disconnect`).
    LONG connect(Access access);
    LONG attach(Access access);
    void disconnect();
    // Closes this process's read connections to the file (see Peers).
    void closeReaders();
    LONG configure();
    LONG create();
    LONG checkStore();
    void endSnapshot();
    sqlite3_stmt *statement(Sql which);
    int step(sqlite3_stmt *statement);
    int run(Sql which);
    static int progress(void *database);

    sqlite3 *db_ = nullptr;
    std::string path_;
    Access access_ = Access::Read;
    bool writable_ = false;
    // The file, and whether this connection counts among its writers.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool writer_ = false;
    std::mutex mutex_;
    std::array<sqlite3_stmt *, static_cast<std::size_t>(Sql::Count)> statements_{};
    Cursor values_, subkeys_;
    // The snapshot: open or not, its number, the commits of this process
    // when it began, and when it began.
    bool reading_ = false;
    std::uint64_t snapshot_ = 0;
    std::uint64_t commits_ = 0;
    std::chrono::steady_clock::time_point began_{};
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
};

}  // namespace swsetting::registry
