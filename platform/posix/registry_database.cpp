#include "registry_database.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "registry_published.h"

namespace swsetting::registry {

namespace {

using Clock = std::chrono::steady_clock;

// How long a call waits for another connection's lock to go.
constexpr int kBusyMilliseconds = 10000;
constexpr auto kBusyWait = std::chrono::milliseconds(kBusyMilliseconds);
// A statement runs at most kProgressBudget progress callbacks of
// kStepsPerProgress virtual machine steps (about a second): the store's own
// statements need a small part of that, a hostile database no more.
constexpr int kStepsPerProgress = 1000;
constexpr int kProgressBudget = 100000;
// The largest row or text: a value of the largest size with the longest name.
constexpr int kLengthLimit = REGISTRY_MAX_VALUE_SIZE + 16384 + 1024;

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
    // The header's values need no schema: the first of them begins the
    // transaction, so that the schema is read in it.
    "PRAGMA application_id",
    "PRAGMA schema_version",
    "SELECT 1 FROM sqlite_schema WHERE type IN ('trigger', 'view') LIMIT 1",
    "SELECT id FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name) VALUES(?1, ?2) RETURNING id",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name",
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

// Whether a failure is another connection's passing work rather than the
// store's state: a lock of the log's index held at the wrong moment
// (SQLITE_PROTOCOL, as SQLITE_BUSY is), or the log cut short by a writer
// that emptied it while this connection read it.
bool contention(int rc) {
    return (rc & 0xff) == SQLITE_PROTOCOL || rc == SQLITE_IOERR_SHORT_READ;
}

// Runs `attempt` (SQLite's code) again while `again` says so of its failure
// and another attempt, as long as the last, ends within the busy wait
// (SQLite itself retries a lock of the log's index for about as long).
template <typename Attempt, typename Again>
int untilBusyWaitEnds(Clock::time_point deadline, Attempt &&attempt, Again &&again) {
    for (;;) {
        const Clock::time_point began = Clock::now();
        const int rc = attempt();
        const Clock::time_point ended = Clock::now();
        if (!again(rc) || ended + (ended - began) > deadline) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The file name SQLite opens for a read: a URI with `parameters`.
std::string uriOf(const std::string &path, const char *parameters) {
    std::string uri = path.front() == '/' ? "file://" : "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    if (*parameters != '\0') uri.append("?").append(parameters);
    return uri;
}

std::string_view textOf(sqlite3_stmt *statement, int column) {
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view blobOf(sqlite3_stmt *statement, int column) {
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace

int addNameCollation(sqlite3 *db) {
    return sqlite3_create_collation(db, "regname", SQLITE_UTF8, nullptr, compareNames);
}

LONG statusOf(int sqliteCode) {
    switch (sqliteCode & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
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
        default:  // damaged, not a registry store, or a statement without end
            return ERROR_BADDB;
    }
}

Query::~Query() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Query::step() {
    return statement_ ? database_.step(statement_) : error_;
}

std::string_view Query::text(int column) const {
    return textOf(statement_, column);
}

std::string_view Query::blob(int column) const {
    return blobOf(statement_, column);
}

Query &Query::bindBlob(int index, const void *data, std::size_t size) {
    // A zero-length blob, never NULL, when there is no data.
    static const char empty = 0;
    if (statement_)
        sqlite3_bind_blob(statement_, index, size ? data : &empty, static_cast<int>(size),
                          SQLITE_STATIC);
    return *this;
}

int Cursor::seek(std::int64_t key, std::uint64_t snapshot, std::uint32_t index) {
    if (statement_ == nullptr) return error_;
    const std::int64_t wanted = index;
    // Once ended the statement is on no row: rows up to row_ need it anew.
    if (key != key_ || snapshot != snapshot_ || wanted < row_ ||
        (end_ != SQLITE_OK && wanted <= row_)) {
        reset();
        sqlite3_bind_int64(statement_, 1, key);
        key_ = key;
        snapshot_ = snapshot;
    }
    if (end_ != SQLITE_OK) return end_;
    while (row_ < wanted) {
        const int rc = database_->step(statement_);
        if (rc != SQLITE_ROW) {
            end_ = rc;  // at row_ + 1 and every row after it
            return rc;
        }
        ++row_;
    }
    return SQLITE_ROW;
}

void Cursor::reset() {
    if (statement_) sqlite3_reset(statement_);
    key_ = 0;
    snapshot_ = 0;
    row_ = -1;
    end_ = SQLITE_OK;
}

std::string_view Cursor::text(int column) const {
    return textOf(statement_, column);
}

std::string_view Cursor::blob(int column) const {
    return blobOf(statement_, column);
}

LONG Database::open(const std::string &path, Access access, std::unique_ptr<Database> &out) {
    out.reset();
    std::unique_ptr<Database> database(new Database());
    database->path_ = path;
    database->access_ = access == Access::Read ? Access::Read : Access::Write;
    if (const LONG status = database->connect(access); status != ERROR_SUCCESS) return status;
    out = std::move(database);
    return ERROR_SUCCESS;
}

LONG Database::connect(Access access) {
    const LONG status = attach(access);
    if (status != ERROR_SUCCESS) disconnect();
    return status;
}

LONG Database::attach(Access access) {
    StoreFiles files;
    if (const LONG status = inspectStore(path_, access, files); status != ERROR_SUCCESS)
        return status;
    if (files.empty && access != Access::Create) return ERROR_FILE_NOT_FOUND;
    file_ = files.file;

    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
    std::string name = path_;
    const char *vfs = nullptr;
    bool exclusive = false;
    if (access == Access::Read) {
        // A read takes no lock that could hold up a writer and writes no
        // file: the log's index is mapped read-only where it exists (and
        // built in memory when no writer keeps it), and the gate lets a
        // writer of this process that meets that mapping wait for it to go.
        // On read-only media nothing can change: without a log the file
        // alone is the store; with one, its index is built in memory.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        const char *parameters = "";
        if (files.published) {
            // Another account's read: the published copy, which is never
            // changed in place, read without a lock.
            name = publishedPath(path_);
            parameters = "immutable=1";
        } else if (files.readOnlyMedia && files.wal) {
            vfs = "unix-none";
            exclusive = true;
        } else if (files.readOnlyMedia) {
            parameters = "immutable=1";
        } else {
            if (files.shm) parameters = "readonly_shm=1";
            pass_ = ReaderPass::enter(files.file, Clock::now() + kBusyWait);
        }
        name = uriOf(name, parameters);
    } else {
        flags |= SQLITE_OPEN_READWRITE;
        if (!files.readOnlyMedia) pass_ = ReaderPass::enterWriter(files.file);
    }

    if (sqlite3_open_v2(name.c_str(), &db_, flags, vfs) != SQLITE_OK)
        return db_ ? statusOf(sqlite3_extended_errcode(db_)) : ERROR_OUTOFMEMORY;
    // No statement has run yet: nothing of the file but its header is read,
    // and nothing is written or made beside it.
    bool walMode = false;
    if (!files.empty)
        if (const LONG status = readHeader(walMode); status != ERROR_SUCCESS) return status;
    writable_ = access != Access::Read && sqlite3_db_readonly(db_, "main") == 0;
    if (access != Access::Read && !writable_) return ERROR_ACCESS_DENIED;
    if (const LONG status = configure(); status != ERROR_SUCCESS) return status;
    if (exclusive && sqlite3_exec(db_, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr,
                                  nullptr) != SQLITE_OK)
        return ERROR_BADDB;
    if (access == Access::Create && files.empty) return create();
    // A store others could read until now: its copy published from what it
    // holds (under the write lock, as every copy is), then its own files
    // private. Where others hold the store up, its files are made private
    // all the same, so that nobody opens them again; the copy comes with
    // the first commit.
    if (writable_ && files.readableByOthers && !files.empty) {
        const int begun = run(Sql::BeginWrite);
        const int checked = begun == SQLITE_DONE ? checkStore() : begun;
        if (checked == SQLITE_OK) {
            publishCopy(db_, path_);
            run(Sql::Commit);
        } else {
            run(Sql::Rollback);
            if ((checked & 0xff) == SQLITE_BUSY) makePrivate(path_);
        }
    }
    // A store kept in another journal mode would block its readers.
    if (writable_ && !walMode)
        sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// The database's header, read through the connection's own file: the
// store's only when it carries the store's application id.
LONG Database::readHeader(bool &walMode) {
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return ERROR_BADDB;
    unsigned char header[kHeaderSize];
    const int rc = file->pMethods->xRead(file, header, sizeof header, 0);
    if (rc == SQLITE_IOERR_SHORT_READ) return ERROR_BADDB;  // shorter than a header
    if (rc != SQLITE_OK) return statusOf(rc);
    return checkHeader(header, walMode);
}

// Closes the SQLite connection; the next read opens it again.
void Database::disconnect() {
    endSnapshot();
    for (Cursor *cursor : {&values_, &subkeys_}) cursor->statement_ = nullptr;
    for (sqlite3_stmt *&statement : statements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    // A writer that closes as the store's last connection moves the log
    // into the database; then the log is emptied too. SQLite does either
    // only while no other connection has the store open, and so no reader
    // can be reading the log as it is cut.
    if (writable_) sqlite3_exec(db_, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    writable_ = false;
    checkedSchema_ = -1;
    pass_.release();
}

LONG Database::makeWritable() {
    if (writable_) return ERROR_SUCCESS;
    disconnect();
    access_ = Access::Write;
    return connect(Access::Write);
}

LONG Database::configure() {
    budget_ = kProgressBudget;
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    if (addNameCollation(db_) != SQLITE_OK) return ERROR_OUTOFMEMORY;
    // The database is data, never code: no schema function or virtual
    // table that is not harmless, no trigger or view run, no write to the
    // schema, no text or row above the store's sizes, no statement without end.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kLengthLimit);
    sqlite3_progress_handler(db_, kStepsPerProgress, progress, this);
    if (!writable_) {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return ERROR_SUCCESS;
    }
    // Keep the log and its index when the last connection closes, so that
    // processes which may only read can open the store.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    const int rc = sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return statusOf(rc);
}

// Makes the tables of a new store, in the file's first journal mode so that
// the file itself carries the application id, then turns to the log.
LONG Database::create() {
    int rc = run(Sql::BeginWrite);
    if (rc == SQLITE_DONE) {
        rc = checkStore();
        if (rc == SQLITE_EMPTY) {
            budget_ = kProgressBudget;
            rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        }
    }
    if (rc == SQLITE_OK) {
        rc = run(Sql::Commit);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    } else {
        run(Sql::Rollback);
    }
    if (rc != SQLITE_OK) return statusOf(rc);
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// SQLITE_OK for a registry store, SQLITE_EMPTY for a database with nothing
// in it yet, SQLITE_NOTADB for anything else (another application's, or a
// store holding triggers or views); or SQLite's error. The schema is
// looked at again only when it changed.
int Database::checkStore() {
    std::int64_t values[2] = {};
    for (const auto &[which, value] :
         {std::pair{Sql::ApplicationId, &values[0]}, std::pair{Sql::SchemaVersion, &values[1]}}) {
        Query pragma = query(which);
        const int rc = pragma.step();
        if (rc != SQLITE_ROW) return rc;
        *value = pragma.integer(0);
    }
    const auto [application, schema] = values;
    if (application == 0 && schema == 0) return SQLITE_EMPTY;
    if (application == kApplicationId && schema == checkedSchema_) return SQLITE_OK;
    int rc = SQLITE_NOTADB;
    if (application == kApplicationId) {
        Query code = query(Sql::TriggerOrView);
        rc = code.step();
        if (rc == SQLITE_DONE) {
            checkedSchema_ = schema;
            return SQLITE_OK;
        }
        if (rc != SQLITE_ROW) return rc;
        rc = SQLITE_NOTADB;
    }
    // Not a store: left as it is, its log not moved in when this connection closes.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return rc;
}

LONG Database::beginRead() {
    if (reading_ && !failed_) return ERROR_SUCCESS;
    endSnapshot();
    if (db_ == nullptr)
        if (const LONG status = connect(access_); status != ERROR_SUCCESS) return status;
    const int rc = untilBusyWaitEnds(
        Clock::now() + kBusyWait,
        [&] {
            int code = run(Sql::Begin);
            if (code == SQLITE_DONE) code = checkStore();
            if (code != SQLITE_OK) run(Sql::Rollback);
            return code;
        },
        contention);
    if (rc == SQLITE_EMPTY) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_OK) return statusOf(rc);
    reading_ = true;
    ++snapshot_;
    return ERROR_SUCCESS;
}

void Database::endRead() {
    if (writable_) endSnapshot();
}

void Database::endSnapshot() {
    values_.reset();
    subkeys_.reset();
    failed_ = false;
    if (!reading_) return;
    run(Sql::Commit);
    reading_ = false;
}

Database::~Database() {
    disconnect();
}

sqlite3_stmt *Database::statement(Sql which, int &error) {
    sqlite3_stmt *&statement = statements_[static_cast<std::size_t>(which)];
    error = SQLITE_OK;
    if (db_ == nullptr) {
        error = SQLITE_MISUSE;  // closed by a write that could not open again
    } else if (statement == nullptr) {
        // Preparing may read the schema, which counts against the budget too.
        budget_ = kProgressBudget;
        error = sqlite3_prepare_v3(db_, kStatements[static_cast<std::size_t>(which)], -1,
                                   SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (error != SQLITE_OK) {
            // Why, as the connection's extended code (or a plain failure).
            error = db_ ? sqlite3_extended_errcode(db_) : SQLITE_ERROR;
            if (error == SQLITE_OK) error = SQLITE_ERROR;
            if (reading_) failed_ = true;
        }
    }
    return statement;
}

int Database::step(sqlite3_stmt *statement) {
    budget_ = kProgressBudget;
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && reading_) failed_ = true;
    return rc;
}

int Database::progress(void *database) {
    return --static_cast<Database *>(database)->budget_ < 0 ? 1 : 0;
}

Query Database::query(Sql which) {
    int error = SQLITE_OK;
    sqlite3_stmt *prepared = statement(which, error);
    return Query(*this, prepared, error);
}

Cursor &Database::cursor(Sql which) {
    Cursor &cursor = which == Sql::EnumValue ? values_ : subkeys_;
    if (cursor.statement_ == nullptr) {
        cursor.database_ = this;
        cursor.statement_ = statement(which, cursor.error_);
    }
    return cursor;
}

int Database::run(Sql which) {
    return query(which).step();
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

WriteTransaction::WriteTransaction(Database &database) : database_(database) {
    database.endSnapshot();
    const Clock::time_point deadline = Clock::now() + kBusyWait;
    LONG reopened = ERROR_SUCCESS;  // why the connection could not open again
    bool mappedReadOnly = false;
    const int rc = untilBusyWaitEnds(
        deadline,
        [&] {
            // The log's index mapped read-only by read-only connections of
            // this process (SQLite maps it once per process): this
            // connection closes, and opens again once they have closed,
            // keeping new ones out until it has mapped the index itself.
            std::optional<WriterWait> waiting;
            if (mappedReadOnly) {
                database.disconnect();
                waiting.emplace(database.file_);
                waiting->untilNoReaders(deadline);
            }
            if (database.db_ == nullptr) {
                reopened = database.connect(Access::Write);
                if (reopened != ERROR_SUCCESS) return SQLITE_CANTOPEN;
            }
            int code = database.run(Sql::BeginWrite);
            if (code == SQLITE_DONE) code = database.checkStore();
            if (code == SQLITE_OK) return code;
            database.run(Sql::Rollback);
            mappedReadOnly = (code & 0xff) == SQLITE_READONLY;
            return code;
        },
        [&](int code) { return contention(code) || (code & 0xff) == SQLITE_READONLY; });
    // A read-only mapping that outlasted the busy wait: as a lock would.
    status_ = reopened != ERROR_SUCCESS        ? reopened
              : rc == SQLITE_EMPTY             ? ERROR_FILE_NOT_FOUND
              : (rc & 0xff) == SQLITE_READONLY ? ERROR_BUSY
                                               : statusOf(rc);
    open_ = status_ == ERROR_SUCCESS;
    if (open_) changesBefore_ = sqlite3_total_changes64(database.db_);
}

WriteTransaction::~WriteTransaction() {
    if (open_) database_.run(Sql::Rollback);
}

LONG WriteTransaction::commit() {
    const bool changed = sqlite3_total_changes64(database_.db_) != changesBefore_;
    const LONG status = statusOf(database_.run(Sql::Commit));
    if (status != ERROR_SUCCESS) return status;
    open_ = false;
    if (changed || !database_.published()) database_.publish();
    return ERROR_SUCCESS;
}

bool Database::published() const {
    struct stat st {};
    return ::lstat(publishedPath(path_).c_str(), &st) == 0;
}

// Publishes the store as the last commit left it. The store's write lock,
// taken again, orders the copies of concurrent writers as their commits
// are ordered: the copy in place is always the newest. A copy that cannot
// be written (a full disk) leaves the previous one, which the next commit
// replaces; the commit itself stands.
void Database::publish() {
    if (run(Sql::BeginWrite) != SQLITE_DONE) {
        run(Sql::Rollback);
        return;
    }
    publishCopy(db_, path_);
    run(Sql::Commit);
}

}  // namespace swsetting::registry
