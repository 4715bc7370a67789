// What a crash during a save in place can leave, on both systems. The
// save's writes, cuts and flushes are recorded through the file seam's
// system-call table; then
// every state a crash could leave is rebuilt (what the flushes before it
// made durable, plus any part of the writes since: none, all, a leading or
// trailing run of their sectors, or one sector alone, with or without the
// cut) and read by the family's reader, and by the writer that loads the
// file first. Each must give the old record, the new one, or report the
// file as damaged (the e-mail reader: moved aside), never a part of a
// record with status 0.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "reliability_fixture.h"
#include "save_faults.h"

#if defined(_WIN32)
#include <windows.h>

#include <map>
#include <optional>

#include "os/windows_calls.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix_calls.h"
#endif

namespace swsetting::reliability {
namespace {

struct Operation {
    enum Kind { Write, Cut, Flush } kind;
    std::size_t offset = 0;  // Write: where; Cut: the new length
    std::string bytes;       // Write
};

// What a recorder saw of a save.
struct Recording {
    std::vector<Operation> operations;
    bool unpositioned = false;  // a write at the file's own position was made on it
};

#if defined(_WIN32)

namespace windows = swsetting::fs::windows;

// Which file a handle is open on: its volume and index.
std::optional<std::uint64_t> identityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!windows::originalSystemCalls().GetFileInformationByHandle(file, &information))
        return std::nullopt;
    return std::uint64_t{information.dwVolumeSerialNumber} << 40 ^
           std::uint64_t{information.nFileIndexHigh} << 32 ^ information.nFileIndexLow;
}

// Records the writes, ends of file set and flushes made on one file (by its
// identity) on top of whatever the table held, for as long as it lives.
class SaveRecorder : public Recording {
public:
    explicit SaveRecorder(const std::string &path) : previous_(windows::systemCalls()) {
        const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            identity_ = identityOf(file);
            CloseHandle(file);
        }
        active_ = this;
        windows::SystemCalls &calls = windows::systemCalls();
        calls.WriteFile = recordWrite;
        calls.SetEndOfFile = recordCut;
        calls.FlushFileBuffers = recordFlush;
    }
    ~SaveRecorder() {
        windows::systemCalls() = previous_;
        active_ = nullptr;
    }
    SaveRecorder(const SaveRecorder &) = delete;
    SaveRecorder &operator=(const SaveRecorder &) = delete;

private:
    // The table's calls, as the system declares them (stdcall on x86).
    static BOOL WINAPI recordWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                   LPOVERLAPPED at) {
        DWORD count = 0;
        const BOOL ok = active_->previous_.WriteFile(file, data, size, &count, at);
        if (written != nullptr) *written = count;
        if (ok && count > 0 && active_->mine(file)) {
            std::size_t &position = active_->positions_[file];
            if (at != nullptr)
                position =
                    static_cast<std::size_t>(std::uint64_t{at->OffsetHigh} << 32 | at->Offset);
            else
                active_->unpositioned = true;
            active_->operations.push_back(
                {Operation::Write, position, std::string(static_cast<const char *>(data), count)});
            position += count;
        }
        return ok;
    }
    static BOOL WINAPI recordCut(HANDLE file) {
        const BOOL ok = active_->previous_.SetEndOfFile(file);
        if (ok && active_->mine(file))
            active_->operations.push_back({Operation::Cut, active_->positions_[file], {}});
        return ok;
    }
    static BOOL WINAPI recordFlush(HANDLE file) {
        const BOOL ok = active_->previous_.FlushFileBuffers(file);
        if (ok && active_->mine(file)) active_->operations.push_back({Operation::Flush, 0, {}});
        return ok;
    }

    bool mine(HANDLE file) const { return identity_ && identityOf(file) == identity_; }

    static inline SaveRecorder *active_ = nullptr;
    windows::SystemCalls previous_;
    std::optional<std::uint64_t> identity_;
    std::map<HANDLE, std::size_t> positions_;  // where each handle's file pointer stands
};

#else

namespace posix = swsetting::fs::posix;

// Records the writes, cuts and flushes made on one file (by its inode) on
// top of whatever the table held, for as long as it lives.
class SaveRecorder : public Recording {
public:
    explicit SaveRecorder(const std::string &path) : previous_(posix::systemCalls()) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) inode_ = st.st_ino;
        active_ = this;
        posix::SystemCalls &calls = posix::systemCalls();
        calls.pwrite = [](int fd, const void *data, size_t size, off_t offset) -> ssize_t {
            const ssize_t written = active_->previous_.pwrite(fd, data, size, offset);
            if (written > 0 && active_->mine(fd))
                active_->operations.push_back({Operation::Write, static_cast<std::size_t>(offset),
                                               std::string(static_cast<const char *>(data),
                                                           static_cast<std::size_t>(written))});
            return written;
        };
        calls.write = [](int fd, const void *data, size_t size) -> ssize_t {
            if (active_->mine(fd)) active_->unpositioned = true;
            return active_->previous_.write(fd, data, size);
        };
        calls.ftruncate = [](int fd, off_t length) {
            const int result = active_->previous_.ftruncate(fd, length);
            if (result == 0 && active_->mine(fd))
                active_->operations.push_back(
                    {Operation::Cut, static_cast<std::size_t>(length), {}});
            return result;
        };
        calls.fsync = [](int fd) {
            const int result = active_->previous_.fsync(fd);
            if (result == 0 && active_->mine(fd))
                active_->operations.push_back({Operation::Flush, 0, {}});
            return result;
        };
    }
    ~SaveRecorder() {
        posix::systemCalls() = previous_;
        active_ = nullptr;
    }
    SaveRecorder(const SaveRecorder &) = delete;
    SaveRecorder &operator=(const SaveRecorder &) = delete;

private:
    bool mine(int fd) const {
        struct stat st;
        return posix::originalSystemCalls().fstat(fd, &st) == 0 && st.st_ino == inode_;
    }

    static inline SaveRecorder *active_ = nullptr;
    posix::SystemCalls previous_;
    ino_t inode_ = 0;
};

#endif

constexpr std::size_t kSector = 512;

void apply(std::string &file, const Operation &operation) {
    if (operation.kind == Operation::Cut) {
        file.resize(operation.offset, '\0');
    } else if (operation.kind == Operation::Write) {
        const std::size_t end = operation.offset + operation.bytes.size();
        if (file.size() < end) file.resize(end, '\0');
        file.replace(operation.offset, operation.bytes.size(), operation.bytes);
    }
}

// The ways one operation may have reached the disk at a crash: as a list
// of the parts that did (a write's sectors as writes of their own).
std::vector<std::vector<Operation>> reachedParts(const Operation &operation) {
    std::vector<std::vector<Operation>> ways{{}, {operation}};
    if (operation.kind != Operation::Write || operation.bytes.size() <= kSector) return ways;
    std::vector<Operation> sectors;
    for (std::size_t at = 0; at < operation.bytes.size(); at += kSector)
        sectors.push_back(
            {Operation::Write, operation.offset + at, operation.bytes.substr(at, kSector)});
    const std::size_t n = sectors.size();
    for (std::size_t k = 1; k < n; ++k) {
        ways.emplace_back(sectors.begin(), sectors.begin() + static_cast<std::ptrdiff_t>(k));
        ways.emplace_back(sectors.end() - static_cast<std::ptrdiff_t>(k), sectors.end());
    }
    if (n > 2)
        for (const Operation &sector : sectors) ways.push_back({sector});
    return ways;
}

// Every file a crash during the recorded save could leave, starting from
// `old`.
std::set<std::string> crashStates(const std::string &old, const std::vector<Operation> &recorded) {
    std::set<std::string> states{old};
    std::string durable = old;
    for (auto begin = recorded.begin(); begin != recorded.end();) {
        const auto end = std::find_if(begin, recorded.end(), [](const Operation &operation) {
            return operation.kind == Operation::Flush;
        });
        // Every combination of the ways each operation since the last flush
        // may have reached the disk, in the order they were made.
        std::vector<std::string> partial{durable};
        for (auto operation = begin; operation != end; ++operation) {
            std::vector<std::string> next;
            for (const std::string &state : partial)
                for (const std::vector<Operation> &way : reachedParts(*operation)) {
                    std::string file = state;
                    for (const Operation &part : way) apply(file, part);
                    next.push_back(std::move(file));
                }
            partial = std::move(next);
        }
        states.insert(partial.begin(), partial.end());
        for (auto operation = begin; operation != end; ++operation) apply(durable, *operation);
        begin = end == recorded.end() ? end : end + 1;
    }
    states.insert(durable);
    return states;
}

class InPlaceCrashTest : public ReliabilityTest {
protected:
    // The save in place of record `variant` over the file as it is, recorded.
    std::vector<Operation> recordSaveInPlace(int variant) {
        test::SaveFaults faults;
        faults.refuseNewFiles(true);
        SaveRecorder recorder(path());
        EXPECT_EQ(family().write(variant), 0);
        EXPECT_FALSE(recorder.unpositioned);
        return recorder.operations;
    }

    // What the family's reader, and its writer that loads first, make of
    // the file holding `state`; empty when that is the old record, the new
    // one, or a report of a damaged file.
    std::string verdict(const std::string &state, const std::string (&records)[2]) {
        const std::string aside = path() + ".old";
        std::filesystem::remove(aside);
        test::writeFile(path(), state);
        std::string record;
        const std::int32_t status = family().read(record);
        std::ostringstream out;
        const bool movedAside = test::readFile(aside) == state;
        if (status == 0 && record != records[0] && record != records[1] && !movedAside)
            out << "read status 0 with neither record";
        if (status != 0 && record != std::string(record.size(), '\0'))
            out << "read status " << status << " with the record changed";
        if (status != 0 && family().prepare != nullptr) {
            // The writers that load the file first refuse it and leave it.
            test::writeFile(path(), state);
            const std::int32_t written = family().write(0);
            if (written != SWSETTING_E_PARSE || test::readFile(path()) != state)
                out << "the writer gave " << written << " or changed the file";
        }
        std::filesystem::remove(aside);
        if (out.tellp() > 0)
            out << " (" << state.size() << " bytes, first byte " << int(state[0]) << ")";
        return out.str();
    }
};

TEST_P(InPlaceCrashTest, EveryCrashStateIsTheOldRecordTheNewOneOrReportedDamaged) {
    startWithFirstRecord();
    // Both ways: to the longer record and back to the shorter one.
    for (const int variant : {1, 0}) {
        const int old = 1 - variant;
        const std::string before = *test::readFile(path());
        std::string records[2];
        ASSERT_EQ(family().read(records[old]), 0);
        const std::vector<Operation> recorded = recordSaveInPlace(variant);
        const std::string after = *test::readFile(path());
        ASSERT_EQ(family().read(records[variant]), 0);
        ASSERT_NE(records[0], records[1]);

        const std::set<std::string> states = crashStates(before, recorded);
        ASSERT_TRUE(states.count(after)) << "the recording does not lead to the saved file";
        int faults = 0;
        for (const std::string &state : states) {
            const std::string fault = verdict(state, records);
            if (!fault.empty() && ++faults <= 5) ADD_FAILURE() << fault;
        }
        EXPECT_EQ(faults, 0) << "of " << states.size() << " crash states, saving record "
                             << variant;
        test::writeFile(path(), after);
    }
}

// A save in place whose Nth write, cut or flush fails says so, and leaves
// a file that reads as the old record, the new one, or damaged.
TEST_P(InPlaceCrashTest, AFailedSaveInPlaceLeavesTheOldRecordTheNewOneOrADamagedFile) {
    startWithFirstRecord();
    std::string records[2];
    ASSERT_EQ(family().read(records[0]), 0);
    const std::string before = *test::readFile(path());
    ASSERT_EQ(family().write(1), 0);
    ASSERT_EQ(family().read(records[1]), 0);
    int n = 1;
    for (;; ++n) {
        test::writeFile(path(), before);
        std::int32_t status = 0;
        bool failed = false;
        {
            test::SaveFaults faults;
            faults.refuseNewFiles(true);
            faults.failAt(n);
            status = family().write(1);
            failed = faults.operations() >= n;
        }
        if (!failed) break;  // every operation of the save has been failed once
        EXPECT_NE(status, 0) << "operation " << n;
        const std::string fault = verdict(*test::readFile(path()), records);
        EXPECT_EQ(fault, "") << "operation " << n;
    }
    EXPECT_GT(n, 7) << "the save in place makes four writes, a cut and three flushes";
}

// A document cut anywhere is reported damaged by the readers that parse
// strictly. The user database's load recovers what it can of a cut document
// (its Part says so): there the leading NUL of a save in place covers a
// crash, and an atomic save never leaves a cut file.
TEST_P(InPlaceCrashTest, ADocumentCutAnywhereIsReportedDamaged) {
    if (std::string(family().name) == "users")
        GTEST_SKIP() << "the user database loads a cut document as far as it goes, by design";
    startWithFirstRecord();
    std::string records[2];
    ASSERT_EQ(family().read(records[0]), 0);
    ASSERT_EQ(family().write(1), 0);
    ASSERT_EQ(family().read(records[1]), 0);
    const std::string whole = *test::readFile(path());
    int faults = 0;
    for (std::size_t length = 0; length + 1 < whole.size(); length += 7) {
        const std::string fault = verdict(whole.substr(0, length), records);
        if (!fault.empty() && ++faults <= 5) ADD_FAILURE() << fault;
    }
    EXPECT_EQ(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, InPlaceCrashTest, ::testing::ValuesIn(families()), familyName);

}  // namespace
}  // namespace swsetting::reliability
