// swsettingctl never reports a change that did not happen: an assignment
// the library would drop or store otherwise is refused before anything is
// written, with the reason; one it stores reads back as given; a write that
// reads back otherwise is exit code 2, naming the field. The messages name
// what is wrong with the files and folders as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "swsettingctl_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::test {
namespace {

using SwsettingctlStorage = SwsettingctlTest;

// `count` numbers joined by commas.
std::string deviceList(int count, const std::string &number) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + number;
    return list;
}

struct Refused {
    const char *family;
    std::vector<std::string> assignments;
    const char *reason;
};

// Each refused with its reason, exit code 1, and no byte of any file
// written (the good assignments before the bad one included).
TEST_F(SwsettingctlStorage, AssignmentsTheLibraryWouldNotStoreAsGivenAreRefused) {
    const Refused cases[] = {
        // Fields the library sets itself.
        {"email", {"versionMajor=9"}, "versionMajor is read-only (the library always writes 3)"},
        {"email", {"PwdEncryptMethod=0"}, "PwdEncryptMethod is read-only"},
        {"evtlog", {"version=2.0"}, "version is read-only (the library always writes 1.0)"},
        {"evtlog", {"defaultSetting.syncInterval=5"}, "it reads back as 24"},
        {"schedules", {"numMPSchd=1", "mp.kind=2"}, "mp.kind is read-only"},
        // Fields the writer leaves out as the record is set.
        {"email",
         {"SMTPHost=changed", "username=alice"},
         "username: not stored as the record is now set (stored only while SMTPAuth is 4 "
         "(login))"},
        {"evtlog",
         {"httpForward.ip=10.0.0.1"},
         "httpForward.ip: not stored as httpForward is now set (stored only while spec is a "
         "predefined receiver"},
        {"evtlog",
         {"httpForward.spec=nx", "httpForward.url=http://receiver.example/"},
         "httpForward.url: not stored"},
        {"evtlog",
         {"defaultSetting.filename=a.log"},
         "(stored only while logLocations holds file)"},
        {"schedules",
         {"numMPSchd=1", "mp.recurMask=5"},
         "mp.recurMask: not stored as mp is now set (stored only while recurType is weekly or "
         "monthly)"},
        {"schedules", {"numMPSchd=1", "mp.recurType=daily", "mp.recurMask=5"}, "mp.recurMask"},
        {"schedules",
         {"numMPSchd=1", "mp.recurType=weekly", "mp.recurDayOfWeek=3"},
         "(stored only while recurType is monthly and recurDayPattern is ordinal)"},
        // Values the writer turns into others.
        {"schedules",
         {"numMPSchd=1", "mp.recurEndType=unset"},
         "mp.recurEndType: 0 (unset) is written as 1 (no end)"},
        {"evtlog",
         {"logLocations=system-logger-and-file"},
         "logLocations: 3 (system-logger-and-file) is written as 1 (system logger)"},
        {"evtlog",
         {"defaultSetting.logLocations=file", "defaultSetting.filename="},
         "defaultSetting.filename: an empty file name is not stored (it reads back as event.log)"},
        {"evtlog",
         {"defaultSetting.logLocations=file", "defaultSetting.maxFileSize=50"},
         "defaultSetting.maxFileSize: 50 is out of range (100 to 104857600)"},
        // A raised count without the entry it brings into use.
        {"evtlog", {"numSettings=1"}, "settings[0].WWN: an entry needs its WWN"},
        {"users", {"numOfUser=2"}, "users[1].name: an account needs a name"},
        {"users",
         {"numOfUser=2", "users[1].name=administrator"},
         "another account is named 'administrator'"},
        // Texts the file would change.
        {"email", {"subject=two\nlines"}, "subject: control character 0x0A at byte 4"},
        {"email", {std::string("from=a\x7f") + "b"}, "from: control character 0x7F at byte 2"},
        {"email", {"SMTPHost=(null)"}, "the text (null) reads back as the empty text"},
        {"users", {"users[0].fullName=(null)"}, "(null) reads back as the empty text"},
        {"email", {"subject=caf\xe9"}, "byte 4 (0xE9) is not UTF-8"},
        {"schedules", {"version=1\t0"}, "control character 0x09"},
        // Values out of the field's range, type or size (in bytes).
        {"email", {"SMTPPort=70000"}, "SMTPPort: 70000 is out of range (0 to 65535)"},
        {"email", {"SMTPPort=25x"}, "SMTPPort: \"25x\" is not a number"},
        {"email",
         {"subject=" + std::string(128, 's')},
         "subject: 128 bytes is longer than the field (at most 127 bytes)"},
        {"users",
         {"users[0].name=" + std::string(16, '\xc3') + std::string(16, '\xa9')},
         "users[0].name: 32 bytes is longer than the field (at most 31 bytes)"},
        {"email", {"SMTPAuth=maybe"}, "SMTPAuth: \"maybe\" is not one of 3 (no-login), 4 (login)"},
        {"email",
         {"SMTPAuth=login", "password=secret"},
         "passwords are never taken from the command line"},
        {"evtlog",
         {"httpForward.filterLevel=loud"},
         "httpForward.filterLevel: \"loud\" is not one of"},
        {"users", {"users[0].eventFilters.severity=1"}, "is not one of 2 (info)"},
        {"schedules", {"rc[0].enabled=1"}, "rc[0] is not in use (numRCSchd is 0)"},
        {"schedules", {"rc[4].enabled=1"}, "rc[4]: index out of range (0 to 3)"},
        {"schedules", {"rc[0.enabled=1"}, "malformed field path \"rc[0.enabled\""},
        {"schedules", {"numRCSchd=5"}, "numRCSchd: 5 is out of range (0 to 4)"},
        {"evtlog", {"numSettings=1", "settings[0].WWN=0123-4567"}, "is not a WWN"},
        {"schedules",
         {"numRCSchd=1", "rc[0].deviceID=" + deviceList(256, "65535")},
         "rc[0].deviceID: the list's text is 1535 bytes, more than the 1023 the file keeps"},
    };
    createAll();
    // The default file's logger logs to both; a write keeps one.
    ASSERT_EQ(run({"set", "evtlog", "logLocations=file"}).exitCode, 0);
    for (const Refused &c : cases) {
        const auto before = files();
        std::vector<std::string> command{"set", c.family};
        command.insert(command.end(), c.assignments.begin(), c.assignments.end());
        const ProcessResult result = run(command);
        EXPECT_EQ(result.exitCode, 1) << c.assignments.back() << "\n" << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.assignments.back() << "\n"
                                                                << result.err;
        EXPECT_EQ(files(), before) << c.assignments.back();
    }
}

struct Stored {
    const char *family;
    std::vector<std::string> assignments;
    // Field and the value get prints for it afterwards.
    std::vector<std::pair<std::string, std::string>> readBack;
};

// Each stored, read back by the tool as given (exit code 0), and then the
// same command again changes nothing.
TEST_F(SwsettingctlStorage, AssignmentsTheLibraryStoresReadBackAsGiven) {
    const Stored cases[] = {
        {"email", {"SMTPPort=2525"}, {{"SMTPPort", "2525"}}},
        {"email",
         {"username=alice", "SMTPAuth=login", "SMTPEncryption=STARTTLS"},
         {{"SMTPAuth", "4"}, {"username", "alice"}, {"SMTPEncryption", "2"}}},
        {"email",
         {"subject=Disk <1> & \"more\" \xc3\xbc\xe6\x9d\x8e", "from=  padded  "},
         {{"subject", "Disk <1> & \"more\" \xc3\xbc\xe6\x9d\x8e"}, {"from", "  padded  "}}},
        {"email",
         {"versionMinor=7", "setByUser=true"},
         {{"versionMinor", "7"}, {"setByUser", "1"}}},
        {"schedules",
         {"mp.recurMask=5", "mp.recurInterval=2", "mp.recurType=weekly", "numMPSchd=1"},
         {{"mp.recurType", "2"},
          {"mp.recurMask", "5"},
          {"mp.recurInterval", "2"},
          {"mp.recurEndType", "1"}}},
        {"schedules",
         {"numRCSchd=1", "rc[0].recurType=monthly", "rc[0].recurDayPattern=ordinal",
          "rc[0].recurOrdinal=2", "rc[0].recurDayOfWeek=3", "rc[0].recurMask=0x0102",
          "rc[0].deviceID=3,5,7", "rc[0].recurEndType=end-count"},
         {{"rc[0].recurMask", "258"},
          {"rc[0].recurOrdinal", "2"},
          {"rc[0].recurDayOfWeek", "3"},
          {"rc[0].deviceID", "3,5,7"},
          {"rc[0].recurEndType", "2"},
          {"rc[0].kind", "1"}}},
        {"schedules", {"numSCSchd=3", "sc.startTime=65535"}, {{"sc.startTime", "65535"}}},
        {"schedules",
         {"numRCSchd=2", "rc[1].deviceID=" + deviceList(256, "999")},
         {{"rc[1].deviceID", deviceList(256, "999")}}},
        {"evtlog",
         {"numSettings=1", "settings[0].WWN=0123-4567-89ab-CDEF"},
         {{"settings[0].WWN", "0123-4567-89ab-CDEF"},
          {"settings[0].logLocations", "1"},
          {"settings[0].pollingInterval", "17"}}},
        {"evtlog",
         {"httpForward.spec=nx", "httpForward.ip=10.0.0.1", "httpForward.port=8443",
          "httpForward.ssl=true"},
         {{"httpForward.spec", "1"}, {"httpForward.ip", "10.0.0.1"}, {"httpForward.port", "8443"}}},
        {"evtlog",
         {"defaultSetting.logLocations=file", "defaultSetting.filename=/var/log/a.log",
          "defaultSetting.maxFileSize=100"},
         {{"defaultSetting.filename", "/var/log/a.log"}, {"defaultSetting.maxFileSize", "100"}}},
        {"evtlog", {"logLocations=file"}, {{"logLocations", "2"}}},
        {"users",
         {"numOfUser=2", "users[1].name=bob", "users[1].email=bob@example.com"},
         {{"users[1].name", "bob"},
          {"users[1].enabled", "0"},
          {"users[1].eventFilters.severity", "255"}}},
        {"users",
         {"users[0].eventFilters.severity=warning"},
         {{"users[0].eventFilters.severity", "3"}}},
    };
    for (const Stored &c : cases) {
        std::vector<std::string> command{"set", c.family};
        command.insert(command.end(), c.assignments.begin(), c.assignments.end());
        const ProcessResult set = run(command);
        ASSERT_EQ(set.exitCode, 0) << c.assignments.front() << "\n" << set.err;
        for (const auto &[field, value] : c.readBack) {
            const ProcessResult got = run({"get", c.family, field});
            EXPECT_EQ(got.out, value + "\n") << field << "\n" << got.err;
        }
        const auto before = files();
        const ProcessResult again = run(command);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, "unchanged\n") << c.assignments.front();
        EXPECT_EQ(files(), before) << c.assignments.front();
    }
}

// A schedule file without its NTP list keeps the count but not the entry:
// the write is made, reads back otherwise, and says which field.
TEST_F(SwsettingctlStorage, AWriteThatReadsBackOtherwiseIsExitCodeTwoNamingTheField) {
    createAll();
    std::string bga = *readFile(file("bgasetting.xml"));
    const std::size_t list = bga.find("<NTPSchdList>");
    const std::size_t end = bga.find("</NTPSchdList>");
    ASSERT_NE(list, std::string::npos);
    bga.erase(list, end + std::string("</NTPSchdList>").size() - list);
    writeFile(file("bgasetting.xml"), bga);

    const ProcessResult result = run({"set", "schedules", "numNTPSchd=1", "ntp.startTime=120"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("schedules was written but reads back otherwise than asked"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("schedules.ntp.startTime: 120 -> 0"), std::string::npos)
        << result.err;
}

// reset writes the defaults and exits 0 only when the family reads
// afterwards; a file that is no user database stays one, whatever is
// written into it.
TEST_F(SwsettingctlStorage, ResetExitsZeroOnlyWhenTheFamilyReadsAfterwards) {
    ASSERT_EQ(run({"set", "email", "SMTPPort=2525", "SMTPHost=mail.example.com"}).exitCode, 0);
    const ProcessResult reset = run({"reset", "email"});
    ASSERT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(run({"get", "email", "SMTPPort"}).out, "25\n");
    EXPECT_EQ(run({"reset", "email"}).out, "unchanged\n");

    writeFile(file("userdb.xml"),
              "<?xml version=\"1.0\"?><accounts><overall/><repository/></accounts>");
    const ProcessResult foreign = run({"reset", "users"});
    EXPECT_EQ(foreign.exitCode, 2);
    EXPECT_NE(foreign.err.find("userdb.xml in " + settings() + " is no user database"),
              std::string::npos)
        << foreign.err;

    writeFile(file("bgasetting.xml"), "not a document");
    const ProcessResult damaged = run({"reset", "schedules"});
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_NE(damaged.err.find("cannot parse bgasetting.xml"), std::string::npos) << damaged.err;
}

// A damaged e-mail file read by a set is replaced by the defaults: the set
// is not made on them as if they were the settings.
TEST_F(SwsettingctlStorage, ASetOnARecoveredFileWritesNothing) {
    writeFile(file("emailsetting.xml"), "<emailSetting><SMTPHost>");
    const ProcessResult result = run({"set", "email", "SMTPPort=2525"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("emailsetting.xml was damaged: the library moved it to "
                              "emailsetting.xml.old and wrote the defaults, so nothing was "
                              "written"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(run({"get", "email", "SMTPPort"}).out, "25\n");
}

TEST_F(SwsettingctlStorage, AUserDatabaseHeldByAnotherProcessIsNamedSo) {
    createAll();
#if defined(_WIN32)
    HANDLE held = CreateFileA(file("userdb.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
    const int held = open(file("userdb.xml").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif
    const ProcessResult result = run({"users", "list"});
#if defined(_WIN32)
    CloseHandle(held);
#else
    close(held);
#endif
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("userdb.xml in " + settings() +
                              " is held by another process; try again (0x80000)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;

    // Its limit is the user database's own, in bytes.
    writeFile(file("userdb.xml"), std::string((1u << 20) + 1, ' '));
    const ProcessResult large = run({"users", "list"});
    EXPECT_EQ(large.exitCode, 2);
    EXPECT_NE(large.err.find("is larger than 1 MiB (1048576 bytes), which the library does not "
                             "read"),
              std::string::npos)
        << large.err;
}

// A settings folder that is not there, or not readable, is named as such,
// with the system's reason and where the folder came from.
TEST_F(SwsettingctlStorage, AMissingOrUnreadableSettingsFolderIsNamedWithTheReason) {
    const std::string missing = folder.file("nowhere");
    const ProcessResult result = run({"show", "email"}, "", missing);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("the settings folder " + missing +
                              " does not exist (No such file or directory) (from --folder)"),
              std::string::npos)
        << result.err;

    ScopedEnvironment fromEnvironment("AGENT_SETTING_PATH", missing);
    const ProcessResult check = runProgram(SWSETTINGCTL, {"check"});
    EXPECT_NE(check.err.find("(from environment (AGENT_SETTING_PATH))"), std::string::npos)
        << check.err;
#if !defined(_WIN32)
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    // The build may lie where nobody can reach it (a checkout in a private
    // temporary folder).
    const pid_t probe = fork();
    if (probe == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && access(SWSETTINGCTL, X_OK) == 0 ? 0 : 1);
    int probed = 0;
    waitpid(probe, &probed, 0);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
        GTEST_SKIP() << "the user nobody cannot run " << SWSETTINGCTL << " where it is built";
    std::filesystem::permissions(settings(), std::filesystem::perms::owner_all);
    ProcessOptions asNobody;
    asNobody.inChild = [] { return setgid(65534) == 0 && setuid(65534) == 0; };
    const ProcessResult denied = run({"show", "email"}, asNobody);
    EXPECT_EQ(denied.exitCode, 2);
    EXPECT_NE(
        denied.err.find("cannot read the settings folder " + settings() + ": Permission denied"),
        std::string::npos)
        << denied.err;
#endif
}

// path marks what is missing and where each location came from.
TEST_F(SwsettingctlStorage, PathMarksWhatIsMissingAndWhereEachLocationComesFrom) {
    ASSERT_EQ(run({"show", "email"}).exitCode, 0);
    const ProcessResult path = run({"path"});
    ASSERT_EQ(path.exitCode, 0) << path.err;
    EXPECT_NE(path.out.find("settings folder: " + settings() + " (--folder)\n"), std::string::npos)
        << path.out;
    const auto inFolder = [&](const char *name) {
        return (std::filesystem::path(settings()) / name).string();
    };
    EXPECT_NE(path.out.find("email: " + inFolder("emailsetting.xml") + "\n"), std::string::npos)
        << path.out;
    EXPECT_NE(
        path.out.find("schedules: " + inFolder("bgasetting.xml") + " (missing: a read creates it)"),
        std::string::npos);
    EXPECT_NE(path.out.find("configuration file: " + folder.file("swsetting.conf") +
                            " (environment (SWSETTING_CONFIG); missing)"),
              std::string::npos)
        << path.out;
}

// A slip in a command, family or field is named with the nearest name.
TEST_F(SwsettingctlStorage, UnknownNamesAreNamedWithTheNearestOne) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"shwo", "email"}, "unknown command 'shwo' (did you mean 'show'?)"},
        {{"users", "lsit"}, "unknown command 'users lsit' (did you mean 'list'?)"},
        {{"show", "emial"}, "unknown family 'emial' (did you mean 'email'?)"},
        {{"get", "email", "smtpport"}, "unknown field 'smtpport' (did you mean 'SMTPPort'?)"},
        {{"set", "email", "SMTPPrt=1"}, "unknown field 'SMTPPrt' (did you mean 'SMTPPort'?)"},
        {{"get", "evtlog", "httpForward.urll"},
         "unknown field 'httpForward.urll' (did you mean 'url'?)"},
        {{"set", "schedules", "numrcschd=1"}, "(did you mean 'numRCSchd'?)"},
        {{"show", "zzzzzz"}, "unknown family 'zzzzzz'; the families are"},
    };
    for (const auto &[command, message] : cases) {
        const ProcessResult result = run(command);
        EXPECT_EQ(result.exitCode, 1) << command[0];
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

// A URL's user-info never shows; a dump of it loads back as the URL it was.
TEST_F(SwsettingctlStorage, AUrlsUserInfoIsMaskedAndLoadsBackWhole) {
    const std::string url = "https://feed:Url-S3cret@receiver.example:8443/events";
    ASSERT_EQ(run({"set", "evtlog", "httpForward.url=" + url}).exitCode, 0);
    const std::string masked = "https://***@receiver.example:8443/events";
    EXPECT_EQ(run({"get", "evtlog", "httpForward.url"}).out, masked + "\n");
    EXPECT_NE(run({"show", "evtlog"}).out.find("httpForward.url: " + masked + "\n"),
              std::string::npos);
    const ProcessResult dump = run({"dump"});
    EXPECT_EQ(dump.out.find("Url-S3cret"), std::string::npos);
    writeFile(folder.file("dump.json"), dump.out);
    const ProcessResult load = run({"load", folder.file("dump.json")});
    EXPECT_EQ(load.out, "unchanged\n") << load.err;
    EXPECT_NE(readFile(file("evtlogsetting.xml"))->find(url), std::string::npos);

    Json changed = Json::parse(dump.out);
    changed["evtlog"]["httpForward"]["url"] = "https://***@elsewhere.example/";
    writeFile(folder.file("masked.json"), changed.dump());
    const ProcessResult refused = run({"load", folder.file("masked.json")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("the user-info is masked (***): give the whole URL"),
              std::string::npos)
        << refused.err;
}

// Listings align by what a terminal shows, not by bytes.
TEST_F(SwsettingctlStorage, ListingsAlignByDisplayWidth) {
    for (const char *name : {"j\xc3\xbcrgen", "\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99"})
        ASSERT_EQ(run({"users", "add", name, "--no-password"}).exitCode, 0);
    const ProcessResult list = run({"users", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // Columns as a terminal counts them: a CJK character is two wide.
    const auto columnsBefore = [](const std::string &line, const std::string &word) {
        const std::string head = line.substr(0, line.find(word));
        std::size_t width = 0;
        for (std::size_t i = 0; i < head.size(); ++i) {
            const auto c = static_cast<unsigned char>(head[i]);
            if ((c & 0xC0) == 0x80) continue;
            width += c == 0xE6 || c == 0xE5 || c == 0xE9 ? 2 : 1;
        }
        return width;
    };
    std::size_t lines = 0, column = 0;
    std::size_t at = 0;
    while (at < list.out.size()) {
        const std::string line = list.out.substr(at, list.out.find('\n', at) - at);
        at += line.size() + 1;
        const std::string word = lines == 0                                ? "ENABLED"
                                 : line.find(" yes ") != std::string::npos ? "yes"
                                                                           : "no ";
        const std::size_t here = columnsBefore(line, " " + word) + 1;
        if (lines++ == 0) column = here;
        EXPECT_EQ(here, column) << list.out;
    }
    EXPECT_EQ(lines, 4u) << list.out;
}

}  // namespace
}  // namespace swsetting::test
