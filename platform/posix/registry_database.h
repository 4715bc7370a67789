// The registry store's SQLite database: one connection, its prepared
// statements, and the transaction each registry call runs in. Every call
// returns a Win32 status; SQLite's own codes never leave this file's pair.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "registry.h"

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

// A prepared statement in use: parameters bound by position, reset (and
// its bindings cleared) when dropped. A statement that could not be
// prepared binds nothing and fails when stepped.
class Query {
public:
    explicit Query(sqlite3_stmt *statement) : statement_(statement) {}
    ~Query() {
        if (statement_ == nullptr) return;
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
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
    int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view text(int column) const;
    std::string_view blob(int column) const;

private:
    sqlite3_stmt *statement_;
};

// Adds the collation "regname" of the store's names to a connection: names
// compared as upper case, as Windows orders them; SQLite's code.
int addNameCollation(sqlite3 *db);

// Win32 status for a SQLite result code.
LONG statusOf(int sqliteCode);

// One connection to the database file. Calls on it are serialised by
// `lock()`, so handles that share it can be used from any thread.
class Database {
public:
    enum class Mode { Read, Write, Create };

    // Opens the file at `path`: Read and Write never create it (a missing
    // file is ERROR_FILE_NOT_FOUND); Write and Create fail with
    // ERROR_ACCESS_DENIED when it cannot be written; Create makes it, and
    // its tables, when it is missing or empty.
    static LONG open(const std::string &path, Mode mode, std::shared_ptr<Database> &out);

    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    bool writable() const { return writable_; }

    // The statement, prepared on first use (it fails when stepped if it
    // cannot be: a database that is not a registry store).
    Query query(Sql which);

    // Runs a statement without results; SQLite's code.
    int run(Sql which);
    // Rows changed by the last statement.
    int changes() const;

private:
    Database() = default;
    LONG checkSchema(bool create);
    sqlite3_stmt *statement(Sql which);

    sqlite3 *db_ = nullptr;
    bool writable_ = false;
    std::mutex mutex_;
    std::array<sqlite3_stmt *, static_cast<std::size_t>(Sql::Count)> statements_{};
};

// The transaction of one registry call: begun when made, rolled back when
// dropped uncommitted. The caller holds the database's lock throughout.
class Transaction {
public:
    Transaction(Database &database, bool write);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // ERROR_SUCCESS when the transaction began.
    LONG status() const { return status_; }
    LONG commit();

private:
    Database &database_;
    LONG status_;
    bool open_ = false;
};

}  // namespace swsetting::registry
