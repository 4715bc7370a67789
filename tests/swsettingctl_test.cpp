// swsettingctl as an administrator uses it: the built program run with
// arguments and standard input, its output, errors, exit code and the files
// it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swsettingctl_fixture.h"

namespace swsetting::test {
namespace {

constexpr const char *kMailPassword = "Mail-S3cret-7";
constexpr const char *kForwardPassword = "Fwd-S3cret-9";
constexpr const char *kUserPassword = "Carol-S3cret-3";

using Swsettingctl = SwsettingctlTest;

TEST_F(Swsettingctl, HelpOnEverySubcommandAndVersion) {
    const std::vector<std::vector<std::string>> commands{{"--help"},
                                                         {"show", "--help"},
                                                         {"get", "--help"},
                                                         {"set", "--help"},
                                                         {"reset", "--help"},
                                                         {"check", "--help"},
                                                         {"path", "--help"},
                                                         {"dump", "--help"},
                                                         {"load", "--help"},
                                                         {"diff", "--help"},
                                                         {"edit", "--help"},
                                                         {"fields", "--help"},
                                                         {"users", "--help"},
                                                         {"users", "add", "--help"},
                                                         {"users", "list", "--help"},
                                                         {"daemons", "--help"},
                                                         {"daemons", "set-starttype", "--help"},
                                                         {"completion", "--help"}};
    for (const auto &command : commands) {
        const ProcessResult result = runProgram(SWSETTINGCTL, command);
        EXPECT_EQ(result.exitCode, 0) << command[0];
        EXPECT_NE(result.out.find("Usage"), std::string::npos) << command[0] << result.out;
    }
    const ProcessResult version = runProgram(SWSETTINGCTL, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("swsettingctl ", 0), 0u) << version.out;

    for (const auto &usage : std::vector<std::vector<std::string>>{
             {}, {"show"}, {"show", "nosuchfamily"}, {"users"}, {"completion", "fish"}}) {
        const ProcessResult result = runProgram(SWSETTINGCTL, usage);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_FALSE(result.err.empty());
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Each file-based family on a fresh folder: the read creates the file and
// says so; the listing names codes; the JSON carries every field.
TEST_F(Swsettingctl, ShowsEveryFamilyAsTextAndJson) {
    struct Case {
        const char *family;
        const char *file;
        const char *line;  // a line of the listing
        const char *keys;  // the JSON's members
    };
    const Case cases[] = {
        {"email", "emailsetting.xml", "SMTPAuth: 3 (no-login)\n",
         "SMTPHost SMTPPort SMTPAuth SMTPEncryption from subject setByUser versionMajor "
         "versionMinor PwdEncryptMethod"},
        {"schedules", "bgasetting.xml", "maxNumRCSchd: 4\n",
         "version numMPSchd numRCSchd numBRCSchd numSCSchd numPSOnSchd numPSOffSchd numNTPSchd "
         "maxNumMPSchd maxNumRCSchd maxNumBRCSchd maxNumSCSchd maxNumPSOnSchd maxNumPSOffSchd "
         "maxNumNTPSchd rc"},
        {"evtlog", "evtlogsetting.xml", "defaultSetting.eventFilterLevel: 2 (info)\n",
         "version logLocations numSettings defaultSetting settings httpForward"},
        {"users", "userdb.xml", "users[0].name: administrator\n",
         "version maxUser numOfUser users"},
    };
    for (const Case &c : cases) {
        const ProcessResult shown = run({"show", c.family});
        ASSERT_EQ(shown.exitCode, 0) << c.family << shown.err;
        EXPECT_NE(shown.out.find(c.line), std::string::npos) << shown.out;
        EXPECT_NE(shown.err.find(std::string("created ")), std::string::npos) << shown.err;
        EXPECT_TRUE(readFile(file(c.file))) << c.file;

        const Json record = json({"show", c.family, "--json"});
        EXPECT_EQ(keys(record), c.keys) << c.family;
    }
    // Only what the library stores as the record is set: a source without
    // the file location has no file name, a user-defined receiver no
    // address, no login no user name.
    const Json evtlog = json({"show", "evtlog", "--json"});
    EXPECT_EQ(keys(evtlog["defaultSetting"]),
              "sourceName logLocations eventFilterLevel pollingInterval syncInterval syncTime");
    EXPECT_EQ(keys(evtlog["httpForward"]), "enabled spec filterLevel url method ssl useAuth");
    ASSERT_EQ(run({"set", "email", "SMTPAuth=login"}).exitCode, 0);
    EXPECT_EQ(keys(json({"show", "email", "--json"})),
              "SMTPHost SMTPPort SMTPAuth SMTPEncryption username passwordSet from subject "
              "setByUser versionMajor versionMinor PwdEncryptMethod");
    const Json users = json({"show", "users", "--json"});
    EXPECT_EQ(keys(users["users"][0]),
              "name fullName passwordSet email userGroupId enabled eventFilters");
    EXPECT_EQ(keys(users["users"][0]["eventFilters"]), "enableNotify severity");
    EXPECT_EQ(users["users"][0]["passwordSet"], true);
}

TEST_F(Swsettingctl, SetsScalarAndNestedFieldsReadBackThroughShow) {
    struct Case {
        const char *family;
        std::vector<std::string> assignments;
        std::vector<std::string> lines;  // of the listing afterwards
    };
    const Case cases[] = {
        {"email",
         {"SMTPHost=mail.example.com", "SMTPPort=587", "SMTPAuth=login", "SMTPEncryption=2",
          "username=alice", "subject=Disk <1> & more"},
         {"SMTPHost: mail.example.com", "SMTPPort: 587", "SMTPAuth: 4 (login)",
          "SMTPEncryption: 2 (STARTTLS)", "username: alice", "subject: Disk <1> & more"}},
        {"schedules",
         {"rc[1].deviceID=3,5,7", "numRCSchd=2", "rc[1].recurType=monthly",
          "rc[1].recurMask=0x0102", "rc[0].enabled=true", "numMPSchd=1", "mp.duration=90"},
         {"rc[1].deviceID: 3,5,7", "rc[1].recurType: 3 (monthly)", "rc[1].recurMask: 258",
          "rc[1].kind: 1 (RC)", "rc[0].enabled: 1 (true)", "mp.duration: 90"}},
        {"evtlog",
         {"numSettings=1", "settings[0].WWN=0123-4567-89ab-CDEF", "settings[0].logLocations=file",
          "settings[0].filename=disk.log", "settings[0].eventFilterLevel=major",
          "httpForward.url=http://receiver.example/events", "httpForward.method=POST",
          "httpForward.filterLevel=critical"},
         {"settings[0].WWN: 0123-4567-89ab-CDEF", "settings[0].logLocations: 2 (file)",
          "settings[0].filename: disk.log", "settings[0].eventFilterLevel: 5 (major)",
          "httpForward.url: http://receiver.example/events",
          "httpForward.filterLevel: 6 (critical)"}},
        {"users",
         {"users[0].email=root@example.com", "users[0].eventFilters.severity=warning",
          "users[0].eventFilters.enableNotify=1"},
         {"users[0].email: root@example.com", "users[0].eventFilters.severity: 3 (warning)",
          "users[0].eventFilters.enableNotify: 1 (true)"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> command{"set", c.family};
        command.insert(command.end(), c.assignments.begin(), c.assignments.end());
        const ProcessResult set = run(command);
        ASSERT_EQ(set.exitCode, 0) << c.family << set.err;
        const ProcessResult shown = run({"show", c.family});
        for (const std::string &line : c.lines)
            EXPECT_NE(shown.out.find(line + "\n"), std::string::npos) << line << "\n" << shown.out;
    }
    EXPECT_EQ(json({"show", "schedules", "--json"})["rc"][1]["deviceID"], Json::parse("[3,5,7]"));
    EXPECT_EQ(run({"get", "email", "SMTPPort"}).out, "587\n");
    EXPECT_EQ(run({"get", "schedules", "rc[1].deviceID"}).out, "3,5,7\n");

    ASSERT_EQ(run({"reset", "email"}).exitCode, 0);
    EXPECT_EQ(run({"get", "email", "SMTPPort"}).out, "25\n");
}

// Passwords come from standard input and never show again: not in any
// output, not in clear in the settings files that encrypt them.
TEST_F(Swsettingctl, PasswordsFromStandardInputNeverShow) {
    const ProcessResult mail =
        run({"set", "email", "SMTPAuth=login", "username=alice", "password", "--password-stdin"},
            std::string(kMailPassword) + "\n");
    ASSERT_EQ(mail.exitCode, 0) << mail.err;
    const ProcessResult forward =
        run({"set", "evtlog", "httpForward.useAuth=1", "httpForward.username=fwd",
             "httpForward.password", "--password-stdin"},
            std::string(kForwardPassword) + "\n");
    ASSERT_EQ(forward.exitCode, 0) << forward.err;
    const ProcessResult user =
        run({"users", "add", "carol", "--email", "carol@example.com", "--password-stdin"},
            std::string(kUserPassword) + "\r\n");
    ASSERT_EQ(user.exitCode, 0) << user.err;

    std::vector<ProcessResult> outputs{mail,
                                       forward,
                                       user,
                                       run({"show", "email"}),
                                       run({"show", "evtlog", "--json"}),
                                       run({"users", "list"}),
                                       run({"show", "users"}),
                                       run({"dump"}),
                                       run({"get", "email", "password"})};
    EXPECT_EQ(outputs.back().out, "set\n");
    EXPECT_NE(outputs[3].out.find("password: set\n"), std::string::npos);
    EXPECT_NE(outputs[6].out.find("users[1].password: set\n"), std::string::npos);
    for (const ProcessResult &output : outputs)
        for (const char *secret : {kMailPassword, kForwardPassword, kUserPassword}) {
            EXPECT_EQ(output.out.find(secret), std::string::npos) << output.out;
            EXPECT_EQ(output.err.find(secret), std::string::npos) << output.err;
        }
    EXPECT_EQ(readFile(file("emailsetting.xml"))->find(kMailPassword), std::string::npos);
    EXPECT_EQ(readFile(file("evtlogsetting.xml"))->find(kForwardPassword), std::string::npos);
    EXPECT_NE(outputs[5].out.find("carol"), std::string::npos) << outputs[5].out;
}

// The library's recovery lines go to standard error, so the JSON on
// standard output stays whole; a damaged file that cannot be mended is
// named with what to do, exit code 2.
TEST_F(Swsettingctl, DamagedFilesAreNamedAndRecoveryLinesStayOffStandardOutput) {
    // check reads a damaged file only by giving up its settings: it says so.
    writeFile(file("emailsetting.xml"), "<emailSetting><SMTPHost>");
    const ProcessResult recoveredCheck = run({"check"});
    EXPECT_EQ(recoveredCheck.exitCode, 2) << recoveredCheck.err;
    EXPECT_NE(recoveredCheck.err.find("email: emailsetting.xml was damaged: the library moved it "
                                      "to emailsetting.xml.old and wrote the defaults"),
              std::string::npos)
        << recoveredCheck.err;
    std::filesystem::remove(file("emailsetting.xml.old"));

    writeFile(file("emailsetting.xml"), "<emailSetting><SMTPHost>");
    const ProcessResult recovered = run({"show", "email", "--json"});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    EXPECT_EQ(Json::parse(recovered.out)["SMTPPort"], 25);
    EXPECT_NE(recovered.err.find("[E] "), std::string::npos) << recovered.err;
    EXPECT_NE(recovered.err.find("recovered emailsetting.xml"), std::string::npos) << recovered.err;

    writeFile(file("emailsetting.xml"), "<emailSetting><SMTPHost>");
    writeFile(file("bgasetting.xml"), "<BGASchdSetting><overall>");
    const ProcessResult check = run({"check"});
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_NE(check.out.find("evtlog: ok\n"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("schedules: cannot parse bgasetting.xml"), std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("(0x80000)"), std::string::npos);
    EXPECT_NE(check.err.find("emailsetting.xml is damaged and emailsetting.xml.old from an "
                             "earlier recovery is in the way: move it aside"),
              std::string::npos)
        << check.err;
    EXPECT_EQ(check.out.find("[E] "), std::string::npos);
}

TEST_F(Swsettingctl, NamesAMissingConfigurationValue) {
    ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", std::nullopt);
    const ProcessResult result =
        run({"set", "email", "SMTPAuth=login", "password", "--password-stdin"}, "secret\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(
        result.err.find("no password cipher key: set SWSETTING_MAIL_PASSWORD_KEY or "
                        "mailPasswordKey in " +
                        folder.file("swsetting.conf") + " (1 to 16 ASCII characters) (0x80003)"),
        std::string::npos)
        << result.err;
}

// A dump, loaded into a fresh folder, gives the same records there.
TEST_F(Swsettingctl, DumpThenLoadOnAFreshFolderGivesTheSameRecords) {
    ASSERT_EQ(run({"set", "email", "SMTPHost=mail.example.com", "SMTPAuth=login", "username=bob",
                   "password", "--password-stdin"},
                  std::string(kMailPassword) + "\n")
                  .exitCode,
              0);
    ASSERT_EQ(
        run({"set", "schedules", "numRCSchd=1", "rc[0].deviceID=3,5,7", "rc[0].recurType=weekly",
             "rc[0].recurMask=5", "numNTPSchd=1", "ntp.startTime=120"})
            .exitCode,
        0);
    ASSERT_EQ(run({"set", "evtlog", "numSettings=1", "settings[0].WWN=aaaa-bbbb-cccc-dddd",
                   "httpForward.spec=nx", "httpForward.ip=10.0.0.7", "httpForward.port=8443"})
                  .exitCode,
              0);
    ASSERT_EQ(
        run({"users", "add", "dave", "--full-name", "Dave D", "--password-stdin"}, "pw\n").exitCode,
        0);
    const ProcessResult dump = run({"dump"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out.find("password"), std::string::npos) << dump.out;
    const std::string saved = folder.file("dump.json");
    writeFile(saved, dump.out);

    const std::string fresh = folder.file("fresh");
    std::filesystem::create_directory(fresh);
    // A bad value anywhere in a document: nothing is written.
    Json bad = Json::parse(dump.out);
    bad["users"]["numOfUser"] = 17;
    writeFile(folder.file("bad.json"), bad.dump());
    ASSERT_EQ(run({"show", "email"}, "", fresh).exitCode, 0);
    const std::optional<std::string> before = readFile(fresh + "/emailsetting.xml");
    const ProcessResult rejected = run({"load", folder.file("bad.json")}, "", fresh);
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_NE(rejected.err.find("users: numOfUser: 17 is out of range (0 to 16)"),
              std::string::npos)
        << rejected.err;
    EXPECT_EQ(readFile(fresh + "/emailsetting.xml"), before);

    const ProcessResult load = run({"load", saved}, "", fresh);
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(load.out,
              "email: written (4 fields changed)\nschedules: written (32 fields changed)\n"
              "evtlog: written (15 fields changed)\nusers: written (9 fields changed)\n");
    // The one difference: an account the folder did not know comes without
    // its password, so it is added disabled, and said so.
    EXPECT_NE(load.err.find("users[1] (dave) is new and has no password: added disabled"),
              std::string::npos)
        << load.err;
    Json expected = Json::parse(dump.out);
    expected["users"]["users"][1]["enabled"] = 0;
    EXPECT_EQ(json({"dump"}, fresh), expected);
    EXPECT_EQ(run({"get", "email", "password"}, "", fresh).out, "not set\n");
}

// On a system whose registry is the tool's store: the daemon list built
// with the registry subcommands and read back through the library.
TEST_F(Swsettingctl, DaemonListBuiltWithTheRegistryCommands) {
    if (runProgram(SWSETTINGCTL, {"--help"}).out.find("\n  registry") == std::string::npos)
        GTEST_SKIP() << "this system's own registry tools serve here";
    const std::vector<std::vector<std::string>> steps{
        {"registry", "set-key", "PollingInterval=30", "SockPort=70000", "Version=2.1"},
        {"registry", "add", "web", "Name=webd", "ServiceName=websvc", "DisplayOrder=5"},
        {"registry", "add", "agent", "Name=agentd", "DaemonCmd=agentd", "DisplayOrder=1",
         "StartupType=2", "Internal=1"},
        {"registry", "add", "off", "Name=offd", "Enabled=0"},
        {"daemons", "set-starttype", "web", "2"},
    };
    for (const auto &step : steps) {
        const ProcessResult result = runProgram(SWSETTINGCTL, step);
        ASSERT_EQ(result.exitCode, 0) << step[1] << result.err;
    }
    const ProcessResult list = runProgram(SWSETTINGCTL, {"daemons", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::size_t agent = list.out.find("agentd"), web = list.out.find("webd");
    EXPECT_LT(agent, web) << list.out;  // by display order
    // Each with the subkey that set-starttype takes.
    EXPECT_NE(list.out.find("\nagent   agentd"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nweb     webd"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("service::websvc"), std::string::npos);
    EXPECT_EQ(list.out.find("offd"), std::string::npos);

    const Json daemons = Json::parse(runProgram(SWSETTINGCTL, {"show", "daemons", "--json"}).out);
    EXPECT_EQ(daemons["PollingInterval"], 30);
    EXPECT_EQ(daemons["SockPort"], 70000);
    EXPECT_EQ(daemons["Version"], "2.1");
    ASSERT_EQ(daemons["Daemons"].size(), 2u);
    EXPECT_EQ(daemons["Daemons"][1]["StartupType"], 2);
    EXPECT_EQ(daemons["Daemons"][0]["Internal"], 1);

    struct Rejected {
        std::vector<std::string> command;
        const char *message;
    };
    const Rejected rejected[] = {
        {{"registry", "add", "x", "Name=" + std::string(32, 'n')}, "at most 31 bytes"},
        {{"registry", "add", "web", "Name=other"}, "the subkey 'web' exists already"},
        {{"registry", "add", "x", "Colour=red"}, "unknown registry value 'Colour'"},
        {{"registry", "add", "x", "DisplayOrder=-1"}, "is not a number"},
        {{"daemons", "set-starttype", "web", "3"}, "TYPE"},
        {{"set", "daemons", "SockPort=1"}, "cannot be written here"},
    };
    for (const Rejected &r : rejected) {
        const ProcessResult result = runProgram(SWSETTINGCTL, r.command);
        EXPECT_EQ(result.exitCode, 1) << r.command[1];
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
    }
    const ProcessResult missing =
        runProgram(SWSETTINGCTL, {"daemons", "set-starttype", "nosuch", "1"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("(0x103)"), std::string::npos) << missing.err;

    // --replace: the subkey holds the values given and no others.
    ASSERT_EQ(
        runProgram(SWSETTINGCTL, {"registry", "add", "web", "Name=web2", "--replace"}).exitCode, 0);
    const Json replaced = Json::parse(runProgram(SWSETTINGCTL, {"daemons", "list", "--json"}).out);
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced[0]["subkey"], "web");  // DisplayOrder is gone: 0 comes first
    EXPECT_EQ(replaced[0]["Name"], "web2");
    EXPECT_EQ(replaced[0]["DaemonCmd"], "");

    ASSERT_EQ(runProgram(SWSETTINGCTL, {"registry", "remove", "web"}).exitCode, 0);
    EXPECT_EQ(runProgram(SWSETTINGCTL, {"daemons", "list"}).out.find("webd"), std::string::npos);
}

}  // namespace
}  // namespace swsetting::test
