#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "registry_database.h"
#include "registry_fault.h"

namespace swsetting::test {

namespace {

constexpr uid_t kNobody = 65534;

std::string storePath() {
    const char *path = std::getenv("SWSETTING_REGISTRY");
    return path ? path : REGISTRY_DEFAULT_DATABASE;
}

}  // namespace

// The store splits names at backslashes when it opens a key; a name with
// one, written into the database directly, enumerates but never opens.
void addUnopenableSubkey(HKEY parent, const char *stem) {
    const std::string placeholder = std::string(stem) + "-unopenable";
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, placeholder.c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegCloseKey(key);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        registry::addNameCollation(db);
        sqlite3_stmt *rename = nullptr;
        const std::string name = std::string(stem) + "\\z";
        if (sqlite3_prepare_v2(db, "UPDATE keys SET name = ?1 WHERE name = ?2", -1, &rename,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(rename, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(rename, 2, placeholder.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(rename);
        }
        sqlite3_finalize(rename);
    }
    sqlite3_close(db);
}

// Written into the database directly, as a damaged or hostile store holds it.
bool addDamagedValue(const char *key, DamagedValue damage) {
    sqlite3 *db = nullptr;
    bool added = false;
    if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        registry::addNameCollation(db);
        const std::string data =
            damage == DamagedValue::OverCap
                ? "zeroblob(" + std::to_string(REGISTRY_MAX_VALUE_SIZE + 1) + ")"
                : std::string("42");
        const std::string sql =
            "INSERT INTO vals(key, name, type, data) SELECT id, 'Damaged', 4, " + data +
            " FROM keys WHERE name = ?1";
        sqlite3_stmt *insert = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(insert, 1, key, -1, SQLITE_TRANSIENT);
            added = sqlite3_step(insert) == SQLITE_DONE && sqlite3_changes(db) == 1;
        }
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    return added;
}

// Root writes any file: the call then runs in a child as the user nobody
// and hands its result back through a pipe.
// Anyone else loses write permission on the store's file for the call.
std::optional<std::int32_t> withoutWriteAccess(const std::function<std::int32_t()> &call) {
    const std::string path = storePath();
    if (::geteuid() != 0) {
        struct stat before {};
        if (::stat(path.c_str(), &before) != 0) return std::nullopt;
        ::chmod(path.c_str(), 0444);
        const std::int32_t result = call();
        ::chmod(path.c_str(), before.st_mode & 07777);
        return result;
    }
    // A store is its owner's alone: let others read it for the call, as an
    // administrator would grant.
    std::vector<std::pair<std::string, mode_t>> granted;
    for (const std::string &file : {path, path + "-wal", path + "-shm"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        granted.emplace_back(file, st.st_mode & 07777);
        ::chmod(file.c_str(), (st.st_mode & 07777) | 0044);
    }
    struct Restore {
        std::vector<std::pair<std::string, mode_t>> &files;
        ~Restore() {
            for (const auto &[file, mode] : files) ::chmod(file.c_str(), mode);
        }
    } restore{granted};
    int result[2];
    if (::pipe(result) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
        const std::int32_t status = call();
        ::_exit(::write(result[1], &status, sizeof status) == sizeof status ? 0 : 1);
    }
    ::close(result[1]);
    std::int32_t status = 0;
    const bool read = child > 0 && ::read(result[0], &status, sizeof status) == sizeof status;
    ::close(result[0]);
    int exit = 0;
    if (child > 0) ::waitpid(child, &exit, 0);
    if (!read) return std::nullopt;
    return status;
}

}  // namespace swsetting::test
