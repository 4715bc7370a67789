// The user database as a caller of the shared library sees it.
#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using swsetting::test::readFile;
using swsetting::test::writeFile;

// Drives the library's exported createUserdb, readUserdb and writeUserdb against real files in a
// settings folder owned by the fixture. Input is XML text joined from small string helpers, and
// results are checked in the Userdb record, in the returned status and in the bytes left on disk.
// createUserdb and writeUserdb take no path, so they must find the folder's userdb.xml by
// themselves, while readUserdb is told the path. A save loads the existing file first, so tests
// put a file in place before they expect a write to succeed. Records prefilled with a marker byte
// show which fields a load left alone.
constexpr const char *kAdminPassword = "initial & <secret>";

// Compared byte for byte with what createUserdb writes, so a change of leaf order, indentation or
// final newline in the library breaks the tests here. The password is kAdminPassword in its
// escaped form, which covers escaping on the way out.
const std::string kDefaultFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<userDatabase>\n"
    "  <overall>\n"
    "    <version>1.0</version>\n"
    "    <useEncryption>true</useEncryption>\n"
    "    <encryptionKey>ijlsgsl</encryptionKey>\n"
    "    <lastUpdateTime>0</lastUpdateTime>\n"
    "    <maxUser>16</maxUser>\n"
    "    <numOfUser>1</numOfUser>\n"
    "  </overall>\n"
    "  <repository>\n"
    "    <user>\n"
    "      <account>\n"
    "        <enabled>true</enabled>\n"
    "        <name>administrator</name>\n"
    "        <fullName>Super user</fullName>\n"
    "        <password>initial &amp; &lt;secret&gt;</password>\n"
    "        <email>administrator@localhost</email>\n"
    "        <userGroupId>4</userGroupId>\n"
    "      </account>\n"
    "      <eventFilters>\n"
    "        <enableNotify>false</enableNotify>\n"
    "        <severity>255</severity>\n"
    "      </eventFilters>\n"
    "    </user>\n"
    "  </repository>\n"
    "</userDatabase>\n";

// A file of one "userDatabase" with the given overall leaves and users.
std::string database(const std::string &overall, const std::string &users) {
    // Both arguments go in as raw markup without escaping, so a caller can pass unknown or
    // malformed elements but has to escape plain text itself.
    return "<?xml version=\"1.0\"?>\n<userDatabase><overall>" + overall + "</overall><repository>" +
           users + "</repository></userDatabase>\n";
}
// The eventFilters element is present even with no filters given. The case where it is missing
// altogether is covered by a bare user element in another test.
std::string user(const std::string &account, const std::string &filters = "") {
    return "<user><account>" + account + "</account><eventFilters>" + filters +
           "</eventFilters></user>";
}

// Holds a file open as another exclusive opener of the library would.
class HeldFile {
public:
    // A failure to open or lock is only recorded, since a constructor cannot use the ASSERT
    // macros. A test has to check held() before it relies on the lock.
    explicit HeldFile(const std::string &path) {
#if defined(_WIN32)
        // Share mode 0 makes Windows refuse other opens of the file until this handle is closed.
        handle_ = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // flock only stops openers that ask for the lock too; a plain open and read still works.
        // LOCK_NB makes a taken lock fail at once instead of hanging the test, and the check of
        // fd_ keeps flock from being called on a failed open.
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
    }
    ~HeldFile() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        // Closing the descriptor also drops the flock, so no separate unlock is needed.
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    bool held() const {
        return held_;
    }

private:
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

// Gives each test its own folder, admin password and database path. Members are built in the order
// declared and path is computed from folder, so folder has to stay above it.
class UserDatabaseTest : public ::testing::Test {
protected:
    swsetting::test::SettingsFolder folder;
    swsetting::test::ScopedEnvironment admin{"SWSETTING_ADMIN_PASSWORD",
                                             std::string(kAdminPassword)};
    std::string path = folder.file("userdb.xml");

    // Loads content on top of a copy of start and returns the record even when the load fails, so
    // that callers can compare it with start and see what was touched. The status check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    Userdb read(const std::string &content, const Userdb &start = {},
                int32_t expected = SWSETTING_OK) {
        writeFile(path, content);
        Userdb db = start;
        EXPECT_EQ(readUserdb(&db, path.c_str()), expected);
        return db;
    }
    // Writes `db` over `before` and reads the result back.
    Userdb roundTrip(const Userdb &db, const std::string &before = kDefaultFile) {
        // writeUserdb updates a file that exists and fails without one, so before is written
        // first. The record read back starts zeroed, which keeps values of db from passing as
        // values of the file.
        writeFile(path, before);
        EXPECT_EQ(writeUserdb(&db), SWSETTING_OK);
        Userdb back{};
        EXPECT_EQ(readUserdb(&back, path.c_str()), SWSETTING_OK);
        return back;
    }
};

Userdb markedRecord() {
    Userdb db;
    // Fills the record with 0x5A, the letter Z, so that a field the library skips stays
    // recognisable and a count of 0 afterwards must have been set by the call.
    std::memset(&db, 0x5A, sizeof db);
    // Ends each text in its last byte, so string functions stop inside the field. These indexes
    // follow the array sizes, such as 31 for the 32 bytes of name, and must change with them.
    db.version[7] = '\0';
    for (UserdbUser &u : db.users) {
        u.name[31] = u.fullName[39] = u.password[103] = u.email[47] = '\0';
    }
    return db;
}

// ---- createUserdb -----------------------------------------------------------

TEST_F(UserDatabaseTest, CreateWritesTheDefaultDatabaseAndReadsIt) {
    Userdb db{};
    // 7 is neither of the two results, so the check below proves that the call stored a value. The
    // other create tests start from 7 for the same reason.
    uint8_t created = 7;
    ASSERT_EQ(createUserdb(&db, &created), SWSETTING_OK);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(readFile(path), kDefaultFile);
    EXPECT_EQ(db.numOfUser, 1);
    EXPECT_EQ(db.maxUser, 16);
    EXPECT_STREQ(db.version, "1.0");
    const UserdbUser &a = db.users[0];
    EXPECT_STREQ(a.name, "administrator");
    EXPECT_STREQ(a.fullName, "Super user");
    // The record holds the plain text although the file holds the escaped form, so the database
    // was parsed and the entities resolved.
    EXPECT_STREQ(a.password, kAdminPassword);
    EXPECT_STREQ(a.email, "administrator@localhost");
    EXPECT_EQ(a.userGroupId, 4);
    EXPECT_EQ(a.enabled, 1);
    EXPECT_EQ(a.eventFilters.enableNotify, 0);
    EXPECT_EQ(a.eventFilters.severity, 255);
#if !defined(_WIN32)
    // The file contains the password as readable text, so exactly mode 0600 is expected, with no
    // bits for group or others. Windows has no such mode bits to compare.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(UserDatabaseTest, CreateLeavesAnExistingFileByteForByte) {
    // Tabs, an empty overall section and no final newline are things a save would reformat, so
    // equal bytes show that the file was not written again.
    const std::string mine =
        "<?xml version=\"1.0\"?>\n<userDatabase>\n\t<overall/>\n</userDatabase>";
    writeFile(path, mine);
    Userdb db = markedRecord();
    uint8_t created = 7;
    EXPECT_EQ(createUserdb(&db, &created), SWSETTING_OK);
    EXPECT_EQ(created, 0);
    // The marked record had a nonzero count. The 0 shows that the existing file, which has no
    // repository, was loaded into it.
    EXPECT_EQ(db.numOfUser, 0);
    EXPECT_EQ(readFile(path), mine);

    // A file with another root is reported as an error but still not replaced by the default
    // database.
    writeFile(path, "<other/>");
    EXPECT_EQ(createUserdb(&db, &created), SWSETTING_E_ROOT);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(readFile(path), "<other/>");
}

TEST_F(UserDatabaseTest, CreateWritesNothingWithoutCreatedOrAPassword) {
    Userdb db{};
    // The null argument has to be noticed before the file is created, otherwise the caller would
    // get an error and a new database as well.
    EXPECT_EQ(createUserdb(&db, nullptr), SWSETTING_E_NULL_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists(path));

    uint8_t created = 7;
    for (const char *value : {"", "tab\there"}) {
        // Covers the fixture's valid password for one pass of the loop. An empty value and one
        // with a control character are both refused as configuration errors.
        swsetting::test::ScopedEnvironment bad("SWSETTING_ADMIN_PASSWORD", std::string(value));
        EXPECT_EQ(createUserdb(&db, &created), SWSETTING_E_CONFIG) << value;
        EXPECT_EQ(created, 0);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // From the configuration file when the environment has none.
    swsetting::test::ScopedEnvironment unset("SWSETTING_ADMIN_PASSWORD", std::nullopt);
    // The spaces around the equals sign do not belong to the value, while the one inside it does:
    // the password comes out as "from file".
    writeFile(folder.file("none.conf"), "adminPassword = from file\n");
    ASSERT_EQ(createUserdb(&db, &created), SWSETTING_OK);
    EXPECT_EQ(created, 1);
    EXPECT_STREQ(db.users[0].password, "from file");
}

// ---- the size-limited load --------------------------------------------------

// A user database of exactly `size` bytes, padded inside a comment.
std::string databaseOfSize(std::size_t size) {
    // The fixed parts take 57 and 18 bytes, so size must be at least 75; below that the unsigned
    // subtraction wraps and the string constructor throws. For 1048576 bytes the comment is padded
    // with 1048501 spaces.
    const std::string head = "<userDatabase><overall><version>9</version></overall><!--";
    const std::string tail = "--></userDatabase>";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST_F(UserDatabaseTest, LoadTakesFilesUpToOneMebibyte) {
    Userdb start = markedRecord();
    // Exactly 1048576 bytes is still accepted, so the limit is inclusive.
    Userdb db = read(databaseOfSize(1048576), start);
    EXPECT_STREQ(db.version, "9");
    EXPECT_EQ(db.numOfUser, 0);

    // One byte more is refused before it is read, although it would parse.
    db = read(databaseOfSize(1048577), start, SWSETTING_E_PARSE);
    // A refused load leaves the caller's record exactly as it was, not cleared or half filled.
    EXPECT_EQ(std::memcmp(&db, &start, sizeof db), 0);
    // The save meets the same limit because it loads the file before changing it, and the
    // oversized file stays as it is.
    EXPECT_EQ(writeUserdb(&start), SWSETTING_E_PARSE);
    EXPECT_EQ(readFile(path), databaseOfSize(1048577));

    // So is a file beyond 4 GiB, whose size only 64 bits hold: it is never
    // read (it would take that much memory and time).
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + 100);
    // The size is 2^32 + 100. Cut to 32 bits it would be 100 and pass the limit, so this checks
    // that the comparison uses the full width.
    EXPECT_EQ(readUserdb(&db, path.c_str()), SWSETTING_E_PARSE);
    std::filesystem::remove(path);
}

// An empty file gives no document; the recovering parser makes text that is
// no XML into a document without root, which is no user database.
TEST_F(UserDatabaseTest, LoadGivesNoDocumentForEmptyMissingAndHopelessFiles) {
    const Userdb start = markedRecord();
    struct Case {
        const char *content;
        int32_t status;
    };
    // The two statuses separate having no document at all from having one without the right root.
    // In both cases the record must stay untouched.
    for (const Case &c : {Case{"", SWSETTING_E_PARSE}, Case{"not xml at all", SWSETTING_E_ROOT},
                          Case{"\xff\xfe<", SWSETTING_E_ROOT}}) {
        const Userdb db = read(c.content, start, c.status);
        EXPECT_EQ(std::memcmp(&db, &start, sizeof db), 0) << c.content;
    }
    std::filesystem::remove(path);
    Userdb db = start;
    EXPECT_EQ(readUserdb(&db, path.c_str()), SWSETTING_E_PARSE);
    // A save never stands in for createUserdb: with no file to load it fails, and it does not
    // create one.
    EXPECT_EQ(writeUserdb(&db), SWSETTING_E_PARSE);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readUserdb(&db, nullptr), SWSETTING_E_NULL_ARGUMENT);
}

TEST_F(UserDatabaseTest, ADocumentCutOffInItsLastElementStillLoads) {
    const std::string whole = database("<version>2.5</version>",
                                       user("<name>first</name>") + user("<name>second</name>"));
    // The text ends right after "sec", with name, account, user, repository and userDatabase all
    // still open. The recovering parser closes them, so the partial name is kept and the second
    // user still counts.
    const Userdb db = read(whole.substr(0, whole.find("second") + 3));
    EXPECT_STREQ(db.version, "2.5");
    ASSERT_EQ(db.numOfUser, 2);
    EXPECT_STREQ(db.users[0].name, "first");
    EXPECT_STREQ(db.users[1].name, "sec");
}

TEST_F(UserDatabaseTest, AHeldFileIsNeitherReadNorWritten) {
    writeFile(path, kDefaultFile);
    Userdb db = markedRecord();
    const Userdb start = db;
    {
        // Lives only in this inner block, so the lock is gone before the file is read back and
        // written below.
        HeldFile other(path);
        ASSERT_TRUE(other.held());
        EXPECT_EQ(readUserdb(&db, path.c_str()), SWSETTING_E_PARSE);
        EXPECT_EQ(std::memcmp(&db, &start, sizeof db), 0);
        // Makes the record differ from the file, so a write that slipped past the lock would show
        // up as changed content.
        db.numOfUser = 0;
        EXPECT_EQ(writeUserdb(&db), SWSETTING_E_PARSE);
    }
    EXPECT_EQ(readFile(path), kDefaultFile);
    // The same write succeeds once the file is released, which shows that the lock alone caused
    // the earlier failure.
    EXPECT_EQ(writeUserdb(&db), SWSETTING_OK);
}

// ---- reading ----------------------------------------------------------------

TEST_F(UserDatabaseTest, AForeignRootIsNoUserDatabase) {
    Userdb start{};
    // A count of 3 that survives shows the record was not touched. The first content has the right
    // children under a wrong root name and the second has no root element, and both give the same
    // status.
    start.numOfUser = 3;
    for (const char *content :
         {"<users><overall/><repository/></users>", "<?xml version=\"1.0\"?><!-- only -->"}) {
        const Userdb db = read(content, start, SWSETTING_E_ROOT);
        EXPECT_EQ(db.numOfUser, 3) << content;
    }
}

TEST_F(UserDatabaseTest, LeavesReadByTheFieldTable) {
    struct Case {
        const char *filters;  // event-filter leaves of one user
        uint8_t severity;
        uint8_t notify;
    };
    // In these cases 2 to 7 are kept and everything else becomes 255. 258 would be 2 if it were
    // cut to a byte before the range check, so the check has to come first. " +5x" gives 5:
    // leading space, a plus sign and trailing text are tolerated. The notify flag needs lowercase
    // "true", and an unknown leaf is ignored.
    const Case cases[] = {
        {"<severity>1</severity>", 255, 0},
        {"<severity>2</severity>", 2, 0},
        {"<severity>7</severity>", 7, 0},
        {"<severity>8</severity>", 255, 0},
        {"<severity>258</severity>", 255, 0},
        {"<severity>(null)</severity>", 255, 0},
        {"<severity>high</severity>", 255, 0},
        {"", 255, 0},
        {"<severity> +5x</severity><enableNotify>true</enableNotify>", 5, 1},
        {"<enableNotify>TRUE</enableNotify><other>7</other>", 255, 0},
    };
    std::string users;
    // One user per case, in table order, so users[i] belongs to cases[i]. All cases must fit into
    // one file, which limits the table to 16 entries.
    for (const Case &c : cases) users += user("<name>u</name>", c.filters);
    const Userdb db = read(database("", users));
    ASSERT_EQ(db.numOfUser, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(db.users[i].eventFilters.severity, cases[i].severity) << cases[i].filters;
        EXPECT_EQ(db.users[i].eventFilters.enableNotify, cases[i].notify) << cases[i].filters;
    }

    struct Enabled {
        const char *leaf;
        uint8_t enabled;
    };
    // A missing leaf means enabled, but a leaf that is present has to read exactly "true". An
    // empty element therefore disables the user while leaving the element out does not.
    const Enabled enabled[] = {{"<enabled>true</enabled>", 1}, {"<enabled>True</enabled>", 0},
                               {"<enabled>TRUE</enabled>", 0}, {"<enabled/>", 0},
                               {"<enabled>1</enabled>", 0},    {"", 1}};
    users.clear();
    for (const Enabled &e : enabled) users += user(e.leaf);
    const Userdb flags = read(database("", users));
    ASSERT_EQ(flags.numOfUser, std::size(enabled));
    for (std::size_t i = 0; i < std::size(enabled); ++i)
        EXPECT_EQ(flags.users[i].enabled, enabled[i].enabled) << enabled[i].leaf;
}

TEST_F(UserDatabaseTest, TextsAndNumbersAreCutToTheirFields) {
    const std::string forty(40, 'n');
    const Userdb db =
        read(database("<version>1.2.3.4.5</version><maxUser>300</maxUser><numOfUser>5</numOfUser>",
                      user("<name>" + forty +
                           "</name><fullName>(null)</fullName><email/>"
                           "<userGroupId>-1</userGroupId><password>" +
                           std::string(300, 'p') + "</password>") +
                          "<anything/>"));
    EXPECT_STREQ(db.version, "1.2.3.4");
    // Numbers are cut to one byte without an error: 300 - 256 = 44, and the group id -1 below
    // becomes 255.
    EXPECT_EQ(db.maxUser, 44);
    // The repository holds one user and one anything element, and the two together give 2; the 5
    // stored in the file has no effect.
    EXPECT_EQ(db.numOfUser, 2);  // the "user" elements count, not "numOfUser"
    EXPECT_EQ(std::string(db.users[0].name), forty.substr(0, 31));
    // The text "(null)" stands for an empty string in the file and is turned back into one here,
    // just as the empty email element is.
    EXPECT_STREQ(db.users[0].fullName, "");
    EXPECT_STREQ(db.users[0].email, "");
    EXPECT_EQ(db.users[0].userGroupId, 255);
    // 300 characters are cut to 103, which leaves room for the terminator in the 104-byte field.
    EXPECT_EQ(std::string(db.users[0].password), std::string(103, 'p'));
}

// A user without children is enabled, not notified, severity 255; what the
// file does not give keeps the caller's values, and so do entries beyond.
TEST_F(UserDatabaseTest, AUserWithoutChildrenKeepsTheCallersValues) {
    Userdb start = markedRecord();
    // Starts from the opposite of the expected value, so the 1 below can only come from the load.
    start.users[0].enabled = 0;
    const Userdb db = read(database("", "<user/>"), start);
    ASSERT_EQ(db.numOfUser, 1);
    EXPECT_EQ(db.users[0].enabled, 1);
    EXPECT_EQ(db.users[0].eventFilters.enableNotify, 0);
    EXPECT_EQ(db.users[0].eventFilters.severity, 255);
    EXPECT_EQ(std::memcmp(db.users[0].name, start.users[0].name, sizeof start.users[0].name), 0);
    EXPECT_EQ(std::memcmp(&db.users[1], &start.users[1], sizeof start.users[1]), 0);
    EXPECT_EQ(std::memcmp(db.reserved2, start.reserved2, sizeof start.reserved2), 0);
}

TEST_F(UserDatabaseTest, UsersBeyondSixteenAreNotRead) {
    std::string users;
    // Numbered names show which users survive: u0 to u15 are kept in file order and u16 to u19 are
    // dropped, with the load still returning SWSETTING_OK.
    for (int i = 0; i < 20; ++i) users += user("<name>u" + std::to_string(i) + "</name>");
    Userdb start = markedRecord();
    const Userdb db = read(database("", users), start);
    EXPECT_EQ(db.numOfUser, 16);
    EXPECT_STREQ(db.users[15].name, "u15");
    // The overall section is empty here, so the marked version has to remain.
    EXPECT_EQ(std::memcmp(db.version, start.version, sizeof db.version), 0);
}

// ---- writing ----------------------------------------------------------------

UserdbUser account(const char *name) {
    // Zeroed first, so the bytes behind each text are defined. strcpy does not check lengths, so
    // name has to fit the 32-byte field.
    UserdbUser u{};
    std::strcpy(u.name, name);
    std::strcpy(u.fullName, "Full & <Name>");
    std::strcpy(u.password, "pw");
    std::strcpy(u.email, "");
    u.userGroupId = 3;
    // 2 is neither 0 nor 1 and shows how the writer treats other values: it is saved as true for
    // enabled but as false for enableNotify.
    u.enabled = 2;
    u.eventFilters.enableNotify = 2;
    u.eventFilters.severity = 6;
    return u;
}

// A document indented with tabs and blank lines comes back indented by the
// library; the overall section is rewritten in place and the repository
// rebuilt in the writer's order.
TEST_F(UserDatabaseTest, WriteRewritesTheOverallSectionAndRebuildsTheRepository) {
    // Differs from the writer's own output in encoding, indentation, leaf order and user count.
    // lastUpdateTime is left out on purpose, to show that the save updates the leaves it finds and
    // does not add missing ones.
    const std::string before =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<userDatabase>\n\n\t<overall>\n"
        "\t\t<maxUser>16</maxUser>\n\n\t\t<version>1.0</version>\n\t\t<useEncryption>true"
        "</useEncryption>\n\t\t<encryptionKey>k</encryptionKey>\n\t\t<numOfUser>9</numOfUser>\n"
        "\t</overall>\n\t<repository>\n\t\t<user/>\n\t</repository>\n"
        "</userDatabase>\n";
    writeFile(path, before);
    Userdb db{};
    std::strcpy(db.version, "2.0");
    db.maxUser = 200;
    db.numOfUser = 1;
    db.users[0] = account("alice");
    ASSERT_EQ(writeUserdb(&db), SWSETTING_OK);
    // maxUser stays ahead of version because overall leaves keep their place, and the old empty
    // user is gone because the repository is built anew. Empty text is written as "(null)", and
    // numOfUser follows the record, from 9 to 1.
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<userDatabase>\n"
              "  <overall>\n"
              "    <maxUser>200</maxUser>\n"
              "    <version>2.0</version>\n"
              "    <useEncryption>FALSE</useEncryption>\n"
              "    <encryptionKey>(null)</encryptionKey>\n"
              "    <numOfUser>1</numOfUser>\n"
              "  </overall>\n"
              "  <repository>\n"
              "    <user>\n"
              "      <account>\n"
              "        <name>alice</name>\n"
              "        <enabled>true</enabled>\n"
              "        <fullName>Full &amp; &lt;Name&gt;</fullName>\n"
              "        <password>pw</password>\n"
              "        <email>(null)</email>\n"
              "        <userGroupId>3</userGroupId>\n"
              "      </account>\n"
              "      <eventFilters>\n"
              "        <enableNotify>false</enableNotify>\n"
              "        <severity>6</severity>\n"
              "      </eventFilters>\n"
              "    </user>\n"
              "  </repository>\n"
              "</userDatabase>\n");

    Userdb back{};
    // Reading back undoes the escaping and the "(null)" marker, but the flags do not return as 2:
    // they come back as the 1 and 0 that were saved.
    ASSERT_EQ(readUserdb(&back, path.c_str()), SWSETTING_OK);
    EXPECT_STREQ(back.users[0].fullName, "Full & <Name>");
    EXPECT_STREQ(back.users[0].email, "");
    EXPECT_EQ(back.users[0].enabled, 1);
    EXPECT_EQ(back.users[0].eventFilters.enableNotify, 0);
}

TEST_F(UserDatabaseTest, WriteOfNoUsersLeavesAnEmptyRepository) {
    Userdb db{};
    ASSERT_EQ(writeUserdb(&db), SWSETTING_E_PARSE);  // no file yet
    writeFile(path, kDefaultFile);
    ASSERT_EQ(writeUserdb(&db), SWSETTING_OK);
    const std::string saved = *readFile(path);
    // The old administrator must be gone as well: with no users the repository collapses to a
    // single empty element.
    EXPECT_NE(saved.find("  <repository/>\n</userDatabase>\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<version>(null)</version>"), std::string::npos) << saved;
}

TEST_F(UserDatabaseTest, WriteOfMoreThanSixteenUsersWritesSixteen) {
    Userdb db{};
    // Larger than the users array, so the writer must limit the count before it loops, or it would
    // read past the end. The limited value is also what goes into the numOfUser leaf.
    db.numOfUser = 200;
    for (std::size_t i = 0; i < 16; ++i)
        db.users[i] = account(std::string("u").append(std::to_string(i)).c_str());
    const Userdb back = roundTrip(db);
    EXPECT_EQ(back.numOfUser, 16);
    EXPECT_STREQ(back.users[15].name, "u15");
    EXPECT_NE(readFile(path)->find("<numOfUser>16</numOfUser>"), std::string::npos);
}

// The host's own indentation setting neither changes the file nor is
// changed by the save.
TEST_F(UserDatabaseTest, WriteIgnoresAndKeepsTheHostsIndentation) {
    // This is a libxml2 global that a host program may have set for its own output, so the test
    // saves it and puts it back.
    const int hostSetting = xmlIndentTreeOutput;
    xmlIndentTreeOutput = 0;
    Userdb db{};
    db.numOfUser = 1;
    db.users[0] = account("bob");
    writeFile(path, kDefaultFile);
    // EXPECT rather than ASSERT, because an early return here would skip the restore below and
    // leave indentation off for later tests.
    EXPECT_EQ(writeUserdb(&db), SWSETTING_OK);
    EXPECT_EQ(xmlIndentTreeOutput, 0);
    xmlIndentTreeOutput = hostSetting;
    // The name lies four levels below the root at two spaces each, hence the eight spaces.
    EXPECT_NE(readFile(path)->find("\n        <name>bob</name>\n"), std::string::npos);
}

TEST_F(UserDatabaseTest, AFailedSaveLeavesTheFileAsItWas) {
    writeFile(path, kDefaultFile);
    Userdb db{};
    {
        // The failure lasts only for this block, so the checks below see the folder after it has
        // ended.
        swsetting::test::SavesFail failing(path);
#if defined(_WIN32)
        // Saves fail there by the file being held, which the load meets first.
        EXPECT_EQ(writeUserdb(&db), SWSETTING_E_PARSE);
#else
        EXPECT_EQ(writeUserdb(&db), SWSETTING_E_SAVE);
#endif
    }
    EXPECT_EQ(readFile(path), kDefaultFile);
    std::vector<std::string> left;
    // Lists the whole folder, so a temporary file left behind by the failed save is caught as well
    // as damage to the database.
    for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"userdb.xml"});
}

// Writers at once: each either writes its whole record or fails with a
// documented status, and the file always holds one whole record.
TEST_F(UserDatabaseTest, ConcurrentWritersNeverMixOrLoseTheFile) {
    // The writers need a file to load. It starts with version 1.0 and one user, so the final
    // checks can tell it from either writer's record.
    writeFile(path, kDefaultFile);
    // Reports through its return value instead of a test macro, since on POSIX it runs in a forked
    // child whose recorded failures would never reach the parent.
    auto writer = [](const char *name) {
        Userdb db{};
        // The same name goes into the version and all three users, so a file mixed from both
        // writers would show two different names.
        std::strcpy(db.version, name);
        db.numOfUser = 3;
        for (int i = 0; i < 3; ++i) db.users[i] = account(name);
        bool documented = true;
        for (int round = 0; round < 60; ++round) {
            const int32_t status = writeUserdb(&db);
            documented &=
                status == SWSETTING_OK || status == SWSETTING_E_PARSE || status == SWSETTING_E_SAVE;
        }
        return documented;
    };
#if defined(_WIN32)
    // Each thread sets only its own flag, and the flags are read after both joins, so no lock is
    // needed.
    bool okA = false, okB = false;
    std::thread a([&] { okA = writer("A"); });
    std::thread b([&] { okB = writer("B"); });
    a.join();
    b.join();
    EXPECT_TRUE(okA && okB);
#else
    std::vector<pid_t> children;
    for (const char *name : {"A", "B"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child without running destructors or exit handlers. A normal return would
        // run the fixture's cleanup in the child while the parent and the other writer still use
        // the folder.
        if (pid == 0) ::_exit(writer(name) ? 0 : 1);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal counts as a failure too, not only one with a nonzero exit
        // code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
#endif
    Userdb back{};
    ASSERT_EQ(readUserdb(&back, path.c_str()), SWSETTING_OK);
    const std::string winner = back.version;
    // Either writer may come last. Should every write have failed, the version would still be 1.0
    // and this check would catch it.
    ASSERT_TRUE(winner == "A" || winner == "B") << winner;
    ASSERT_EQ(back.numOfUser, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.users[i].name, winner);
}

}  // namespace
