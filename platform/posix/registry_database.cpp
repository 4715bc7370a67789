#include "registry_database.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace swsetting::registry {

namespace {

using Clock = std::chrono::steady_clock;

// How long a call waits for another connection's lock to go.
constexpr int kBusyMilliseconds = 10000;
constexpr auto kBusyWait = std::chrono::milliseconds(kBusyMilliseconds);
// How long the reads of successive calls may share one snapshot.
constexpr auto kSnapshotLifetime = std::chrono::milliseconds(1);
// A statement runs at most kProgressBudget progress callbacks of
// kStepsPerProgress virtual machine steps (about a second): the store's own
// statements need a small part of that, a hostile database no more.
constexpr int kStepsPerProgress = 1000;
constexpr int kProgressBudget = 100000;
// The largest row or text: a value of the largest size with the longest name.
constexpr int kLengthLimit = REGISTRY_MAX_VALUE_SIZE + 16384 + 1024;

// Write transactions committed by the connections of this process: a
// snapshot older than the last one is not used again.
std::atomic<std::uint64_t> committedWrites{0};

// The connections of this process to each database file. SQLite maps a
// file's log index once per process, read-only when the connection that
// mapped it first asked so, and a read-only mapping keeps a writer of this
// process from writing. So a read maps it read-only only while no writer of
// this process has the file open, and a writer closes the readers of this
// process (they open again at their next call) when it opens, and again
// when it finds the mapping read-only all the same.
struct Peers {
    int writers = 0;
    std::map<const Database *, std::weak_ptr<Database>> readers;
};
std::mutex peersMutex;
std::map<std::pair<dev_t, ino_t>, Peers> peers;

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
    ("SELECT (SELECT application_id FROM pragma_application_id()),"
     " EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN ('trigger', 'view')),"
     " EXISTS(SELECT 1 FROM sqlite_schema)"),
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

// Runs `attempt` (SQLite's code) again while it fails with SQLITE_PROTOCOL
// and the busy wait has not run out: another connection held a lock of the
// log's index at the wrong moment, which is contention as SQLITE_BUSY is.
template <typename Attempt>
int untilBusyWaitEnds(Attempt &&attempt) {
    const Clock::time_point deadline = Clock::now() + kBusyWait;
    for (;;) {
        const int rc = attempt();
        if ((rc & 0xff) != SQLITE_PROTOCOL || Clock::now() >= deadline) return rc;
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
    return statement_ ? database_.step(statement_) : SQLITE_ERROR;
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
    if (statement_ == nullptr) return SQLITE_ERROR;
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

LONG Database::open(const std::string &path, Access access, std::shared_ptr<Database> &out) {
    out.reset();
    std::shared_ptr<Database> database(new Database());
    database->path_ = path;
    database->access_ = access == Access::Read ? Access::Read : Access::Write;
    {
        // Held while connecting, so that a writer closing the readers of
        // this process waits for this one to be connected.
        auto guard = database->lock();
        if (const LONG status = database->connect(access); status != ERROR_SUCCESS) return status;
    }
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
    device_ = files.device;
    inode_ = files.inode;

    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
    std::string name = path_;
    const char *vfs = nullptr;
    bool exclusive = false;
    {
        std::lock_guard<std::mutex> guard(peersMutex);
        Peers &file = peers[{device_, inode_}];
        if (access == Access::Read) {
            // A read takes no lock that could hold up a writer and writes no
            // file: the log's index is mapped read-only where it exists. On
            // read-only media nothing can change: without a log the file
            // alone is the store; with one, its index is built in memory.
            flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
            const char *parameters = "";
            if (files.readOnlyMedia && files.wal) {
                vfs = "unix-none";
                exclusive = true;
            } else if (files.readOnlyMedia) {
                parameters = "immutable=1";
            } else if (files.shm && file.writers == 0) {
                parameters = "readonly_shm=1";
            }
            name = uriOf(path_, parameters);
            file.readers[this] = weak_from_this();
        } else {
            flags |= SQLITE_OPEN_READWRITE;
            if (!writer_) ++file.writers;
            writer_ = true;
        }
    }
    if (access != Access::Read) closeReaders();

    if (sqlite3_open_v2(name.c_str(), &db_, flags, vfs) != SQLITE_OK)
        return db_ ? statusOf(sqlite3_extended_errcode(db_)) : ERROR_OUTOFMEMORY;
    writable_ = access != Access::Read && sqlite3_db_readonly(db_, "main") == 0;
    if (access != Access::Read && !writable_) return ERROR_ACCESS_DENIED;
    if (const LONG status = configure(); status != ERROR_SUCCESS) return status;
    if (exclusive && sqlite3_exec(db_, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr,
                                  nullptr) != SQLITE_OK)
        return ERROR_BADDB;
    if (access == Access::Create && files.empty) return create();
    // A store kept in another journal mode would block its readers.
    if (writable_ && !files.walMode)
        sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// Closes the SQLite connection; the next read opens it again.
void Database::disconnect() {
    endSnapshot();
    for (Cursor *cursor : {&values_, &subkeys_}) cursor->statement_ = nullptr;
    for (sqlite3_stmt *&statement : statements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    std::lock_guard<std::mutex> guard(peersMutex);
    const auto found = peers.find({device_, inode_});
    if (found == peers.end()) return;
    found->second.readers.erase(this);
    if (found->second.writers == 0 && found->second.readers.empty()) peers.erase(found);
}

void Database::closeReaders() {
    std::vector<std::shared_ptr<Database>> readers;
    {
        std::lock_guard<std::mutex> guard(peersMutex);
        for (const auto &[reader, weak] : peers[{device_, inode_}].readers)
            if (std::shared_ptr<Database> peer = weak.lock()) readers.push_back(std::move(peer));
    }
    for (const std::shared_ptr<Database> &reader : readers) {
        auto guard = reader->lock();
        reader->disconnect();
    }
}

LONG Database::configure() {
    budget_ = kProgressBudget;
    sqlite3_extended_result_codes(db_, 1);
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
    // processes which may only read can open the store. The log is never
    // cut short: a reader that builds its index in memory may be reading it.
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
    committedWrites.fetch_add(1);
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// SQLITE_OK for a registry store, SQLITE_EMPTY for a database with nothing
// in it yet, SQLITE_NOTADB for anything else (another application's, or a
// store holding triggers or views); or SQLite's error.
int Database::checkStore() {
    Query check = query(Sql::Check);
    const int rc = check.step();
    if (rc != SQLITE_ROW) return rc;
    if (check.integer(1) == 0 && check.integer(0) == kApplicationId) return SQLITE_OK;
    if (check.integer(1) == 0 && check.integer(0) == 0 && check.integer(2) == 0)
        return SQLITE_EMPTY;
    // Not a store: left as it is, its log not moved in when this connection closes.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return SQLITE_NOTADB;
}

LONG Database::beginRead() {
    if (db_ == nullptr)
        if (const LONG status = connect(access_); status != ERROR_SUCCESS) return status;
    const Clock::time_point now = Clock::now();
    if (reading_ && commits_ == committedWrites.load() && now - began_ < kSnapshotLifetime)
        return ERROR_SUCCESS;
    endSnapshot();
    // Taken before the snapshot: a commit after it makes the next call look again.
    const std::uint64_t commits = committedWrites.load();
    const int rc = untilBusyWaitEnds([&] {
        int code = run(Sql::Begin);
        if (code == SQLITE_DONE) code = checkStore();
        if (code != SQLITE_OK) run(Sql::Rollback);
        return code;
    });
    if (rc == SQLITE_EMPTY) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_OK) return statusOf(rc);
    reading_ = true;
    ++snapshot_;
    commits_ = commits;
    began_ = now;
    return ERROR_SUCCESS;
}

void Database::endRead() {
    if (writable_) endSnapshot();
}

void Database::endSnapshot() {
    values_.reset();
    subkeys_.reset();
    if (!reading_) return;
    run(Sql::Commit);
    reading_ = false;
}

Database::~Database() {
    disconnect();
    if (!writer_) return;
    std::lock_guard<std::mutex> guard(peersMutex);
    const auto found = peers.find({device_, inode_});
    if (found != peers.end() && --found->second.writers == 0 && found->second.readers.empty())
        peers.erase(found);
}

sqlite3_stmt *Database::statement(Sql which) {
    sqlite3_stmt *&statement = statements_[static_cast<std::size_t>(which)];
    if (statement == nullptr) {
        // Preparing may read the schema, which counts against the budget too.
        budget_ = kProgressBudget;
        sqlite3_prepare_v3(db_, kStatements[static_cast<std::size_t>(which)], -1,
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    }
    return statement;
}

int Database::step(sqlite3_stmt *statement) {
    budget_ = kProgressBudget;
    return sqlite3_step(statement);
}

int Database::progress(void *database) {
    return --static_cast<Database *>(database)->budget_ < 0 ? 1 : 0;
}

Query Database::query(Sql which) {
    return Query(*this, statement(which));
}

Cursor &Database::cursor(Sql which) {
    Cursor &cursor = which == Sql::EnumValue ? values_ : subkeys_;
    if (cursor.statement_ == nullptr) {
        cursor.database_ = this;
        cursor.statement_ = statement(which);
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
    const int rc = untilBusyWaitEnds([&] {
        int code = database.run(Sql::BeginWrite);
        if (code == SQLITE_DONE) code = database.checkStore();
        if (code == SQLITE_OK) return code;
        database.run(Sql::Rollback);
        if (code == SQLITE_READONLY) {
            // The log's index mapped read-only by a reader of this process
            // that opened as this connection did: close both and try again.
            database.disconnect();
            database.closeReaders();
            const LONG status = database.connect(Access::Write);
            return status == ERROR_SUCCESS ? SQLITE_PROTOCOL : SQLITE_CANTOPEN;
        }
        return code;
    });
    status_ = rc == SQLITE_EMPTY ? ERROR_FILE_NOT_FOUND : statusOf(rc);
    open_ = status_ == ERROR_SUCCESS;
}

WriteTransaction::~WriteTransaction() {
    if (open_) database_.run(Sql::Rollback);
}

LONG WriteTransaction::commit() {
    const LONG status = statusOf(database_.run(Sql::Commit));
    if (status != ERROR_SUCCESS) return status;
    open_ = false;
    committedWrites.fetch_add(1);
    return ERROR_SUCCESS;
}

}  // namespace swsetting::registry
