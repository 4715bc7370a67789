// The registry store's own behaviours, beside what the registry calls
// promise on every system: names and orders as Windows keeps them, the
// 32-bit view, reads that create nothing, sizes reported as Windows
// reports them, access, concurrent writers, and files that are not stores.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <swsetting/swsetting.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "counting_vfs.h"
#include "os/registry_key.h"
#include "registry_database.h"
#include "registry_fault.h"
#include "test_support.h"

namespace swsetting {
namespace {

// Combined with the access rights of most calls below. A key created in this view has to be opened
// and deleted with the same flag, since the other view is a separate tree.
constexpr REGSAM kView32 = KEY_WOW64_32KEY;

// Gives each test a scratch folder and points SWSETTING_REGISTRY at a registry.db in it. The
// fixture does not create that file; the first key created does, which lets a test look at the
// state before any store exists.
class RegistryStoreTest : public ::testing::Test {
protected:
    // A key of the 32-bit view, created with every missing key above it.
    static RegistryKey create(HKEY parent, const char *path, REGSAM view = kView32) {
        // The handle from the creating call is closed again, and the key is opened a second time
        // so that the returned RegistryKey owns its own handle. A caller that drops the result
        // closes the key but leaves it in the store.
        HKEY key = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // After a failure the result may hold no key, which callers that care check for.
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        RegistryKey opened;
        EXPECT_EQ(opened.open(parent, path, KEY_ALL_ACCESS | view), ERROR_SUCCESS);
        return opened;
    }
    // Returns the status instead of checking it, so that tests can expect a refusal as well as a
    // success.
    static LONG set(HKEY key, const char *name, DWORD value) {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                              sizeof value);
    }
    // Counts up from index 0 until a call does not succeed, so an empty list can mean no values or
    // a failed call. A test that needs to know which asks for the status itself. A name that does
    // not fit the buffer ends the list early too.
    static std::vector<std::string> values(HKEY key) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            char name[64];
            // The size is read and then overwritten with the name's length, so it has to be set
            // again for each index.
            DWORD length = sizeof name;
            if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return names;
            names.emplace_back(name, length);
        }
    }
    // The same loop for subkeys, with the same limits: whatever status ends the enumeration is not
    // passed on.
    static std::vector<std::string> subkeys(HKEY key) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            char name[64];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return names;
            names.emplace_back(name, length);
        }
    }

    // The order of these members matters: the path is built from the folder and the environment
    // variable from the path. They are destroyed in reverse, so the folder outlives the setting
    // that points into it.
    test::ScratchFolder folder_;
    const std::string path_ = folder_.file("registry.db");
    test::ScopedEnvironment store_{"SWSETTING_REGISTRY", path_};
};

TEST_F(RegistryStoreTest, NamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    RegistryKey key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor");
    EXPECT_EQ(set(key.get(), "Value", 1), ERROR_SUCCESS);
    // Names the same value as the line before, so it must replace the data without adding an entry
    // or changing the spelling that the list shows below.
    EXPECT_EQ(set(key.get(), "VALUE", 2), ERROR_SUCCESS);
    RegistryKey same;
    EXPECT_EQ(same.open(HKEY_LOCAL_MACHINE, "software\\VENDOR", KEY_READ | kView32), ERROR_SUCCESS);
    EXPECT_EQ(values(same.get()), std::vector<std::string>{"Value"});
    EXPECT_EQ(RegDeleteValueA(key.get(), "vAlUe"), ERROR_SUCCESS);
    // Not found the second time: the two spellings were one value, and the first deletion removed
    // it.
    EXPECT_EQ(RegDeleteValueA(key.get(), "value"), ERROR_FILE_NOT_FOUND);
}

// Values in creation order, an overwritten one in its old place; subkeys
// compared as upper case, as Windows sorts them ("_" after the letters).
TEST_F(RegistryStoreTest, ValuesKeepCreationOrderAndSubkeysNameOrder) {
    RegistryKey key = create(HKEY_LOCAL_MACHINE, "Order");
    for (const char *name : {"c", "a", "b"}) EXPECT_EQ(set(key.get(), name, 1), ERROR_SUCCESS);
    // Overwriting must not move "a" to the end. The expected order c, a, b also rules out a store
    // that sorts its values by name.
    EXPECT_EQ(set(key.get(), "a", 2), ERROR_SUCCESS);
    EXPECT_EQ(values(key.get()), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(RegDeleteValueA(key.get(), "c"), ERROR_SUCCESS);
    // A deleted value that is set again counts as new, so "c" now comes last.
    EXPECT_EQ(set(key.get(), "c", 3), ERROR_SUCCESS);
    EXPECT_EQ(values(key.get()), (std::vector<std::string>{"a", "b", "c"}));

    // Compared as upper case these are _X, B, A1 and A. The underscore is 0x5f, after Z at 0x5a,
    // so "_x" comes last; compared as lower case it would come before a, which is 0x61.
    for (const char *name : {"_x", "b", "a1", "A"}) create(key.get(), name);
    EXPECT_EQ(subkeys(key.get()), (std::vector<std::string>{"A", "a1", "b", "_x"}));
}

TEST_F(RegistryStoreTest, The32BitViewIsATreeOfItsOwn) {
    RegistryKey view32 = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Both");
    RegistryKey view64 = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Both", KEY_WOW64_64KEY);
    // Written through one view only. The same path opened through the other view must stay empty,
    // which shows that the two handles reach different keys.
    EXPECT_EQ(set(view32.get(), "Bits", 32), ERROR_SUCCESS);
    EXPECT_EQ(values(view32.get()), std::vector<std::string>{"Bits"});
    EXPECT_TRUE(values(view64.get()).empty());
    // Without a view flag the 64-bit view is meant.
    RegistryKey plain;
    ASSERT_EQ(plain.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Both", KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(values(plain.get()).empty());
}

TEST_F(RegistryStoreTest, AReadNeverCreatesTheDatabaseOrAKey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ | kView32, &key),
              ERROR_FILE_NOT_FOUND);
    // Even full access does not turn an open into a creation: the status is that of a missing key,
    // and the database file is still absent afterwards.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | kView32, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path_));

    {
        // The block closes this handle before the store's files are removed and replaced, so that
        // no open connection still refers to the old ones.
        RegistryKey software = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
        // Two levels are missing. The empty list below shows that the failed open did not leave
        // the first of them behind.
        EXPECT_EQ(
            RegOpenKeyExA(software.get(), "Missing\\Deeper", 0, KEY_ALL_ACCESS | kView32, &key),
            ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(subkeys(software.get()).empty());
    }
    // An empty file is an empty store: nothing to read, made one on creation.
    std::filesystem::remove(path_ + "-wal");
    // The log and its index belong to the store being replaced; left in place they would be taken
    // together with the new, empty database file.
    std::filesystem::remove(path_ + "-shm");
    test::writeFile(path_, "");
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ | kView32, &key),
              ERROR_FILE_NOT_FOUND);
    // The check is inside create(), which reports a failure if the empty file cannot be made into
    // a store.
    create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Again");
}

// A new store, and its write-ahead log, are their owner's alone whatever
// the umask.
TEST_F(RegistryStoreTest, ANewStoreIsTheOwnersAlone) {
    // A umask of 0 removes no permission bits, so the 0600 found below can come only from the
    // store's own choice. The umask belongs to the whole process and is put back before the
    // assertions, which could leave the test early.
    const mode_t old = ::umask(0);
    create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Owner");
    ::umask(old);
    for (const std::string &file : {path_, path_ + "-wal"}) {
        struct stat st;
        // The handles are closed by now, so this also requires the log file to remain after the
        // last of them is gone.
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// Sizes in and out as Windows reports them, ERROR_MORE_DATA for a buffer
// too small, with the data's size reported.
TEST_F(RegistryStoreTest, EnumerationReportsSizesAsWindowsDoes) {
    RegistryKey key = create(HKEY_LOCAL_MACHINE, "Sizes");
    const char text[] = "twelve chars";
    ASSERT_EQ(RegSetValueExA(key.get(), "name5", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                             sizeof text),
              ERROR_SUCCESS);
    char name[16];
    BYTE data[32];
    // "name5" needs six bytes with its terminator. A size of 5 is one short, although it equals
    // the length reported on success.
    DWORD nameSize = 5, dataSize = sizeof data, type = 0;
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    nameSize = 6;
    // Now the name fits and the data does not: the text is 12 characters and a terminator, 13
    // bytes, so 12 is one too few.
    dataSize = 12;
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, sizeof text);
    // Only the name size is reset. dataSize still holds the 13 that the failed call reported, so
    // this call also shows that the reported size is exactly enough.
    nameSize = 6;
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_SUCCESS);
    // The two sizes count differently on return: the name's length leaves out the terminator (5),
    // the data's size includes it (13).
    EXPECT_EQ(nameSize, 5u);
    EXPECT_STREQ(name, "name5");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(dataSize, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char *>(data), text);
    // Without a data buffer only the size comes back.
    nameSize = sizeof name;
    // A size of 0 would be too small for a real buffer. With a null buffer the call must succeed
    // and report 13 all the same.
    dataSize = 0;
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, &dataSize),
              ERROR_SUCCESS);
    EXPECT_EQ(dataSize, sizeof text);
    nameSize = sizeof name;
    // The key has a single value, so index 1 is past the end. This status lets a caller tell the
    // end of the list from an error.
    EXPECT_EQ(RegEnumValueA(key.get(), 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    create(key.get(), "sub45");
    // Subkey names follow the rule of value names: 5 is too small for "sub45", 6 is enough, and
    // the length that comes back is 5.
    nameSize = 5;
    EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    nameSize = 6;
    EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 5u);
    EXPECT_EQ(RegEnumKeyExA(key.get(), 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryStoreTest, AHandleDoesOnlyWhatItWasOpenedFor) {
    create(HKEY_LOCAL_MACHINE, "Rights");
    RegistryKey writing, reading;
    // The right to set values does not include the right to query them, so the enumeration through
    // this handle is refused although its own write has just succeeded.
    ASSERT_EQ(writing.open(HKEY_LOCAL_MACHINE, "Rights", KEY_SET_VALUE | kView32), ERROR_SUCCESS);
    EXPECT_EQ(set(writing.get(), "v", 1), ERROR_SUCCESS);
    char name[8];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumValueA(writing.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(reading.open(HKEY_LOCAL_MACHINE, "Rights", KEY_READ | kView32), ERROR_SUCCESS);
    // Refused because of how the handle was opened: the same store accepted a write through the
    // other handle a moment before.
    EXPECT_EQ(set(reading.get(), "v", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(values(reading.get()), std::vector<std::string>{"v"});
}

// The handles opened from one key of HKEY_LOCAL_MACHINE read one snapshot:
// a write of another chain of handles shows once they write or are opened
// again; a chain that writes reads every commit at once.
TEST_F(RegistryStoreTest, TheHandlesOfOneOpenReadOneSnapshotUntilTheyWrite) {
    RegistryKey writer = create(HKEY_LOCAL_MACHINE, "Snapshot");
    ASSERT_EQ(set(writer.get(), "before", 1), ERROR_SUCCESS);
    RegistryKey reader;
    // This open starts the reader's snapshot. It has to come between the two writes, so that
    // "before" is inside it and "after" is not.
    ASSERT_EQ(reader.open(HKEY_LOCAL_MACHINE, "Snapshot", KEY_READ | kView32), ERROR_SUCCESS);
    ASSERT_EQ(set(writer.get(), "after", 2), ERROR_SUCCESS);
    EXPECT_EQ(values(reader.get()), std::vector<std::string>{"before"});
    RegistryKey same;
    // Opening with a null path gives another handle of the same key. Because it comes from reader
    // and not from HKEY_LOCAL_MACHINE, it shares reader's older snapshot, although "after" is
    // already committed.
    ASSERT_EQ(same.open(reader.get(), nullptr, KEY_READ | kView32), ERROR_SUCCESS);
    EXPECT_EQ(values(same.get()), std::vector<std::string>{"before"}) << "one snapshot";
    EXPECT_EQ(values(writer.get()), (std::vector<std::string>{"before", "after"}));
    RegistryKey fresh;
    // Opened from HKEY_LOCAL_MACHINE, so it starts a chain of its own and sees both values while
    // reader still sees one.
    ASSERT_EQ(fresh.open(HKEY_LOCAL_MACHINE, "Snapshot", KEY_READ | kView32), ERROR_SUCCESS);
    EXPECT_EQ(values(fresh.get()), (std::vector<std::string>{"before", "after"}));

    // A write through the chain: its reads see the store as it now is.
    RegistryKey setter;
    // reader itself has no right to write, so the chain writes through a further handle opened
    // from it. The next check reads through reader, to show that the effect reaches the whole
    // chain and not just the handle that wrote.
    ASSERT_EQ(setter.open(reader.get(), nullptr, KEY_SET_VALUE | kView32), ERROR_SUCCESS);
    ASSERT_EQ(set(setter.get(), "own", 3), ERROR_SUCCESS);
    EXPECT_EQ(values(reader.get()), (std::vector<std::string>{"before", "after", "own"}));
    ASSERT_EQ(set(writer.get(), "last", 4), ERROR_SUCCESS);
    // The chain has not written again since "own", yet it sees "last" from the other chain: after
    // its first write it no longer stays on a fixed snapshot.
    EXPECT_EQ(values(same.get()), (std::vector<std::string>{"before", "after", "own", "last"}));
}

TEST_F(RegistryStoreTest, AHandleOfADeletedKeySaysSo) {
    RegistryKey parent = create(HKEY_LOCAL_MACHINE, "Parent");
    RegistryKey child = create(parent.get(), "Child");
    EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Parent", kView32, 0), ERROR_ACCESS_DENIED)
        << "a key with subkeys stays";
    // Deletes the key while child is still open on it, and names it in another case. The calls
    // below use that handle, which now refers to nothing.
    EXPECT_EQ(RegDeleteTreeA(parent.get(), "CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(set(child.get(), "v", 1), ERROR_KEY_DELETED);
    // The list is empty because values() stops at the first failure. It does not show which status
    // that was, so the next call asks for it directly.
    EXPECT_EQ(values(child.get()), std::vector<std::string>{});
    char name[8];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(child.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // The same call was refused above because of the subkey. It succeeds now, even though handles
    // of both keys are still open.
    EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Parent", kView32, 0), ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, AStoreThatCannotBeWrittenDeniesWriteAccess) {
    // The temporary key closes at the end of this statement, so no handle with write access is
    // left when the calls below run without it.
    ASSERT_EQ(set(create(HKEY_LOCAL_MACHINE, "Locked").get(), "v", 1), ERROR_SUCCESS);
    // Others may list and enter the folder but not write to it. The refusals below then concern
    // writing and not reaching the store, and the read in the third step can succeed.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    // Each step returns its own number when it goes wrong, so the comparison with 0 below shows
    // which one failed. An empty result means that the calls could not be run at all, which is a
    // skip and not a failure.
    const auto status = test::withoutWriteAccess([] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Locked", 0, KEY_SET_VALUE | kView32, &key) !=
            ERROR_ACCESS_DENIED)
            return 1;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", 0, nullptr, 0, KEY_ALL_ACCESS | kView32,
                            nullptr, &key, nullptr) != ERROR_ACCESS_DENIED)
            return 2;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Locked", 0, KEY_READ | kView32, &key) !=
            ERROR_SUCCESS)
            return 3;
        // The store can be opened for reading here, so this handle is valid; a write through it
        // must still be refused.
        const LONG write = set(key, "v", 2);
        RegCloseKey(key);
        return write == ERROR_ACCESS_DENIED ? 0 : 4;
    });
    if (!status) GTEST_SKIP() << "cannot run a call without write access here";
    EXPECT_EQ(*status, 0);
}

// Two processes, each with two threads, write at once: every value is kept.
TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
    // The temporary handle is gone before the forks below. An SQLite connection must not be
    // carried into a child process, so each writer opens the key for itself.
    ASSERT_TRUE(create(HKEY_LOCAL_MACHINE, "Shared"));
    constexpr int kEach = 40;
    const auto write = [](const char *prefix) {
        RegistryKey key;
        if (key.open(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS | kView32) != ERROR_SUCCESS)
            return false;
        for (int i = 0; i < kEach; ++i) {
            const std::string name = prefix + std::to_string(i);
            if (set(key.get(), name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return false;
            RegistryKey sub = create(key.get(), name.c_str());
            // An EXPECT that fails inside a child process is not counted by the parent's test. The
            // writer therefore checks the key itself and reports through its return value, which
            // ends up in the exit status.
            if (!sub) return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (const char *prefix : {"p", "q"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool otherOk = false;
            // The added "t" keeps the names of the threads apart: the four writers use p, pt, q
            // and qt, as in p0 and pt0. With no shared names, a lost write must show in the
            // counts.
            std::thread other([&] { otherOk = write((std::string(prefix) + "t").c_str()); });
            const bool ok = write(prefix);
            // Joined before otherOk is read, since the thread writes to it.
            other.join();
            ::_exit(ok && otherOk ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "Shared", KEY_READ | kView32), ERROR_SUCCESS);
    // Four writers with 40 names each make 160 values, and as many subkeys.
    EXPECT_EQ(values(key.get()).size(), 4u * kEach);
    EXPECT_EQ(subkeys(key.get()).size(), 4u * kEach);
}

// A file that is not a store, or a damaged one, fails every call with a
// status and is left as it was.
TEST_F(RegistryStoreTest, AFileThatIsNotAStoreFailsCleanly) {
    create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Good");
    // The handles are closed, so the database file alone holds the key and can serve as the sound
    // original for the cut and damaged copies.
    const std::string store = *test::readFile(path_);

    sqlite3 *foreign = nullptr;
    const std::string foreignPath = folder_.file("foreign.db");
    ASSERT_EQ(sqlite3_open(foreignPath.c_str(), &foreign), SQLITE_OK);
    // The table has the name of one of the store's own tables but other columns, so finding a
    // table called keys is not enough to take a file for a store.
    ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(foreign);

    std::string damaged = store;
    // Starts after SQLite's 100-byte file header, so the file still looks like a database. Every
    // seventh byte is then replaced by the low byte of i * 31: at 100 that is 3100, which leaves
    // 0x1c.
    for (std::size_t i = 100; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(i * 31);
    const std::string cases[] = {
        std::string("this is not a database at all, just some text\n"),
        std::string("SQLite format 3") + std::string(200, '\0'),
        store.substr(0, store.size() / 2),
        damaged,
        *test::readFile(foreignPath),
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(bytes.size());
        // A log left from the case before could supply sound pages and hide the damage, so each
        // case starts with the database file alone.
        std::filesystem::remove(path_ + "-wal");
        std::filesystem::remove(path_ + "-shm");
        test::writeFile(path_, bytes);
        HKEY key = nullptr;
        LONG open =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Good", 0, KEY_READ | kView32, &key);
        if (open == ERROR_SUCCESS) {
            // Damage the open did not reach shows in the calls after it.
            char name[8];
            DWORD size = sizeof name;
            // The status replaces the open's, so the check after this block judges whichever call
            // met the damage first.
            open = RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
            RegCloseKey(key);
            EXPECT_NE(open, ERROR_SUCCESS);
        }
        EXPECT_NE(open, ERROR_SUCCESS);
        const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0,
                                             KEY_ALL_ACCESS | kView32, nullptr, &key, nullptr);
        if (created == ERROR_SUCCESS) RegCloseKey(key);
        EXPECT_NE(created, ERROR_SUCCESS);
    }
    test::writeFile(path_, *test::readFile(foreignPath));
    // A null result pointer is reported as such even on this foreign file. The same call with a
    // pointer then gives ERROR_BADDB, so the argument is judged before the store.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BADDB);
    EXPECT_TRUE(*test::readFile(path_) == *test::readFile(foreignPath)) << "a foreign file is kept";
}

// What a call must not change: each file's size and time of last change.
std::vector<std::string> fileStates(const std::string &store) {
    // The result has three entries in a fixed order: database, log, index. A later test relies on
    // this when it compares the first two and looks at the third alone, and on the " missing"
    // ending of an absent file.
    std::vector<std::string> states;
    for (const std::string &file : {store, store + "-wal", store + "-shm"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            states.push_back(file + " missing");
            continue;
        }
        states.push_back(file + " " + std::to_string(st.st_size) + " " +
                         std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec));
    }
    return states;
}

// A Swmgt key of three daemons, every handle closed again.
void fillSwmgt() {
    for (const char *daemon : {"a", "b", "c"}) {
        const std::string path = std::string("SOFTWARE\\Vantrel Technology Inc.\\Swmgt\\") + daemon;
        HKEY key = nullptr;
        // A fatal assertion leaves only this function, not the test that called it. Such a test
        // then fails later as well, when it counts fewer than three daemons.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | kView32, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is 2 because each name is one letter and its terminator.
        RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE *>(daemon), 2);
        RegCloseKey(key);
    }
}

// One readSwmgt writes nothing: no file of the store is written, cut,
// synced, created or removed, whether the log is empty (the last writer
// emptied it) or holds commits, and whether a writer of this process or of
// another one has the store open beside it.
TEST_F(RegistryStoreTest, AReadWritesNothing) {
    fillSwmgt();
    // Opens, writes and closes within one call, so the connection is gone when it returns. Whether
    // the log is emptied then depends on who else has the store open, which the cases below make
    // use of.
    const auto write = [](const char *value) {
        RegistryKey key;
        return key.open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS | kView32) ==
                   ERROR_SUCCESS &&
               set(key.get(), value, 1) == ERROR_SUCCESS;
    };
    enum class Beside { Nothing, LogWithCommits, WriterHere, WriterElsewhere };
    for (const Beside beside :
         {Beside::Nothing, Beside::LogWithCommits, Beside::WriterHere, Beside::WriterElsewhere}) {
        SCOPED_TRACE(static_cast<int>(beside));
        // Declared inside the loop so that a writer opened for one case stays open across the
        // measured read and is closed before the next case begins.
        RegistryKey writer;
        pid_t other = -1;
        int ready[2] = {-1, -1};
        if (beside == Beside::LogWithCommits) {
            // A write while another process reads: the log stays.
            int go[2];
            // Two pipes fix the order: ready tells the parent that the child's read has begun, and
            // go lets the child end once the write is done.
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(go), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                RegistryKey reader;
                const char done =
                    reader.open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ | kView32) == ERROR_SUCCESS
                        ? 'y'
                        : 'n';
                (void)!::write(ready[1], &done, 1);
                // Waits here with the key open. The child then leaves through _exit, which runs no
                // destructors, so its connection is never closed in the ordinary way and does not
                // tidy up the log.
                char end = 0;
                (void)!::read(go[0], &end, 1);
                ::_exit(0);
            }
            char done = 'n';
            (void)!::read(ready[0], &done, 1);
            EXPECT_EQ(done, 'y');
            // The writer closes while the child is still reading, so the commit stays in the log
            // instead of being moved into the database.
            EXPECT_TRUE(write("logged"));
            (void)!::write(go[1], &done, 1);
            // The child must be gone before the measurement; otherwise this case would also have
            // another process beside the read.
            ASSERT_EQ(::waitpid(child, nullptr, 0), child);
            for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        } else if (beside == Beside::WriterHere) {
            ASSERT_EQ(writer.open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS | kView32),
                      ERROR_SUCCESS);
            ASSERT_EQ(set(writer.get(), "here", 1), ERROR_SUCCESS);
        } else if (beside == Beside::WriterElsewhere) {
            ASSERT_EQ(::pipe(ready), 0);
            other = ::fork();
            ASSERT_GE(other, 0);
            if (other == 0) {
                RegistryKey key;
                // The key stays open while this process pauses, until the parent kills it at the
                // end of the case. The answer is sent only after the write, so the parent does not
                // start measuring too early.
                const char done = key.open(HKEY_LOCAL_MACHINE, "SOFTWARE",
                                           KEY_ALL_ACCESS | kView32) == ERROR_SUCCESS &&
                                          set(key.get(), "elsewhere", 1) == ERROR_SUCCESS
                                      ? 'y'
                                      : 'n';
                (void)!::write(ready[1], &done, 1);
                ::pause();
                ::_exit(0);
            }
            char done = 'n';
            (void)!::read(ready[0], &done, 1);
            ASSERT_EQ(done, 'y');
        }
        // Checks that the setup reached the state it was meant to; with the wrong log size the
        // case would pass or fail for another reason.
        if (beside == Beside::LogWithCommits) {
            ASSERT_GT(std::filesystem::file_size(path_ + "-wal"), 0u);
        } else if (beside == Beside::Nothing) {
            ASSERT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);
        }
        // Taken after the setup, whose own writes change the files.
        const std::vector<std::string> before = fileStates(path_);
        {
            // Lives only around the one read, so the writes of the setup are not counted. It sees
            // the operations themselves, while the file states compared afterwards show their
            // effect on size and time.
            const test::CountingVfs counting;
            SwmgtSetting s{};
            EXPECT_EQ(readSwmgt(nullptr, &s), SWSETTING_OK);
            EXPECT_EQ(s.DaemonCount, 3);
            EXPECT_EQ(counting.changes(), 0);
        }
        EXPECT_EQ(fileStates(path_), before);
        if (other > 0) {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
            ::close(ready[0]);
            ::close(ready[1]);
        }
    }
}

// A store that root owns and others may read is read by an unprivileged user.
TEST_F(RegistryStoreTest, ARootOwnedStoreIsReadByOthers) {
    fillSwmgt();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a call as another user";
    const auto daemons = test::withoutWriteAccess([] {
        SwmgtSetting s{};
        // A failed read gives -1, which cannot be mistaken for a store without daemons.
        return readSwmgt(nullptr, &s) == SWSETTING_OK ? s.DaemonCount : -1;
    });
    ASSERT_TRUE(daemons);
    EXPECT_EQ(*daemons, 3);
}

// A copy of the store on media mounted read-only is read, with its log
// (holding writes not yet in the database) and index, with the log alone,
// and with neither.
TEST_F(RegistryStoreTest, AStoreOnReadOnlyMediaIsRead) {
    RegistryKey writer = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Copy");
    // The writer stays open, so this value is in the log and not yet in the database file. The
    // first two copies can therefore yield it only if their log is read.
    ASSERT_EQ(set(writer.get(), "InLog", 7), ERROR_SUCCESS);
    const test::ScratchFolder copies;
    // Each copy gets a folder of its own and keeps the name registry.db, because the log and index
    // files are found by adding their suffix to the database's path.
    const auto copy = [&](const char *name, std::initializer_list<const char *> suffixes) {
        const std::filesystem::path folder = copies.path() / name;
        std::filesystem::create_directory(folder);
        for (const char *suffix : suffixes)
            std::filesystem::copy_file(path_ + suffix,
                                       folder / (std::string("registry.db") + suffix));
        return folder.string();
    };
    const std::string both = copy("both", {"", "-wal", "-shm"});
    const std::string wal = copy("wal", {"", "-wal"});
    // Closes the last writer. The copy made next has to come after this, as it takes the database
    // file alone and would otherwise lack the value.
    writer = RegistryKey();
    const std::string none = copy("none", {""});  // the last writer moved the log in
    // A process of its own, because the mounts and the changed environment variable must not reach
    // the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private first, so that nothing below spreads to the rest of the
        // system. The folder is then bound onto itself to become a mount that can be made
        // read-only. The status 99 cannot be confused with the count of failed copies, which is at
        // most 3.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(copies.path().c_str(), copies.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, copies.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0)
            ::_exit(99);
        int failed = 0;
        for (const std::string &folder : {both, wal, none}) {
            ::setenv("SWSETTING_REGISTRY", (folder + "/registry.db").c_str(), 1);
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Copy", 0, KEY_READ | kView32, &key) !=
                ERROR_SUCCESS) {
                // Failures are counted and not asserted, since an assertion in the child would not
                // reach the parent's test; the count becomes the exit status.
                ++failed;
                continue;
            }
            char name[16];
            DWORD size = sizeof name;
            if (RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS ||
                std::string(name) != "InLog")
                ++failed;
            RegCloseKey(key);
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot mount a read-only copy here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "copies not read";
    // Confirms that the copies were what the cases needed: one still has its log, and the other
    // had none and gained none by being read.
    EXPECT_TRUE(std::filesystem::exists(wal + "/registry.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(none + "/registry.db-wal"));
}

// A process that holds the locks of the store's log index, as a reader in
// the middle of its start does, until it is killed.
pid_t holdIndexLocks(const std::string &shm) {
    // Needs a second process because fcntl locks do not conflict within one process. On success
    // the caller owns the child and must kill it and wait for it; -1 means that the locks were not
    // obtained.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(shm.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Covers bytes 120 to 135 of the index file.
        lock.l_start = 120;
        lock.l_len = 16;
        // F_SETLK does not wait: if another process has a conflicting lock, the call fails at once
        // and the answer is 'n'.
        const char done = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    char done = 'n';
    (void)!::read(ready[0], &done, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return done == 'y' ? child : -1;
}

// Stores that others could have changed, or that are not the registry's,
// give their status to every call within a deadline and are left as they
// were; nothing is made at a link's target.
TEST_F(RegistryStoreTest, HostileStoresGiveTheirStatus) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another owner";
    const std::string target = folder_.file("target/registry.db");
    std::filesystem::create_directory(folder_.file("target"));
    std::filesystem::permissions(folder_.file("target"), std::filesystem::perms::owner_all);
    // Runs `statements` on the store's file; the log files stay, as the
    // store's writers leave them, unless `keepLogs` is false.
    const auto sql = [&](const char *statements, bool keepLogs = true) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // SQLite knows a custom collation per connection, so this plain connection needs the
        // store's own before it can run statements that compare names.
        registry::addNameCollation(db);
        int persist = keepLogs ? 1 : 0;
        // By default SQLite deletes the log and its index when the last connection closes. Setting
        // this to 1 keeps both files, setting it to 0 lets them go.
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    // One byte above the limit. Only its length is used, as the size given to zeroblob below.
    const std::string big(REGISTRY_MAX_VALUE_SIZE + 1, 'x');
    // A null `make` stands for the case in which another process holds the index locks. The three
    // statuses are those expected from opening a key, creating one and enumerating a value.
    struct Case {
        const char *name;
        std::function<void()> make;
        LONG open, create, enumerate;
    };
    const Case cases[] = {
        {"owned by another user", [&] { (void)!::chown(path_.c_str(), 65534, 65534); },
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"0666", [&] { ::chmod(path_.c_str(), 0666); }, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
        {"-shm owned by another user",
         [&] { (void)!::chown((path_ + "-shm").c_str(), 65534, 65534); }, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"link for the store's path",
         [&] {
             for (const char *suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(path_ + suffix);
             // The link's target does not exist. Anything that followed the link and created a
             // store would make that file appear, which the last check of each case looks for.
             std::filesystem::create_symlink(target, path_);
         },
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"link in a sticky folder",
         [&] {
             for (const char *suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(path_ + suffix);
             std::filesystem::create_symlink(target, path_);
             ::chmod(folder_.path().c_str(), 01777);
         },
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"foreign WAL database",
         [&] {
             for (const char *suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(path_ + suffix);
             // The logs are not kept, so the foreign database ends up as one file, in WAL mode
             // like the store itself and with a table of the same name as one of the store's.
             sql("PRAGMA journal_mode = WAL; CREATE TABLE keys(x); INSERT INTO keys VALUES(1)",
                 false);
         },
         ERROR_BADDB, ERROR_BADDB, ERROR_BADDB},
        {"triggers",
         [&] {
             // The query in the trigger has no end, so a call that updated a value in this store
             // would not return. The expected ERROR_BADDB has to come before such a statement is
             // run.
             sql("CREATE TRIGGER spin AFTER UPDATE ON vals BEGIN WITH RECURSIVE n(i) AS"
                 " (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n; END");
         },
         ERROR_BADDB, ERROR_BADDB, ERROR_BADDB},
        {"views", [&] { sql("CREATE VIEW everything AS SELECT * FROM vals"); }, ERROR_BADDB,
         ERROR_BADDB, ERROR_BADDB},
        {"-shm lock held by a reader", nullptr, ERROR_BUSY, ERROR_BUSY, ERROR_BUSY},
        {"a value above the cap",
         [&] {
             // Written with SQL, past the size check of the registry calls. The store itself is
             // well formed, so opening the key succeeds, and the size is refused when the value is
             // read.
             sql(("INSERT INTO vals(key, name, type, data) SELECT id, 'Big', 3, zeroblob(" +
                  std::to_string(big.size()) + ") FROM keys WHERE name = 'Good'")
                     .c_str());
         },
         ERROR_SUCCESS, ERROR_SUCCESS, ERROR_BADDB},
    };
    // Each call gives its status within the busy wait and a margin; a call
    // that hangs ends the test program.
    constexpr auto kDeadline = std::chrono::seconds(15);
    std::signal(SIGALRM, SIG_DFL);
    // The time is checked once the call has returned, so it catches slow calls; one that does not
    // return is ended by the alarm set for each case.
    const auto timed = [&](const std::function<LONG()> &call) {
        const auto began = std::chrono::steady_clock::now();
        const LONG status = call();
        EXPECT_LE(std::chrono::steady_clock::now() - began, kDeadline);
        return status;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(folder_.path().c_str(), 0755);
        // Each case begins with a new store, because the one before may have left a link, a
        // foreign database or files of another owner at these paths.
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
        create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Good");
        pid_t holder = -1;
        if (c.make)
            c.make();
        else
            ASSERT_GT(holder = holdIndexLocks(path_ + "-shm"), 0);
        // Recorded after the case has been set up, since the setup itself changes or replaces the
        // files.
        const std::vector<std::string> before = fileStates(path_);
        const std::optional<std::string> bytes = test::readFile(path_);
        ::alarm(60);
        HKEY key = nullptr;
        EXPECT_EQ(timed([&] {
                      return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Good", 0,
                                           KEY_READ | kView32, &key);
                  }),
                  c.open);
        // If the open was refused there is no key to enumerate, so the open's expected status
        // stands in. That is why the table repeats it in the third column for those stores.
        LONG enumerated = key == nullptr ? c.open : ERROR_SUCCESS;
        if (key != nullptr) {
            char name[8];
            // Far smaller than the oversized value, yet ERROR_BADDB is expected and not
            // ERROR_MORE_DATA: the limit is judged before the room in the caller's buffer.
            BYTE data[8];
            DWORD nameSize = sizeof name, dataSize = sizeof data;
            enumerated = RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, data, &dataSize);
            RegCloseKey(key);
        }
        EXPECT_EQ(enumerated, c.enumerate);
        // Skipped for the oversized value, where a creation would succeed and change the store, so
        // the comparison below would not apply.
        if (c.create != ERROR_SUCCESS) {
            EXPECT_EQ(timed([&] {
                          return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | kView32, nullptr, &key, nullptr);
                      }),
                      c.create);
            // The database and its log as they were, byte for byte, and no
            // log file added (a writer's connection may set up an index
            // that is there).
            const std::vector<std::string> after = fileStates(path_);
            // The first two entries are the database and the log. The index is compared
            // separately, and only when it was missing before.
            EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2),
                      std::vector<std::string>(before.begin(), before.begin() + 2))
                << "the store is left as it was";
            if (before[2].ends_with(" missing")) {
                EXPECT_EQ(after[2], before[2]);
            }
            // Compares the contents as well, which the recorded size and time do not cover.
            EXPECT_EQ(test::readFile(path_), bytes);
        }
        ::alarm(0);
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made at the link's target";
    }
    ::chmod(folder_.path().c_str(), 0755);
}

}  // namespace
}  // namespace swsetting
