// A write whose document is byte for byte the file it would replace leaves
// that file in place (no temporary file, no rename, no write; one flush of
// the file), on the atomic and the in-place save path alike; any record
// that changes the file's bytes replaces it, and so does a file damaged,
// replaced or changed by hand between the library's read and its save.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "reliability_fixture.h"
#include "save_faults.h"

#if defined(_WIN32)
#include <windows.h>

#include "os/windows_calls.h"
#else
#include <fcntl.h>
#include <sys/stat.h>

#include "os/posix_calls.h"
#endif

namespace swsetting::reliability {
namespace {

// What the seam asked of the system while a Counted lives, and an action
// run once at the first open the library makes after it first read a file
// (for a writer that reads nothing first: at its first open): the moment
// between a writer's load and its save.
struct Counts {
    int writes = 0, flushes = 0, dataFlushes = 0, renames = 0;
    bool readSomething = false;
    std::function<void()> betweenLoadAndSave;
};
Counts counts;

void atOpen() {
    if (!counts.betweenLoadAndSave || !counts.readSomething) return;
    const std::function<void()> action = std::move(counts.betweenLoadAndSave);
    counts.betweenLoadAndSave = nullptr;
    action();
}

#if defined(_WIN32)
// The counting calls, declared as the system declares them (stdcall on x86).
const fs::windows::SystemCalls &realCalls() {
    return fs::windows::originalSystemCalls();
}
HANDLE WINAPI countedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE model) {
    atOpen();
    return realCalls().CreateFileW(path, access, share, sa, disposition, flags, model);
}
BOOL WINAPI countedReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    counts.readSomething = true;
    return realCalls().ReadFile(file, data, size, got, at);
}
BOOL WINAPI countedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED at) {
    ++counts.writes;
    return realCalls().WriteFile(file, data, size, written, at);
}
BOOL WINAPI countedFlushFileBuffers(HANDLE file) {
    ++counts.dataFlushes;
    return realCalls().FlushFileBuffers(file);
}
BOOL WINAPI countedMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    ++counts.renames;
    return realCalls().MoveFileExW(from, to, flags);
}
BOOL WINAPI countedSetFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                      LPVOID information, DWORD size) {
    if (kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) ++counts.renames;
    return realCalls().SetFileInformationByHandle(file, kind, information, size);
}
BOOL WINAPI flushNothing(HANDLE) {
    return TRUE;
}
#endif

class Counted {
public:
#if defined(_WIN32)
    explicit Counted(bool loadsFirst = false) {
        counts = Counts{};
        counts.readSomething = !loadsFirst;
        auto &calls = fs::windows::systemCalls();
        calls.CreateFileW = countedCreateFile;
        calls.ReadFile = countedReadFile;
        calls.WriteFile = countedWriteFile;
        calls.FlushFileBuffers = countedFlushFileBuffers;
        calls.MoveFileExW = countedMoveFile;
        calls.SetFileInformationByHandle = countedSetFileInformation;
    }
    ~Counted() {
        fs::windows::systemCalls() = real();
    }
    static const fs::windows::SystemCalls &real() {
        return realCalls();
    }
#else
    explicit Counted(bool loadsFirst = false) {
        counts = Counts{};
        counts.readSomething = !loadsFirst;
        auto &calls = fs::posix::systemCalls();
        calls.openat = [](int folder, const char *path, int flags, mode_t mode) {
            atOpen();
            return real().openat(folder, path, flags, mode);
        };
        calls.openWithoutLinks = [](int folder, const char *path, int flags) {
            atOpen();
            return real().openWithoutLinks(folder, path, flags);
        };
        calls.read = [](int fd, void *data, size_t size) {
            counts.readSomething = true;
            return real().read(fd, data, size);
        };
        calls.write = [](int fd, const void *data, size_t size) {
            ++counts.writes;
            return real().write(fd, data, size);
        };
        calls.fsync = [](int fd) {
            ++counts.flushes;
            return real().fsync(fd);
        };
        calls.fdatasync = [](int fd) {
            ++counts.dataFlushes;
            return real().fdatasync(fd);
        };
        calls.renameat = [](int fromFolder, const char *from, int toFolder, const char *to) {
            ++counts.renames;
            return real().renameat(fromFolder, from, toFolder, to);
        };
    }
    ~Counted() {
        fs::posix::systemCalls() = real();
    }
    static const fs::posix::SystemCalls &real() {
        return fs::posix::originalSystemCalls();
    }
#endif
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;
};

// Flushes that do nothing, for tests that make thousands of saves.
class FlushesSkipped {
public:
#if defined(_WIN32)
    FlushesSkipped() {
        fs::windows::systemCalls().FlushFileBuffers = flushNothing;
    }
    ~FlushesSkipped() {
        fs::windows::systemCalls() = fs::windows::originalSystemCalls();
    }
#else
    FlushesSkipped() {
        fs::posix::systemCalls().fsync = [](int) { return 0; };
        fs::posix::systemCalls().fdatasync = [](int) { return 0; };
    }
    ~FlushesSkipped() {
        fs::posix::systemCalls() = fs::posix::originalSystemCalls();
    }
#endif
    FlushesSkipped(const FlushesSkipped &) = delete;
    FlushesSkipped &operator=(const FlushesSkipped &) = delete;
};

// Gives the file a time of its last write long before the test, and
// returns that time as the file system keeps it.
std::filesystem::file_time_type makeOld(const std::string &path) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    return std::filesystem::last_write_time(path);
}

// Whether the family's writer loads its file before saving it.
bool loadsFirst(const Family &family) {
    return family.prepare != nullptr;
}

using UnchangedWriteTest = ReliabilityTest;

TEST_P(UnchangedWriteTest, LeavesTheFileWithOneFlushAndNothingWritten) {
    startWithFirstRecord();
    const std::string before = *test::readFile(path());
    const std::uint64_t identity = test::fileIdentity(path());
    const auto old = makeOld(path());
    {
        const Counted counted;
        ASSERT_EQ(family().write(0), 0);
        EXPECT_EQ(counts.writes, 0);
        EXPECT_EQ(counts.renames, 0);
        EXPECT_EQ(counts.flushes, 0);  // neither a temporary file nor the folder
        EXPECT_EQ(counts.dataFlushes, 1);
    }
    EXPECT_EQ(test::fileIdentity(path()), identity);
    EXPECT_EQ(std::filesystem::last_write_time(path()), old);
    EXPECT_EQ(*test::readFile(path()), before);
    // The other record replaces it.
    ASSERT_EQ(family().write(1), 0);
    EXPECT_NE(test::fileIdentity(path()), identity);
    EXPECT_EQ(family().heldVariant(path()), 1);
}

TEST_P(UnchangedWriteTest, LeavesTheFileWhereItWouldBeWrittenInPlace) {
    startWithFirstRecord();
    const std::string before = *test::readFile(path());
    const auto old = makeOld(path());
    test::SaveFaults faults;
    faults.refuseNewFiles(true);
    ASSERT_EQ(family().write(0), 0);
    EXPECT_EQ(std::filesystem::last_write_time(path()), old);
    EXPECT_EQ(*test::readFile(path()), before);
    // The other record is written over it.
    ASSERT_EQ(family().write(1), 0);
    EXPECT_NE(std::filesystem::last_write_time(path()), old);
    EXPECT_EQ(family().heldVariant(path()), 1);
}

TEST_P(UnchangedWriteTest, AFileChangedBetweenTheReadAndTheSaveIsReplaced) {
    startWithFirstRecord();
    const std::string first = *test::readFile(path());
    ASSERT_EQ(family().write(1), 0);
    const std::string second = *test::readFile(path());
    ASSERT_EQ(family().write(0), 0);
    ASSERT_EQ(*test::readFile(path()), first);

    std::string byHand = first;
    byHand[byHand.find('>') + 1] ^= 0x01;  // same size, same file, one byte
    struct Change {
        const char *what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"cut short, in place",
         [&] {
             std::filesystem::resize_file(path(), first.size() / 2);
             makeOld(path());
         }},
        {"replaced by another writer's file", [&] { test::writeFile(path(), second); }},
        {"changed by hand, one byte, in place",
         [&] {
             std::FILE *file = std::fopen(path().c_str(), "r+b");
             ASSERT_NE(file, nullptr);
             std::fwrite(byHand.data(), 1, byHand.size(), file);
             std::fclose(file);
             makeOld(path());
         }},
    };
#if defined(_WIN32)
    // The user database is held without sharing from its load to its save:
    // nothing else can change it between them.
    if (std::strcmp(family().fileName, "userdb.xml") == 0) GTEST_SKIP();
#endif
    for (const Change &change : changes) {
        {
            const Counted counted(loadsFirst(family()));
            counts.betweenLoadAndSave = change.apply;
            ASSERT_EQ(family().write(0), 0) << change.what;
            EXPECT_FALSE(counts.betweenLoadAndSave) << change.what << ": never made";
        }
        EXPECT_EQ(*test::readFile(path()), first) << change.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, UnchangedWriteTest, ::testing::ValuesIn(families()), familyName);

// Every byte of every family's record changed in turn (a table of every
// field, whatever the record): the write onto the file that holds the
// record before the change replaces that file exactly when its bytes
// change, and where it keeps the file, the same write over a file it must
// replace (the same bytes and a line more) makes those very bytes.
struct RecordWriter {
    const char *family;
    std::int32_t (*write)(std::string &record);
};
const RecordWriter kRecordWriters[] = {
    {"email",
     [](std::string &r) { return writeEmailSetting(reinterpret_cast<EmailSetting *>(r.data())); }},
    {"schedules",
     [](std::string &r) {
         return writeBGASchdSetting(reinterpret_cast<const BGASchdSetting *>(r.data()));
     }},
    {"evtlog",
     [](std::string &r) {
         return writeEvtlogSetting(reinterpret_cast<const EvtlogSetting *>(r.data()));
     }},
    {"users",
     [](std::string &r) { return writeUserdb(reinterpret_cast<const Userdb *>(r.data())); }},
};

// Which bytes of a record change the document is decided above the file
// seam, the same on both systems: Linux tries every byte. Under Wine, where
// a save costs some fifty times more, every 13th byte (a prime, so that it
// falls at every offset within the fields in turn) shows the Windows seam's
// side within a fixed budget.
#if defined(_WIN32)
constexpr std::size_t kByteStride = 13;
#else
constexpr std::size_t kByteStride = 1;
#endif

TEST_P(UnchangedWriteTest, EveryChangedFieldReplacesTheFile) {
    const RecordWriter *writer = nullptr;
    for (const RecordWriter &w : kRecordWriters)
        if (std::strcmp(w.family, family().name) == 0) writer = &w;
    ASSERT_NE(writer, nullptr);
    startWithFirstRecord();
    ASSERT_EQ(family().write(1), 0);
    std::string record;
    ASSERT_EQ(family().read(record), 0);
    ASSERT_EQ(writer->write(record), 0);
    const std::string base = *test::readFile(path());

    const FlushesSkipped fast;
    int replaced = 0;
    for (std::size_t at = 0; at < record.size(); at += kByteStride) {
        std::string changed = record;
        changed[at] ^= 0x01;
        std::string copy = changed;  // the e-mail writer sets the version it wrote
        test::writeFile(path(), base);
        const std::uint64_t identity = test::fileIdentity(path());
        const std::int32_t status = writer->write(copy);  // a record the writer refuses too
        const std::string written = *test::readFile(path());
        ASSERT_EQ(test::fileIdentity(path()) != identity, written != base)
            << family().name << ": byte " << at << " of the record";
        if (written == base) {
            test::writeFile(path(), base + "\n");
            copy = changed;
            ASSERT_EQ(writer->write(copy), status) << "byte " << at;
            ASSERT_EQ(*test::readFile(path()), status == 0 ? base : base + "\n")
                << family().name << ": byte " << at << " of the record changes the file";
        }
        replaced += written != base ? 1 : 0;
    }
    EXPECT_GT(replaced, 0);
    RecordProperty("bytes_that_change_the_file", replaced);
}

}  // namespace
}  // namespace swsetting::reliability
