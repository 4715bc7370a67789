// readSwmgt on a store of 24 daemons with 9 values each, beside its floor
// in the same run: the same lookups and enumerations as statements of a
// plain SQLite read connection, one prepared query a registry call, in one
// transaction, without the store's checks or handles and without filling a
// record. Beside them readEmailSetting, the cost of a settings file's read,
// and readSwmgt over stores of 0 to 24 daemons. And the cost of the
// published copy: a commit of one value with the copy that every commit of
// the store writes for other accounts, beside the same commit alone, both
// on a plain SQLite connection to a copy of the store.
//
// With "--reads N" the program only fills a store and reads it N times, so
// that scripts/bench can count the system calls of a read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "os/registry_key.h"
#include "registry_database.h"
#include "registry_published.h"

namespace {

constexpr const char *kSwmgtKey = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
constexpr const char *kSwmgtPath[] = {"SOFTWARE", "Vantrel Technology Inc.", "Swmgt"};

void setText(HKEY key, const char *name, const std::string &text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}
void setNumber(HKEY key, const char *name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

bool fillStore(int daemons) {
    HKEY swmgt = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSwmgtKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &swmgt,
                        nullptr) != ERROR_SUCCESS)
        return false;
    setNumber(swmgt, "PollingInterval", 30);
    setNumber(swmgt, "HeartBeatInterval", 10);
    setNumber(swmgt, "SockPort", 5000);
    setText(swmgt, "Version", "2.1");
    for (int i = 0; i < daemons; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "daemon%02d", i);
        HKEY daemon = nullptr;
        if (RegCreateKeyExA(swmgt, name, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &daemon, nullptr) != ERROR_SUCCESS)
            return false;
        setText(daemon, "Name", name);
        setText(daemon, "DaemonPath", "/opt/vantrel/bin");
        setText(daemon, "DaemonCmd", "agentd");
        setText(daemon, "DaemonParam", "--foreground --quiet");
        setNumber(daemon, "Enabled", 1);
        setNumber(daemon, "Internal", i % 2);
        setNumber(daemon, "StartupType", 2);
        setNumber(daemon, "DisplayOrder", 24 - i);
        setText(daemon, "ServiceName", "");
        RegCloseKey(daemon);
    }
    RegCloseKey(swmgt);
    return true;
}

bool readOnce() {
    SwmgtSetting s{};
    const bool ok = readSwmgt(nullptr, &s) == SWSETTING_OK && s.DaemonCount == 24;
    benchmark::DoNotOptimize(s);
    return ok;
}

void readDaemons(benchmark::State &state) {
    for (auto _ : state)
        if (!readOnce()) state.SkipWithError("read failed");
}

// The floor's connection: read-only, the log's index mapped read-only as a
// read of the store maps it, the names' collation that the schema names.
class FloorConnection {
public:
    FloorConnection() {
        const std::string uri =
            std::string("file:") + std::getenv("SWSETTING_REGISTRY") + "?readonly_shm=1";
        if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
            SQLITE_OK)
            return;
        swsetting::registry::addNameCollation(db_);
        ok_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              prepare("SELECT id FROM keys WHERE parent = ?1 AND name = ?2", find_) &&
              prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id", values_) &&
              prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY name", subkeys_);
    }
    ~FloorConnection() {
        for (sqlite3_stmt *statement : {find_, values_, subkeys_}) sqlite3_finalize(statement);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    FloorConnection(const FloorConnection &) = delete;
    FloorConnection &operator=(const FloorConnection &) = delete;
    bool ok() const { return ok_; }

    // The key `name` under `parent`, or 0.
    sqlite3_int64 find(sqlite3_int64 parent, const char *name) {
        sqlite3_bind_int64(find_, 1, parent);
        sqlite3_bind_text(find_, 2, name, -1, SQLITE_STATIC);
        const sqlite3_int64 id =
            sqlite3_step(find_) == SQLITE_ROW ? sqlite3_column_int64(find_, 0) : 0;
        sqlite3_reset(find_);
        return id;
    }
    // Every value of the key: name, type and data, as an enumeration reads them.
    void values(sqlite3_int64 key) {
        sqlite3_bind_int64(values_, 1, key);
        while (sqlite3_step(values_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(values_, 0));
            benchmark::DoNotOptimize(sqlite3_column_int64(values_, 1));
            benchmark::DoNotOptimize(sqlite3_column_blob(values_, 2));
        }
        sqlite3_reset(values_);
    }
    sqlite3_stmt *subkeys(sqlite3_int64 key) {
        sqlite3_bind_int64(subkeys_, 1, key);
        return subkeys_;
    }

private:
    bool prepare(const char *sql, sqlite3_stmt *&statement) {
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
               SQLITE_OK;
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *values_ = nullptr;
    sqlite3_stmt *subkeys_ = nullptr;
    bool ok_ = false;
};

bool readFloorOnce() {
    FloorConnection db;
    if (!db.ok()) return false;
    sqlite3_int64 swmgt = swsetting::registry::kRoot32;
    for (const char *name : kSwmgtPath) swmgt = db.find(swmgt, name);
    if (swmgt == 0) return false;
    db.values(swmgt);
    sqlite3_stmt *subkeys = db.subkeys(swmgt);
    while (sqlite3_step(subkeys) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(subkeys, 0));
        db.values(db.find(swmgt, name));
    }
    sqlite3_reset(subkeys);
    return true;
}

void readFloor(benchmark::State &state) {
    for (auto _ : state)
        if (!readFloorOnce()) state.SkipWithError("read failed");
}

void readEmail(benchmark::State &state) {
    for (auto _ : state) {
        EmailSetting s{};
        if (readEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

// The read of a store of its own holding `daemons` daemons.
void readByDaemons(benchmark::State &state) {
    const int daemons = static_cast<int>(state.range(0));
    const std::string main = std::getenv("SWSETTING_REGISTRY");
    const std::string store = main + "-" + std::to_string(daemons);
    setenv("SWSETTING_REGISTRY", store.c_str(), 1);
    if (!std::filesystem::exists(store) && !fillStore(daemons)) state.SkipWithError("no store");
    for (auto _ : state) {
        SwmgtSetting s{};
        if (readSwmgt(nullptr, &s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
    setenv("SWSETTING_REGISTRY", main.c_str(), 1);
}
SWSETTING_BENCHMARK(readByDaemons)->Arg(0)->Arg(6)->Arg(12)->Arg(18)->Arg(24);

// A writer's connection to a copy of the bench's store: one commit of a
// daemon's start type, with the published copy after it or without.
class CommitConnection {
public:
    CommitConnection() {
        const std::string main = std::getenv("SWSETTING_REGISTRY");
        path_ = main + "-commits";
        std::filesystem::copy_file(main, path_, std::filesystem::copy_options::overwrite_existing);
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) return;
        swsetting::registry::addNameCollation(db_);
        ok_ = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) ==
                  SQLITE_OK &&
              sqlite3_prepare_v2(db_,
                                 "INSERT INTO vals(key, name, type, data) SELECT id, 'StartupType',"
                                 " 4, ?1 FROM keys WHERE name = 'daemon05' ON CONFLICT(key, name)"
                                 " DO UPDATE SET data = excluded.data",
                                 -1, &set_, nullptr) == SQLITE_OK;
    }
    ~CommitConnection() {
        sqlite3_finalize(set_);
        sqlite3_close(db_);
    }
    CommitConnection(const CommitConnection &) = delete;
    CommitConnection &operator=(const CommitConnection &) = delete;
    bool ok() const { return ok_; }

    bool commit(bool publish) {
        const unsigned char value[4] = {static_cast<unsigned char>(++round_ % 2 + 1), 0, 0, 0};
        sqlite3_bind_blob(set_, 1, value, sizeof value, SQLITE_STATIC);
        const bool set =
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_step(set_) == SQLITE_DONE;
        sqlite3_reset(set_);
        if (sqlite3_exec(db_, set ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) !=
                SQLITE_OK ||
            !set)
            return false;
        if (!publish) return true;
        // As the store publishes: under its write lock again, the copy in place.
        const bool published =
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            swsetting::registry::publishCopy(db_, path_) == ERROR_SUCCESS;
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && published;
    }

private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *set_ = nullptr;
    unsigned round_ = 0;
    bool ok_ = false;
};

void commitWithCopy(benchmark::State &state, bool publish) {
    CommitConnection connection;
    if (!connection.ok()) state.SkipWithError("no store");
    for (auto _ : state)
        if (!connection.commit(publish)) state.SkipWithError("commit failed");
}
void commitPlain(benchmark::State &state) {
    commitWithCopy(state, false);
}
void commitPublished(benchmark::State &state) {
    commitWithCopy(state, true);
}
SWSETTING_BENCHMARK(commitPlain);
SWSETTING_BENCHMARK(commitPublished);

SWSETTING_BENCHMARK(readDaemons);
SWSETTING_BENCHMARK(readFloor);
SWSETTING_BENCHMARK(readEmail);

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    const std::string store = folder.file("registry.db");
    setenv("SWSETTING_REGISTRY", store.c_str(), 1);
    EmailSetting email = swsetting::bench::sampleEmailSetting();
    if (!fillStore(24) || writeEmailSetting(&email) != SWSETTING_OK) return 1;
    if (argc == 3 && std::strcmp(argv[1], "--reads") == 0) {
        for (int i = std::atoi(argv[2]); i > 0; --i)
            if (!readOnce()) return 1;
        return 0;
    }
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readDaemons", "readFloor", 1.5, "readSwmgt"},
         {"readDaemons", "readEmail", 10, "readSwmgt / readEmailSetting"},
         {"commitPublished", "commitPlain", 10, "commit + published copy"}},
        {{"readByDaemons", "daemons"}},
        {{"readSwmgt",
          [] {
              SwmgtSetting s{};
              readSwmgt(nullptr, &s);
          },
          [] { readFloorOnce(); }}},
        {{"readByDaemons", "0", 80000, "readSwmgt of no daemon"}});
}
