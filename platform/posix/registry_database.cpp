#include "registry_database.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace swsetting::registry {

namespace {

// Marks a database as a registry store ("SWRG").
constexpr int kApplicationId = 0x53575247;
// How long a call waits for another connection's write to finish.
constexpr int kBusyMilliseconds = 10000;

// Keys form a tree under the two roots; deleting a key deletes everything
// under it. Values keep their creation order in their row id, and an
// overwritten value keeps its row. Names compare by `regname`.
constexpr const char *kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE regname, UNIQUE(parent, name));"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE regname, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, name));"
    "CREATE INDEX vals_order ON vals(key, id);"
    "INSERT INTO keys(id, parent, name) VALUES(1, NULL, 'HKLM'), (2, NULL, 'HKLM (32-bit)');"
    "PRAGMA application_id = 1398231623;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1398231623);

constexpr const char *kStatements[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name) VALUES(?1, ?2) RETURNING id",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    ("INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
     " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE parent = ?1",
    "DELETE FROM keys WHERE id = ?1",
};
static_assert(std::size(kStatements) == static_cast<std::size_t>(Sql::Count));

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

// Names in the order Windows keeps them: compared as upper case.
int compareNames(void *, int leftSize, const void *left, int rightSize, const void *right) {
    const auto *l = static_cast<const unsigned char *>(left);
    const auto *r = static_cast<const unsigned char *>(right);
    for (int i = 0; i < leftSize && i < rightSize; ++i) {
        const unsigned char a = upper(l[i]), b = upper(r[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return leftSize == rightSize ? 0 : (leftSize < rightSize ? -1 : 1);
}

int addNameCollation(sqlite3 *db) {
    return sqlite3_create_collation(db, "regname", SQLITE_UTF8, nullptr, compareNames);
}

namespace {

// The Win32 status for a file that could not be opened.
LONG openFailure(int error, Database::Mode mode) {
    if (error == ENOENT || error == ENOTDIR)
        return mode == Database::Mode::Create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
}

// One integer that a single-row query yields, or an SQLite error code.
int queryInteger(sqlite3 *db, const char *sql, std::int64_t &value) {
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return rc;
}

}  // namespace

std::string_view Query::text(int column) const {
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view Query::blob(int column) const {
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

Query &Query::bindBlob(int index, const void *data, std::size_t size) {
    // A zero-length blob, never NULL, when there is no data.
    static const char empty = 0;
    if (statement_)
        sqlite3_bind_blob(statement_, index, size ? data : &empty, static_cast<int>(size),
                          SQLITE_STATIC);
    return *this;
}

LONG statusOf(int sqliteCode) {
    switch (sqliteCode & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_IOERR:
            return ERROR_REGISTRY_IO_FAILED;
        default:  // damaged, or not a registry store
            return ERROR_BADDB;
    }
}

LONG Database::open(const std::string &path, Mode mode, std::shared_ptr<Database> &out) {
    out.reset();
    if (mode != Mode::Create && ::access(path.c_str(), F_OK) != 0) return openFailure(errno, mode);
    std::shared_ptr<Database> database(new Database());
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &database->db_, flags, nullptr) != SQLITE_OK)
        return openFailure(sqlite3_system_errno(database->db_), mode);
    database->writable_ = sqlite3_db_readonly(database->db_, "main") == 0;
    if (mode != Mode::Read && !database->writable_) return ERROR_ACCESS_DENIED;

    sqlite3_extended_result_codes(database->db_, 1);
    sqlite3_busy_timeout(database->db_, kBusyMilliseconds);
    if (addNameCollation(database->db_) != SQLITE_OK) return ERROR_OUTOFMEMORY;
    if (database->writable_) {
        // Keep the write-ahead log and its index when the last connection
        // closes, so that processes which may only read can still open it.
        int persist = 1;
        sqlite3_file_control(database->db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    if (const int rc =
            sqlite3_exec(database->db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
        return statusOf(rc);
    // A file is changed only once it is known to be a store, or empty.
    LONG status = database->checkSchema(false);
    if (status == ERROR_FILE_NOT_FOUND && mode == Mode::Create) {
        const int rc =
            sqlite3_exec(database->db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        status = rc == SQLITE_OK ? database->checkSchema(true) : statusOf(rc);
    }
    if (status != ERROR_SUCCESS) return status;
    out = std::move(database);
    return ERROR_SUCCESS;
}

// A registry store carries its application id; a database with no tables
// at all is an empty store, made one on creation. Anything else is not ours.
LONG Database::checkSchema(bool create) {
    Transaction transaction(*this, create);
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    std::int64_t applicationId = 0, tables = 0;
    int rc = queryInteger(db_, "PRAGMA application_id", applicationId);
    if (rc == SQLITE_OK) rc = queryInteger(db_, "SELECT count(*) FROM sqlite_schema", tables);
    if (rc != SQLITE_OK) return statusOf(rc);
    if (applicationId != kApplicationId) {
        if (applicationId != 0 || tables != 0) return ERROR_BADDB;
        if (!create) return ERROR_FILE_NOT_FOUND;
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return statusOf(rc);
    }
    return transaction.commit();
}

Database::~Database() {
    for (sqlite3_stmt *statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

sqlite3_stmt *Database::statement(Sql which) {
    sqlite3_stmt *&statement = statements_[static_cast<std::size_t>(which)];
    if (statement == nullptr)
        sqlite3_prepare_v3(db_, kStatements[static_cast<std::size_t>(which)], -1,
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return statement;
}

Query Database::query(Sql which) {
    return Query(statement(which));
}

int Database::run(Sql which) {
    return query(which).step();
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

Transaction::Transaction(Database &database, bool write)
    : database_(database),
      status_(statusOf(database.run(write ? Sql::BeginWrite : Sql::Begin))),
      open_(status_ == ERROR_SUCCESS) {}

Transaction::~Transaction() {
    if (open_) database_.run(Sql::Rollback);
}

LONG Transaction::commit() {
    const LONG status = statusOf(database_.run(Sql::Commit));
    if (status == ERROR_SUCCESS) open_ = false;
    return status;
}

}  // namespace swsetting::registry
