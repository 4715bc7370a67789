// What the library trusts, as a caller of the shared library sees it: every
// export with a null pointer; links another user planted in a settings
// folder; settings files planted in a folder others may add files to;
// FIFOs, sockets, devices and folders where a file should be; a
// configuration file others may write; the modes of the files it saves
// (invariants 2 and 7 of os/file_system.h).
#include <gtest/gtest.h>
#include <swsetting/swsetting.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using swsetting::test::readFile;
using swsetting::test::ScopedEnvironment;
using swsetting::test::writeFile;

// ---- Null pointers --------------------------------------------------------

struct NullCase {
    const char *name;
    std::function<std::int32_t()> call;
};

// Every pointer an export needs, left null in turn.
const std::vector<NullCase> &nullCases() {
    static const std::vector<NullCase> cases = {
        {"readEmailSetting", [] { return readEmailSetting(nullptr); }},
        {"writeEmailSetting", [] { return writeEmailSetting(nullptr); }},
        {"readBGASchdSetting", [] { return readBGASchdSetting(nullptr); }},
        {"writeBGASchdSetting", [] { return writeBGASchdSetting(nullptr); }},
        {"readEvtlogSetting", [] { return readEvtlogSetting(nullptr); }},
        {"writeEvtlogSetting", [] { return writeEvtlogSetting(nullptr); }},
        {"readSwmgt", [] { return readSwmgt(nullptr, nullptr); }},
        {"writeSwmgtDaemonStarttype",
         [] { return writeSwmgtDaemonStarttype(nullptr, nullptr, 2); }},
        {"createUserdbRecord",
         [] {
             std::uint8_t created = 7;
             const std::int32_t status = createUserdb(nullptr, &created);
             return created == 0 ? status : -1;
         }},
        {"createUserdbCreated",
         [] {
             Userdb db{};
             return createUserdb(&db, nullptr);
         }},
        {"readUserdbRecord", [] { return readUserdb(nullptr, "userdb.xml"); }},
        {"readUserdbPath",
         [] {
             Userdb db{};
             return readUserdb(&db, nullptr);
         }},
        {"writeUserdb", [] { return writeUserdb(nullptr); }},
    };
    return cases;
}

class NullPointerTest : public ::testing::TestWithParam<NullCase> {
protected:
    swsetting::test::SettingsFolder folder;
    ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", std::string("null-key")};
    ScopedEnvironment admin{"SWSETTING_ADMIN_PASSWORD", std::string("null-admin")};
};

TEST_P(NullPointerTest, ReturnsNullArgumentAndCreatesNoFile) {
    EXPECT_EQ(GetParam().call(), SWSETTING_E_NULL_ARGUMENT);
    EXPECT_TRUE(stdfs::is_empty(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Exports, NullPointerTest, ::testing::ValuesIn(nullCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The calls that touch each family's file ------------------------------

// A call on one family's file and what it returns when the file may not be
// used; `prepare` puts the family's file in place where the call needs one.
struct FileCall {
    const char *name;
    const char *file;
    std::function<std::int32_t()> run;
    std::int32_t refused;
};

EmailSetting emailRecord() {
    EmailSetting s{};
    s.SMTPAuth = SWSETTING_SMTP_AUTH_NONE;
    s.SMTPPort = 2525;
    std::strcpy(s.SMTPHost, "mail.example");
    return s;
}

// The two calls that need a configuration value, with the configuration
// file at `config` and no variable set: the default user database's
// administrator password and the cipher key of a password that is written.
// A usable file gives both; an unusable one gives SWSETTING_E_CONFIG and
// leaves the settings folder empty.
void expectConfiguration(const std::string &config, bool usable, const stdfs::path &settings) {
    ScopedEnvironment file("SWSETTING_CONFIG", config);
    ScopedEnvironment noPassword("SWSETTING_ADMIN_PASSWORD", std::nullopt);
    ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", std::nullopt);
    Userdb db{};
    std::uint8_t created = 0;
    EmailSetting s = emailRecord();
    s.SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
    std::strcpy(s.password, "secret");
    if (usable) {
        EXPECT_EQ(createUserdb(&db, &created), SWSETTING_OK);
        EXPECT_EQ(created, 1);
        EXPECT_STREQ(db.users[0].password, "configured-admin");
        EXPECT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    } else {
        EXPECT_EQ(createUserdb(&db, &created), SWSETTING_E_CONFIG);
        EXPECT_EQ(writeEmailSetting(&s), SWSETTING_E_CONFIG);
        EXPECT_TRUE(stdfs::is_empty(settings));
    }
}

const std::vector<FileCall> &writers() {
    static const std::vector<FileCall> calls = {
        {"writeEmailSetting", "emailsetting.xml",
         [] {
             EmailSetting s = emailRecord();
             return writeEmailSetting(&s);
         },
         SWSETTING_E_SAVE},
        // The schedules and users are loaded before they are written: a file
        // that may not be used is no document to write into.
        {"writeBGASchdSetting", "bgasetting.xml",
         [] {
             BGASchdSetting s{};
             std::strcpy(s.version, "2.0");
             return writeBGASchdSetting(&s);
         },
         SWSETTING_E_PARSE},
        {"writeEvtlogSetting", "evtlogsetting.xml",
         [] {
             EvtlogSetting s{};
             s.logLocations = SWSETTING_EVTLOG_FILE;
             return writeEvtlogSetting(&s);
         },
         SWSETTING_E_SAVE},
        {"writeUserdb", "userdb.xml",
         [] {
             Userdb db{};
             std::strcpy(db.version, "2.0");
             return writeUserdb(&db);
         },
         SWSETTING_E_PARSE},
    };
    return calls;
}

const std::vector<FileCall> &readers() {
    static const std::vector<FileCall> calls = {
        {"readEmailSetting", "emailsetting.xml",
         [] {
             EmailSetting s{};
             return readEmailSetting(&s);
         },
         SWSETTING_E_PARSE},
        {"readBGASchdSetting", "bgasetting.xml",
         [] {
             BGASchdSetting s{};
             return readBGASchdSetting(&s);
         },
         SWSETTING_E_PARSE},
        {"readEvtlogSetting", "evtlogsetting.xml",
         [] {
             EvtlogSetting s{};
             return readEvtlogSetting(&s);
         },
         SWSETTING_E_PARSE},
        {"createUserdb", "userdb.xml",
         [] {
             Userdb db{};
             std::uint8_t created = 0;
             return createUserdb(&db, &created);
         },
         SWSETTING_E_PARSE},
    };
    return calls;
}

#if !defined(_WIN32)

// The unprivileged user (and group) of Debian's base system.
constexpr uid_t kNobody = 65534;

// A deadline for calls that might wait for ever: past it the process dies
// of SIGALRM, which fails the test instead of hanging it.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
};

struct Mode {
    uid_t owner;
    gid_t group;
    mode_t mode;
};
std::optional<Mode> modeOf(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Mode{st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The document each family's first read writes, made once in a folder of
// its own: what a followed link would find a valid file.
const std::string &validDocument(const std::string &file) {
    static const std::vector<std::pair<std::string, std::string>> documents = [] {
        swsetting::test::SettingsFolder scratch;
        ScopedEnvironment admin("SWSETTING_ADMIN_PASSWORD", std::string("valid-admin"));
        std::vector<std::pair<std::string, std::string>> made;
        for (const FileCall &reader : readers()) {
            reader.run();
            made.emplace_back(reader.file, readFile(scratch.file(reader.file)).value_or(""));
        }
        return made;
    }();
    for (const auto &[name, bytes] : documents)
        if (name == file) return bytes;
    static const std::string none;
    return none;
}

// A settings folder of its own beside a root-only folder of files that a
// planted link could point at.
class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
        stdfs::create_directory(settings_);
        stdfs::create_directory(elsewhere_);
        ASSERT_EQ(::chmod(elsewhere_.c_str(), 0700), 0);
    }

    // The settings folder that the agent reports.
    std::string settings(const std::string &name) const { return (settings_ / name).string(); }
    // A root-only file outside it.
    std::string elsewhere(const std::string &name) const { return (elsewhere_ / name).string(); }

    swsetting::test::ScratchFolder scratch_;
    const stdfs::path settings_ = scratch_.path() / "settings";
    const stdfs::path elsewhere_ = scratch_.path() / "root-only";
    ScopedEnvironment agent_{"AGENT_SETTING_PATH", settings_.string()};
    ScopedEnvironment config_{"SWSETTING_CONFIG", (scratch_.path() / "none.conf").string()};
    ScopedEnvironment key_{"SWSETTING_MAIL_PASSWORD_KEY", std::string("trust-key")};
    ScopedEnvironment admin_{"SWSETTING_ADMIN_PASSWORD", std::string("trust-admin")};
};

// ---- Links planted by another user ------------------------------------------

enum class LinkKind { ToAFile, Dangling, Chain };
enum class Planter { FolderOwner, LinkOwner, Root };
enum class Operation { Write, FirstRead, EmailRecovery, ReadUserdbPath };

struct LinkCase {
    LinkKind kind;
    Planter planter;
    Operation operation;
    const FileCall *call;
};

std::string linkCaseName(const ::testing::TestParamInfo<LinkCase> &info) {
    const LinkCase &c = info.param;
    static const char *kinds[] = {"LinkToAFile", "DanglingLink", "LinkChain"};
    static const char *planters[] = {"InAnotherUsersFolder", "OwnedByAnotherUser",
                                     "OfRootsOwnFolder"};
    const std::string what = c.call                                    ? c.call->name
                             : c.operation == Operation::EmailRecovery ? "emailRecovery"
                                                                       : "readUserdbPath";
    return std::string(kinds[static_cast<int>(c.kind)]) + planters[static_cast<int>(c.planter)] +
           "_" + what;
}

std::vector<LinkCase> linkCases() {
    std::vector<LinkCase> cases;
    for (const LinkKind kind : {LinkKind::ToAFile, LinkKind::Dangling, LinkKind::Chain})
        for (const Planter planter : {Planter::FolderOwner, Planter::LinkOwner, Planter::Root}) {
            for (const FileCall &call : writers())
                cases.push_back({kind, planter, Operation::Write, &call});
            for (const FileCall &call : readers())
                cases.push_back({kind, planter, Operation::FirstRead, &call});
            cases.push_back({kind, planter, Operation::EmailRecovery, nullptr});
            cases.push_back({kind, planter, Operation::ReadUserdbPath, nullptr});
        }
    return cases;
}

class PlantedLinkTest : public TrustTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, IsFollowedOnlyWhereRootOrTheCallerOwnsIt) {
    const LinkCase &c = GetParam();
    const char *file = c.call                                    ? c.call->file
                       : c.operation == Operation::EmailRecovery ? "emailsetting.xml"
                                                                 : "userdb.xml";
    // What the link leads to: a valid document of the family (damaged for
    // the recovery), or nothing.
    const std::string target = elsewhere(file);
    std::optional<std::string> before;
    if (c.kind != LinkKind::Dangling) {
        before =
            c.operation == Operation::EmailRecovery ? std::string("<damaged") : validDocument(file);
        writeFile(target, *before);
    }
    const std::string link = settings(file);
    if (c.kind == LinkKind::Chain) {
        stdfs::create_symlink(target, settings("hop"));
        stdfs::create_symlink("hop", link);
    } else {
        stdfs::create_symlink(target, link);
    }
    if (c.planter == Planter::FolderOwner) {
        ASSERT_EQ(::chown(settings_.c_str(), kNobody, kNobody), 0);
    }
    if (c.planter == Planter::LinkOwner) {
        const std::string planted = c.kind == LinkKind::Chain ? settings("hop") : link;
        ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
    }

    std::int32_t status;
    if (c.operation == Operation::EmailRecovery) {
        EmailSetting s{};
        status = readEmailSetting(&s);
    } else if (c.operation == Operation::ReadUserdbPath) {
        Userdb db{};
        status = readUserdb(&db, link.c_str());
    } else {
        status = c.call->run();
    }

    if (c.planter != Planter::Root) {
        EXPECT_EQ(status, c.call ? c.call->refused : SWSETTING_E_PARSE);
        EXPECT_EQ(readFile(target), before) << "the link's target was touched";
        EXPECT_TRUE(stdfs::is_symlink(link));
        EXPECT_FALSE(stdfs::exists(settings(std::string(file) + ".old")));
        return;
    }
    // Root's own links are followed as they always were.
    const bool missing = c.kind == LinkKind::Dangling;
    if (c.operation == Operation::EmailRecovery) {
        // The damaged file's link is moved aside and a default put in its place.
        EXPECT_EQ(status, SWSETTING_OK);
        EXPECT_EQ(stdfs::is_symlink(settings("emailsetting.xml.old")), !missing);
        return;
    }
    if (c.operation == Operation::ReadUserdbPath) {
        EXPECT_EQ(status, missing ? SWSETTING_E_PARSE : SWSETTING_OK);
        return;
    }
    EXPECT_TRUE(stdfs::is_symlink(link));
    const bool loadsFirst = c.operation == Operation::Write && c.call->refused == SWSETTING_E_PARSE;
    if (missing && loadsFirst) {
        EXPECT_EQ(status, SWSETTING_E_PARSE);
        EXPECT_FALSE(stdfs::exists(target));
    } else {
        EXPECT_EQ(status, SWSETTING_OK);
        EXPECT_TRUE(stdfs::exists(target)) << "nothing saved through root's own link";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest, ::testing::ValuesIn(linkCases()), linkCaseName);

// ---- Settings files planted by another account ------------------------------

// readUserdb on the settings folder's user database, by its path.
const FileCall kReadUserdbPath = {
    "readUserdbPath", "userdb.xml",
    [] {
        const std::string path = std::string(std::getenv("AGENT_SETTING_PATH")) + "/userdb.xml";
        Userdb db{};
        return readUserdb(&db, path.c_str());
    },
    SWSETTING_E_PARSE};

// Every call on a settings file: the readers, readUserdb's path, the writers.
std::vector<const FileCall *> everyFileCall() {
    std::vector<const FileCall *> calls;
    for (const FileCall &call : readers()) calls.push_back(&call);
    calls.push_back(&kReadUserdbPath);
    for (const FileCall &call : writers()) calls.push_back(&call);
    return calls;
}

// A root folder that accounts other than root may add files to.
struct OpenFolder {
    const char *name;
    mode_t mode;
    gid_t group;
};
const OpenFolder kOpenFolders[] = {
    {"WritableByAll", 0777, 0},
    {"Sticky", 01777, 0},  // others still add files, only not remove root's
    {"WritableByAnotherGroup", 0775, kNobody},
};

// What lies there in place of a settings file.
enum class Planted {
    AnothersDocument,         // a valid document that another account owns
    AnothersDamagedFile,      // one the e-mail reader's recovery would move aside
    RootsFileOthersMayWrite,  // root's, but 0666
};

struct PlantedCase {
    const OpenFolder *folder;
    Planted planted;
    const FileCall *call;
};

std::vector<PlantedCase> plantedCases() {
    std::vector<PlantedCase> cases;
    for (const OpenFolder &folder : kOpenFolders)
        for (const FileCall *call : everyFileCall()) {
            cases.push_back({&folder, Planted::AnothersDocument, call});
            cases.push_back({&folder, Planted::RootsFileOthersMayWrite, call});
            if (std::strcmp(call->name, "readEmailSetting") == 0)
                cases.push_back({&folder, Planted::AnothersDamagedFile, call});
        }
    return cases;
}

std::string plantedCaseName(const ::testing::TestParamInfo<PlantedCase> &info) {
    static const char *planted[] = {"AnothersDocument", "AnothersDamagedFile",
                                    "RootsFileOthersMayWrite"};
    const PlantedCase &c = info.param;
    return std::string(c.folder->name) + "_" + planted[static_cast<int>(c.planted)] + "_" +
           c.call->name;
}

// Every entry of a folder, sorted: name, inode, owner, group, mode and a
// digest of its bytes, so that a file used, replaced, moved aside, or one
// put beside it, shows.
std::string folderState(const stdfs::path &folder) {
    std::vector<std::string> entries;
    for (const stdfs::directory_entry &entry : stdfs::directory_iterator(folder)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        const std::string bytes = readFile(entry.path().string()).value_or("");
        std::ostringstream line;
        line << entry.path().filename().string() << " inode " << st.st_ino << " " << st.st_uid
             << ":" << st.st_gid << " " << std::oct << (st.st_mode & 07777) << std::dec << " "
             << bytes.size() << " bytes #" << std::hash<std::string>{}(bytes);
        entries.push_back(line.str());
    }
    std::sort(entries.begin(), entries.end());
    std::string state;
    for (const std::string &entry : entries) state += entry + "\n";
    return state;
}

class PlantedFileTest : public TrustTest, public ::testing::WithParamInterface<PlantedCase> {};

// In a folder that other accounts may add files to, a settings file is used
// only when root (or the caller) owns it and nobody else may write it: the
// reader and the writer refuse, and the file is neither read, replaced nor
// moved aside, and no default or temporary file is put beside it.
TEST_P(PlantedFileTest, IsNeverUsedMovedOrChanged) {
    const PlantedCase &c = GetParam();
    ASSERT_EQ(::chown(settings_.c_str(), 0, c.folder->group), 0);
    ASSERT_EQ(::chmod(settings_.c_str(), c.folder->mode), 0);
    const std::string path = settings(c.call->file);
    writeFile(path, c.planted == Planted::AnothersDamagedFile ? std::string("<damaged")
                                                              : validDocument(c.call->file));
    const bool roots = c.planted == Planted::RootsFileOthersMayWrite;
    ASSERT_EQ(::chown(path.c_str(), roots ? 0 : kNobody, roots ? 0 : kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), roots ? 0666 : 0644), 0);
    const std::string before = folderState(settings_);

    EXPECT_EQ(c.call->run(), c.call->refused);
    EXPECT_EQ(folderState(settings_), before);
}

INSTANTIATE_TEST_SUITE_P(OpenFolders, PlantedFileTest, ::testing::ValuesIn(plantedCases()),
                         plantedCaseName);

// Where the files are used as always: the agent's account owning its folder
// and files, root's own files in a folder others may write, and the
// caller's own files there (the caller being the agent's account).
struct UsableCase {
    const char *name;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t folderMode;
    uid_t fileOwner;
    bool callerOwnsTheFiles;  // the calls run as the files' owner, not as root
};

class UsableFileTest : public TrustTest, public ::testing::WithParamInterface<UsableCase> {};

// Every reader and writer succeeds, and every file keeps its owner.
TEST_P(UsableFileTest, IsReadAndSavedAsAlways) {
    const UsableCase &c = GetParam();
    for (const FileCall &reader : readers()) {
        const std::string path = settings(reader.file);
        writeFile(path, validDocument(reader.file));
        ASSERT_EQ(::chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    ASSERT_EQ(::chown(settings_.c_str(), c.folderOwner, c.folderGroup), 0);
    ASSERT_EQ(::chmod(settings_.c_str(), c.folderMode), 0);

    const auto everyCallSucceeds = [] {
        bool all = true;
        for (const FileCall *call : everyFileCall()) {
            const std::int32_t status = call->run();
            EXPECT_EQ(status, SWSETTING_OK) << call->name;
            all = all && status == SWSETTING_OK;
        }
        return all;
    };
    if (c.callerOwnsTheFiles) {
        EXPECT_TRUE(swsetting::test::asNobody(everyCallSucceeds));
    } else {
        everyCallSucceeds();
    }
    for (const FileCall &reader : readers()) {
        const std::optional<Mode> mode = modeOf(settings(reader.file));
        ASSERT_TRUE(mode) << reader.file;
        EXPECT_EQ(mode->owner, c.fileOwner) << reader.file;
    }
    EXPECT_FALSE(stdfs::exists(settings("emailsetting.xml.old")));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UsableFileTest,
    ::testing::Values(UsableCase{"TheAgentsOwnFolder", kNobody, kNobody, 0755, kNobody, false},
                      UsableCase{"TheAgentsOwnPrivateFolder", kNobody, kNobody, 0700, kNobody,
                                 false},
                      UsableCase{"RootsFilesInAFolderWritableByAll", 0, 0, 0777, 0, false},
                      UsableCase{"RootsFilesInAStickyFolder", 0, 0, 01777, 0, false},
                      UsableCase{"RootsFilesInAFolderOfAnotherGroup", 0, kNobody, 0775, 0, false},
                      UsableCase{"TheCallersOwnFilesInAStickyFolder", 0, 0, 01777, kNobody, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Files that are not regular files ---------------------------------------

enum class Oddity { Fifo, Folder, Socket, LinkToDevZero };

void makeOddity(Oddity oddity, const std::string &path) {
    switch (oddity) {
        case Oddity::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Oddity::Folder:
            stdfs::create_directory(path);
            break;
        case Oddity::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(fd, 1), 0);  // left open: a peer would be answered
            break;
        }
        case Oddity::LinkToDevZero:
            stdfs::create_symlink("/dev/zero", path);
            break;
    }
}

struct OddCase {
    Oddity oddity;
    const FileCall *call;  // null: the configuration file, then readUserdb's path
    bool configuration;
};

std::vector<OddCase> oddCases() {
    std::vector<OddCase> cases;
    for (const Oddity oddity :
         {Oddity::Fifo, Oddity::Folder, Oddity::Socket, Oddity::LinkToDevZero}) {
        for (const FileCall &call : readers()) cases.push_back({oddity, &call, false});
        for (const FileCall &call : writers()) cases.push_back({oddity, &call, false});
        cases.push_back({oddity, nullptr, false});
        cases.push_back({oddity, nullptr, true});
    }
    return cases;
}

std::string oddCaseName(const ::testing::TestParamInfo<OddCase> &info) {
    static const char *oddities[] = {"Fifo", "Folder", "Socket", "LinkToDevZero"};
    const OddCase &c = info.param;
    const std::string what = c.call            ? c.call->name
                             : c.configuration ? "configuration"
                                               : "readUserdbPath";
    return std::string(oddities[static_cast<int>(c.oddity)]) + "_" + what;
}

class NotARegularFileTest : public TrustTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(NotARegularFileTest, GivesAStatusAtOnceAndWritesNothingOverIt) {
    const OddCase &c = GetParam();
    const Deadline deadline(20);
    if (c.configuration) {
        // A call that needs a value from the file: the default user
        // database's administrator password.
        const std::string config = (scratch_.path() / "swsetting.conf").string();
        makeOddity(c.oddity, config);
        ScopedEnvironment file("SWSETTING_CONFIG", config);
        ScopedEnvironment noPassword("SWSETTING_ADMIN_PASSWORD", std::nullopt);
        Userdb db{};
        std::uint8_t created = 0;
        EXPECT_EQ(createUserdb(&db, &created), SWSETTING_E_CONFIG);
        EXPECT_FALSE(stdfs::exists(settings("userdb.xml")));
        return;
    }
    const std::string path = settings(c.call ? c.call->file : "userdb.xml");
    makeOddity(c.oddity, path);
    std::int32_t status;
    if (c.call) {
        status = c.call->run();
    } else {
        Userdb db{};
        status = readUserdb(&db, path.c_str());
    }
    EXPECT_EQ(status, c.call ? c.call->refused : SWSETTING_E_PARSE);
    // Nothing recovered, moved aside or written over it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(settings_), stdfs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Oddities, NotARegularFileTest, ::testing::ValuesIn(oddCases()),
                         oddCaseName);

// ---- The configuration file ---------------------------------------------------

struct ConfigurationCase {
    const char *name;
    std::string content;
    mode_t mode;
    uid_t owner;
    mode_t folderMode;
    bool usable;
};

class ConfigurationTrustTest : public TrustTest,
                               public ::testing::WithParamInterface<ConfigurationCase> {};

// The two calls that need a configuration value: the default user
// database's administrator password, and the cipher key of a password that
// is written.
TEST_P(ConfigurationTrustTest, IsUsedOnlyWhenNobodyElseCanWriteIt) {
    const ConfigurationCase &c = GetParam();
    const stdfs::path folder = scratch_.path() / "etc";
    stdfs::create_directory(folder);
    const std::string config = (folder / "swsetting.conf").string();
    writeFile(config, c.content);
    ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(config.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    expectConfiguration(config, c.usable, settings_);
}

const std::string kGoodConfiguration =
    "# the deployment's settings\nadminPassword = configured-admin\nmailPasswordKey = k\n";

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigurationTrustTest,
    ::testing::Values(
        ConfigurationCase{"GoodFileInGoodFolder", kGoodConfiguration, 0600, 0, 0755, true},
        ConfigurationCase{"ReadableByOthers", kGoodConfiguration, 0644, 0, 0755, true},
        ConfigurationCase{"WritableByAll", kGoodConfiguration, 0666, 0, 0755, false},
        ConfigurationCase{"WritableByGroup", kGoodConfiguration, 0620, 0, 0755, false},
        ConfigurationCase{"OwnedByAnotherUser", kGoodConfiguration, 0600, kNobody, 0755, false},
        ConfigurationCase{"FolderWritableByOthers", kGoodConfiguration, 0600, 0, 0777, false},
        ConfigurationCase{"FolderWritableBySticky", kGoodConfiguration, 0600, 0, 01777, false},
        ConfigurationCase{"NulInTheValuesLines",
                          "adminPassword = configured-admin\0x\nmailPasswordKey = k\0x\n"s, 0600, 0,
                          0755, false},
        ConfigurationCase{"NulInACommentBeforeThem", "# note\0x\n"s + kGoodConfiguration, 0600, 0,
                          0755, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Modes --------------------------------------------------------------------

using swsetting::test::ScopedUmask;

struct NewFileMode {
    const char *file;
    mode_t mode;
};

// New files are never writable by group or others whatever the umask, and a
// file that holds a secret is its owner's alone.
TEST_F(TrustTest, NewFilesAreNeverWritableByOthersWhateverTheUmask) {
    const NewFileMode expected[] = {{"emailsetting.xml", 0600},
                                    {"bgasetting.xml", 0644},
                                    {"evtlogsetting.xml", 0600},
                                    {"userdb.xml", 0600}};
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        ScopedUmask umask(mask);
        for (const NewFileMode &file : expected) stdfs::remove(settings(file.file));
        for (const FileCall &reader : readers()) ASSERT_EQ(reader.run(), SWSETTING_OK);
        for (const NewFileMode &file : expected) {
            const mode_t wanted = file.mode & ~mask;
            EXPECT_EQ(modeOf(settings(file.file))->mode, wanted)
                << file.file << " under umask " << std::oct << mask;
        }
    }
}

struct ReplacedCase {
    const char *file;
    mode_t before;
    mode_t after;
};

// A replaced file keeps its owner, group and mode, except that a secret is
// never left to others: a user database of the agent's account that others
// could read comes back for the account and its group alone.
TEST_F(TrustTest, AReplacedSecretIsNeverLeftToOthers) {
    const ReplacedCase cases[] = {
        {"emailsetting.xml", 0644, 0640}, {"evtlogsetting.xml", 0666, 0660},
        {"userdb.xml", 0644, 0640},       {"userdb.xml", 0604, 0600},
        {"bgasetting.xml", 0664, 0664},   {"bgasetting.xml", 0600, 0600},
    };
    for (const FileCall &reader : readers()) ASSERT_EQ(reader.run(), SWSETTING_OK);
    for (const ReplacedCase &c : cases) {
        const std::string path = settings(c.file);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        for (const FileCall &writer : writers()) {
            if (std::strcmp(writer.file, c.file) == 0) {
                ASSERT_EQ(writer.run(), SWSETTING_OK);
            }
        }
        const std::optional<Mode> mode = modeOf(path);
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->owner, kNobody) << c.file;
        EXPECT_EQ(mode->group, kNobody) << c.file;
        EXPECT_EQ(mode->mode, c.after) << c.file << " was " << std::oct << c.before;
    }
}

#endif

#if defined(_WIN32)

// ---- Folders and files others may change (Windows) -------------------------

// A settings folder of its own in the scratch folder, whose DACL the tests
// change, and a configuration folder beside it.
class WindowsTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directory(settings_);
        stdfs::create_directory(etc_);
    }
    std::string settings(const std::string &name) const { return (settings_ / name).string(); }

    swsetting::test::ScratchFolder scratch_;
    const stdfs::path settings_ = scratch_.path() / "settings";
    const stdfs::path etc_ = scratch_.path() / "etc";
    ScopedEnvironment agent_{"AGENT_SETTING_PATH", settings_.string()};
    ScopedEnvironment config_{"SWSETTING_CONFIG", (scratch_.path() / "none.conf").string()};
    ScopedEnvironment key_{"SWSETTING_MAIL_PASSWORD_KEY", std::string("trust-key")};
    ScopedEnvironment admin_{"SWSETTING_ADMIN_PASSWORD", std::string("trust-admin")};
};

// In a folder that others may write (as %ProgramData% lets every user), the
// library creates, replaces and renames nothing: a reader makes no default
// file, a writer returns SWSETTING_E_SAVE and the files stay as they were,
// a damaged e-mail settings file is not moved aside. What is there is read.
TEST_F(WindowsTrustTest, NothingIsCreatedOrReplacedInAFolderOthersMayWrite) {
    {
        swsetting::test::OpenToEveryone open(settings_.string());
        for (const FileCall &reader : readers())
            EXPECT_EQ(reader.run(), reader.refused) << reader.name;
        EXPECT_TRUE(stdfs::is_empty(settings_));
    }
    for (const FileCall &reader : readers()) ASSERT_EQ(reader.run(), SWSETTING_OK) << reader.name;
    std::vector<std::optional<std::string>> before;
    for (const FileCall &writer : writers()) before.push_back(readFile(settings(writer.file)));
    {
        swsetting::test::OpenToEveryone open(settings_.string());
        for (const FileCall &writer : writers())
            EXPECT_EQ(writer.run(), SWSETTING_E_SAVE) << writer.name;
        for (const FileCall &reader : readers())
            EXPECT_EQ(reader.run(), SWSETTING_OK) << reader.name;
        for (std::size_t i = 0; i < writers().size(); ++i)
            EXPECT_TRUE(readFile(settings(writers()[i].file)) == before[i]) << writers()[i].name;

        writeFile(settings("emailsetting.xml"), "<damaged");
        EmailSetting s{};
        EXPECT_EQ(readEmailSetting(&s), SWSETTING_E_PARSE);
        EXPECT_EQ(readFile(settings("emailsetting.xml")), "<damaged");
        EXPECT_FALSE(stdfs::exists(settings("emailsetting.xml.old")));
    }
    // Once nobody else may write the folder again, saves go on.
    for (const FileCall &writer : writers()) EXPECT_EQ(writer.run(), SWSETTING_OK) << writer.name;
}

// A settings file that others may write, in a folder that others may add
// files to, is one anybody could have planted: no reader uses it, no
// writer that loads first writes into it, nothing is recovered, moved
// aside or replaced. In a folder nobody else may add files to, the same
// file is read as ever. (Wine reports every file as owned by the process's
// own account: only "others may write it" can be shown here, not a file
// another account owns; the pure function's table covers that.)
TEST_F(WindowsTrustTest, AFileOthersMayWriteInAFolderOthersMayAddFilesToIsNeverUsed) {
    for (const FileCall &reader : readers()) ASSERT_EQ(reader.run(), SWSETTING_OK) << reader.name;
    for (const FileCall &reader : readers()) {
        const std::string file = settings(reader.file);
        const auto before = readFile(file);
        swsetting::test::OpenToEveryone plantable(file);
        {
            swsetting::test::OpenToEveryone open(settings_.string());
            EXPECT_EQ(reader.run(), SWSETTING_E_PARSE) << reader.name;
            for (const FileCall &writer : writers()) {
                if (std::strcmp(writer.file, reader.file) == 0) {
                    EXPECT_EQ(writer.run(), writer.refused) << writer.name;
                }
            }
            EXPECT_TRUE(readFile(file) == before) << reader.file;
            EXPECT_EQ(
                std::distance(stdfs::directory_iterator(settings_), stdfs::directory_iterator()),
                static_cast<std::ptrdiff_t>(readers().size()))
                << "something recovered, moved aside or created beside " << reader.file;
        }
        EXPECT_EQ(reader.run(), SWSETTING_OK) << reader.name << " in a folder nobody else writes";
    }
}

struct WindowsConfigurationCase {
    const char *name;
    bool fileOpenToEveryone;
    bool folderOpenToEveryone;
    bool usable;
};

class WindowsConfigurationTrustTest
    : public WindowsTrustTest,
      public ::testing::WithParamInterface<WindowsConfigurationCase> {};

// The two calls that need a configuration value, as on POSIX.
TEST_P(WindowsConfigurationTrustTest, IsUsedOnlyWhenNobodyElseMayChangeItOrItsFolder) {
    const WindowsConfigurationCase &c = GetParam();
    const std::string config = (etc_ / "swsetting.conf").string();
    writeFile(config, "adminPassword = configured-admin\r\nmailPasswordKey = k\r\n");
    std::optional<swsetting::test::OpenToEveryone> openFile, openFolder;
    if (c.fileOpenToEveryone) openFile.emplace(config);
    if (c.folderOpenToEveryone) openFolder.emplace(etc_.string());
    expectConfiguration(config, c.usable, settings_);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsConfigurationTrustTest,
    ::testing::Values(WindowsConfigurationCase{"NobodyElseMayChangeIt", false, false, true},
                      WindowsConfigurationCase{"EveryoneMayWriteTheFile", true, false, false},
                      WindowsConfigurationCase{"EveryoneMayWriteTheFolder", false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

#endif

}  // namespace
