// The conventions of well-liked administrators' tools: JSON of a stable
// shape from every listing, output that is checked, completion scripts, a
// manual page, and every change in the system log.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "swsettingctl_fixture.h"

#if !defined(_WIN32)
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace swsetting::test {
namespace {

class SwsettingctlConventions : public SwsettingctlTest {
protected:
    // Looks for the command at the start of a help line, after the two blanks of the list, so that
    // the word elsewhere in the text does not count. Tests that need a daemon in the registry skip
    // themselves without it.
    bool registryCommands() {
        return runProgram(SWSETTINGCTL, {"--help"}).out.find("\n  registry") != std::string::npos;
    }
};

// Every listing has a --json form of a documented shape.
TEST_F(SwsettingctlConventions, EveryListingHasJsonOfAStableShape) {
    // Gives the first schedule three device IDs, so that the array read back below has a known
    // value.
    ASSERT_EQ(run({"set", "schedules", "numRCSchd=1", "rc[0].deviceID=3,5,7"}).exitCode, 0);
    EXPECT_EQ(json({"get", "email", "SMTPPort", "--json"}), 25);
    EXPECT_EQ(json({"get", "email", "subject", "--json"}), "Event notification");
    EXPECT_EQ(json({"get", "schedules", "rc[0].deviceID", "--json"}), Json::parse("[3,5,7]"));
    // A password field is answered with true, not with its text.
    EXPECT_EQ(json({"get", "users", "users[0].password", "--json"}), true);
    EXPECT_EQ(json({"get", "users", "users[0].eventFilters", "--json"}),
              Json::parse(R"({"enableNotify": 0, "severity": 255})"));

    const Json users = json({"users", "list", "--json"});
    ASSERT_EQ(users.size(), 1u);
    // Json keeps members in the order they were printed, so keys() catches a moved member as well
    // as a renamed or missing one.
    EXPECT_EQ(keys(users[0]),
              "name fullName email userGroupId enabled enableNotify severity passwordSet");
    EXPECT_EQ(users[0]["name"], "administrator");
    EXPECT_EQ(users[0]["enabled"], true);

    const Json path = json({"path", "--json"});
    EXPECT_EQ(keys(path), "folder files registry configuration");
    EXPECT_EQ(keys(path["folder"]), "path source exists");
    EXPECT_EQ(path["folder"]["source"], "--folder");
    EXPECT_EQ(keys(path["files"]), "email schedules evtlog users");
    EXPECT_EQ(keys(path["files"]["email"]), "path exists");
    EXPECT_EQ(keys(path["registry"]), "key store source exists");
    EXPECT_EQ(keys(path["configuration"]), "path source exists");

    // run() is used here because json() expects exit code 0, and this check must fail while still
    // printing its report.
    const ProcessResult check = run({"check", "--json"});
    EXPECT_EQ(check.exitCode, 2);  // no daemon registry key yet
    const Json report = Json::parse(check.out);
    EXPECT_EQ(keys(report), "ok families");
    EXPECT_EQ(report["ok"], false);
    // An assertion, not an expectation, since the lines below index up to the fifth family.
    ASSERT_EQ(report["families"].size(), 5u);
    EXPECT_EQ(keys(report["families"][0]), "family status message");
    EXPECT_EQ(report["families"][0]["status"], "ok");
    EXPECT_EQ(report["families"][4]["family"], "daemons");
    EXPECT_EQ(report["families"][4]["status"], "failed");

    // Skipping ends the test here, after the listings that need no daemon have been checked.
    if (!registryCommands()) GTEST_SKIP() << "this system's own registry tools serve here";
    // Called without run(), so no --folder is passed; the fixture's SWSETTING_REGISTRY names the
    // store in the scratch folder.
    ASSERT_EQ(runProgram(SWSETTINGCTL, {"registry", "add", "agent", "Name=agentd",
                                        "DaemonCmd=agentd", "StartupType=2"})
                  .exitCode,
              0);
    const Json daemons = json({"daemons", "list", "--json"});
    ASSERT_EQ(daemons.size(), 1u);
    // Members such as Internal and DisplayOrder appear although the command above did not give
    // them: the shape does not depend on which values a subkey has.
    EXPECT_EQ(keys(daemons[0]),
              "subkey Name StartupType Internal DisplayOrder DaemonCmd DaemonPath DaemonParam");
    EXPECT_EQ(daemons[0]["subkey"], "agent");
    EXPECT_EQ(daemons[0]["StartupType"], 2);
    // With one daemon registered, the check that failed above now passes.
    EXPECT_EQ(json({"check", "--json"})["ok"], true);
}

// A start type is set by subkey and read back.
TEST_F(SwsettingctlConventions, AStartTypeIsReadBackAfterItIsSet) {
    if (!registryCommands()) GTEST_SKIP() << "this system's own registry tools serve here";
    // The first subkey is one the list shows; the second, with Enabled=0 and no name, is one it
    // leaves out.
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"registry", "add", "agent", "Name=agentd"}, {"registry", "add", "off", "Enabled=0"}})
        ASSERT_EQ(runProgram(SWSETTINGCTL, step).exitCode, 0);
    ASSERT_EQ(runProgram(SWSETTINGCTL, {"daemons", "set-starttype", "agent", "2"}).exitCode, 0);
    EXPECT_EQ(json({"daemons", "list", "--json"})[0]["StartupType"], 2);
    // A daemon the list leaves out is read back from its subkey.
    const ProcessResult off = runProgram(SWSETTINGCTL, {"daemons", "set-starttype", "off", "2"});
    // Being absent from the list is only a note on standard error; the command still succeeds.
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_NE(off.err.find("daemon off is not in the library's list"), std::string::npos)
        << off.err;
}

#if defined(_WIN32)
// Each of these needs what only Linux has here: /dev/full, bash and zsh,
// man, a mount namespace and syslog.
TEST_F(SwsettingctlConventions, WriteErrorsOnStandardOutputAreExitCodeTwo) {
    GTEST_SKIP() << "needs /dev/full (Linux)";
}
TEST_F(SwsettingctlConventions, CompletionScriptsAreValidAndComplete) {
    GTEST_SKIP() << "needs bash and zsh (Linux)";
}
TEST_F(SwsettingctlConventions, TheManualPageRendersWithoutWarnings) {
    GTEST_SKIP() << "the manual page is made and read on Linux";
}
TEST_F(SwsettingctlConventions, EveryChangeWrittenIsInTheSystemLog) {
    GTEST_SKIP() << "the system log is syslog, on Linux";
}
#else
// A write error on standard output is exit code 2 with the system's
// reason, whatever the command.
TEST_F(SwsettingctlConventions, WriteErrorsOnStandardOutputAreExitCodeTwo) {
    createAll();
    ProcessOptions full;
    // /dev/full can be opened, but each write to it fails with ENOSPC, whose text is looked for
    // below. The failed dump is also not kept by the fixture, which keeps only those with exit
    // code 0.
    full.output = "/dev/full";
    for (const std::vector<std::string> &command :
         std::vector<std::vector<std::string>>{{"dump"},
                                               {"show", "email"},
                                               {"show", "evtlog", "--json"},
                                               {"get", "email", "SMTPPort"},
                                               {"users", "list"},
                                               {"fields"},
                                               {"path"},
                                               {"set", "email", "SMTPPort=2525", "--dry-run"},
                                               {"completion", "bash"},
                                               {"--help"}}) {
        const ProcessResult result = run(command, full);
        EXPECT_EQ(result.exitCode, 2) << command[0];
        EXPECT_NE(result.err.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << command[0] << ": " << result.err;
    }
}

// Returns what the script offers for `line` with the cursor at its end. Bash takes the first
// argument after the command text as $0, the script's path, and the second as $1, the line. For
// "swsettingctl sh" COMP_POINT is 15, the line's length. Only COMP_LINE and COMP_POINT are set,
// not COMP_WORDS, so the function must do with those two.
std::vector<std::string> completions(const std::string &script, const std::string &line) {
    ScratchFolder scratch;
    writeFile(scratch.file("completion"), script);
    const ProcessResult result =
        runProgram("/bin/bash", {"-c",
                                 "source \"$0\"; COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; "
                                 "_swsettingctl; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                 scratch.file("completion"), line});
    std::vector<std::string> words;
    std::istringstream lines(result.out);
    for (std::string word; std::getline(lines, word);)
        if (!word.empty()) words.push_back(word);
    return words;
}

// The completion scripts are made from the tool's tables: bash and zsh
// accept them, and bash completes commands, families, field paths and code
// names with them.
TEST_F(SwsettingctlConventions, CompletionScriptsAreValidAndComplete) {
    const ProcessResult bash = runProgram(SWSETTINGCTL, {"completion", "bash"});
    ASSERT_EQ(bash.exitCode, 0) << bash.err;
    const ProcessResult zsh = runProgram(SWSETTINGCTL, {"completion", "zsh"});
    ASSERT_EQ(zsh.exitCode, 0) << zsh.err;
    ScratchFolder scratch;
    writeFile(scratch.file("bash"), bash.out);
    writeFile(scratch.file("_swsettingctl"), zsh.out);
    // With -n the shell parses the script without running it. Standard error must be empty too,
    // since a warning need not change the exit code.
    const ProcessResult bashCheck = runProgram("/bin/bash", {"-n", scratch.file("bash")});
    EXPECT_EQ(bashCheck.exitCode, 0) << bashCheck.err;
    EXPECT_EQ(bashCheck.err, "");
    if (std::filesystem::exists("/usr/bin/zsh")) {
        const ProcessResult zshCheck =
            runProgram("/usr/bin/zsh", {"-n", scratch.file("_swsettingctl")});
        EXPECT_EQ(zshCheck.exitCode, 0) << zshCheck.err;
        EXPECT_EQ(zshCheck.err, "");
    } else {
        // A missing zsh counts as a failure rather than a skip, but the bash cases below still
        // run.
        ADD_FAILURE() << "zsh is missing: run scripts/setup";
    }
    // rfind from position 0 matches only at the very start, where zsh's completion system looks
    // for the #compdef tag.
    EXPECT_EQ(zsh.out.rfind("#compdef swsettingctl\n", 0), 0u);

    using Words = std::vector<std::string>;
    // Each line is paired with its exact completions, in order. After "SMTPAuth=l" only "login" is
    // offered, because bash by default breaks words at "=" and replaces just the part behind it.
    // An index already typed is kept, as in rc[3]. "vers" gives both version fields for get but
    // only versionMinor for set, so a field offered for reading is not necessarily offered for
    // writing.
    const std::vector<std::pair<std::string, Words>> cases{
        {"swsettingctl sh", {"show"}},
        {"swsettingctl --folder /x sh", {"show"}},
        {"swsettingctl users ", {"list", "add", "remove"}},
        {"swsettingctl show ev", {"evtlog"}},
        {"swsettingctl set email SMTPA", {"SMTPAuth=", "SMTPAuth=no-login", "SMTPAuth=login"}},
        {"swsettingctl set email SMTPAuth=l", {"login"}},
        {"swsettingctl set evtlog logLocations=system", {"system-logger"}},
        {"swsettingctl get schedules rc[3].devi", {"rc[3].deviceID"}},
        {"swsettingctl get email vers", {"versionMajor", "versionMinor"}},
        {"swsettingctl set email vers", {"versionMinor="}},
        {"swsettingctl set email --cl", {"--clear"}},
        {"swsettingctl completion ", {"bash", "zsh"}},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(completions(bash.out, line), expected) << line;
}

// The manual page renders with man -l without a warning, holds the
// sections an administrator looks for, and names every command.
TEST_F(SwsettingctlConventions, TheManualPageRendersWithoutWarnings) {
    ASSERT_TRUE(std::filesystem::exists(SWSETTINGCTL_MAN)) << SWSETTINGCTL_MAN;
    // A fixed width keeps the layout independent of the terminal the test runs in.
    ScopedEnvironment width("MANWIDTH", "80");
    const ProcessResult man = runProgram("/usr/bin/man", {"--warnings", "-l", SWSETTINGCTL_MAN});
    ASSERT_EQ(man.exitCode, 0) << man.err;
    EXPECT_EQ(man.err, "");
    // The line breaks on both sides demand a heading alone on its line at the left margin, not the
    // word in running text.
    for (const char *section : {"\nNAME\n", "\nSYNOPSIS\n", "\nCOMMANDS\n", "\nFIELDS\n",
                                "\nENVIRONMENT\n", "\nFILES\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"})
        EXPECT_NE(man.out.find(section), std::string::npos) << section;
    const std::string help = runProgram(SWSETTINGCTL, {"--help"}).out;
    // The names come from the tool's own help, so a command added there must also be in the
    // manual. The first line read is the rest of the heading and is dropped.
    std::istringstream lines(help.substr(help.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    int commands = 0;
    // The list ends at the first line not indented by two blanks.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        // The name runs from column 2 to the next blank: in "  show  ..." that blank is at 6, so 4
        // characters are taken. With no blank the rest of the line is the name.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        const std::size_t at = man.out.find("\n       " + name);
        ASSERT_NE(at, std::string::npos) << name;
        // The 8 is the line break and the seven blanks of the page's indent. The character after
        // the name must end the word, so that a longer name beginning with it does not pass.
        EXPECT_TRUE(man.out[at + 8 + name.size()] == ' ' || man.out[at + 8 + name.size()] == '\n')
            << name;
        ++commands;
    }
    // Keeps the test from passing on a list that ended early or was read wrongly.
    EXPECT_GE(commands, 15);
}

// Every change the tool writes goes to the system log (LOG_AUTHPRIV,
// ident "swsettingctl") with who ran it, the family and the fields, never a
// password; the tool runs with a /dev/log of the test's own, in a mount
// namespace of its own.
TEST_F(SwsettingctlConventions, EveryChangeWrittenIsInTheSystemLog) {
    // The files are made before the log socket exists, so nothing a first read does can add to the
    // lines counted below.
    createAll();
    // /dev as it is, but for its log socket: links to the real entries.
    const std::string realDev = folder.file("real-dev"), dev = folder.file("dev");
    std::filesystem::create_directory(realDev);
    std::filesystem::create_directory(dev);
    // The links lead nowhere yet: dev/null points to real-dev/null, and real-dev is an empty
    // folder until the child mounts the real /dev on it.
    for (const auto &entry : std::filesystem::directory_iterator("/dev"))
        if (entry.path().filename() != "log")
            std::filesystem::create_symlink(realDev + "/" + entry.path().filename().string(),
                                            dev + "/" + entry.path().filename().string());
    const std::string socketPath = folder.file("log.socket");
    std::filesystem::create_symlink(socketPath, dev + "/log");
    const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. Being strictly smaller leaves room for the closing zero,
    // which the zeroed address already holds.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // The socket must be bound before the tool runs, or its messages would have nowhere to go.
    ASSERT_EQ(bind(log, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    ProcessOptions privateLog;
    // The order matters. The child first gets its own mount table, then makes it private so that
    // its mounts do not spread back to the system. The real /dev must be mounted on real-dev
    // before the folder of links covers it, as it could not be reached by that path afterwards.
    privateLog.inChild = [&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("/dev", realDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
               mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0;
    };
    privateLog.input = "Logged-S3cret\n";
    // The password field is named without a value; its text comes from standard input.
    const ProcessResult set =
        run({"set", "email", "SMTPPort=2525", "SMTPAuth=login", "password", "--password-stdin"},
            privateLog);
    // 125 is taken to mean that the child's set-up failed. The socket is closed first because
    // GTEST_SKIP leaves the test.
    if (set.exitCode == 125) {
        close(log);
        GTEST_SKIP() << "no mount namespace of its own here (needs root)";
    }
    ASSERT_EQ(set.exitCode, 0) << set.err;
    privateLog.input = "";
    // Neither of the next two commands may leave a line: the first only tries the change, and the
    // second gives a port above 65535 and is refused with exit code 1.
    ASSERT_EQ(run({"set", "schedules", "numMPSchd=1", "--dry-run"}, privateLog).exitCode, 0);
    ASSERT_EQ(run({"set", "email", "SMTPPort=70000"}, privateLog).exitCode, 1);
    ASSERT_EQ(run({"users", "remove", "administrator"}, privateLog).exitCode, 0);

    std::vector<std::string> lines;
    char buffer[2048];
    // The commands have ended, so their messages are already queued. Each recv takes one datagram,
    // thus one log message, and MSG_DONTWAIT makes it fail on an empty queue instead of waiting,
    // which ends the loop.
    for (ssize_t got; (got = recv(log, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        lines.emplace_back(buffer, static_cast<std::size_t>(got));
    close(log);
    ASSERT_EQ(lines.size(), 2u);  // a dry run and a refused value write nothing
    // <85>: LOG_AUTHPRIV (10) with LOG_NOTICE (5).
    EXPECT_EQ(lines[0].rfind("<85>", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" swsettingctl["), std::string::npos) << lines[0];
    // username is listed although the command did not name it, so the line is not merely a copy of
    // the arguments.
    EXPECT_NE(lines[0].find("]: email changed by root (uid 0): SMTPPort, SMTPAuth, username, "
                            "password"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("]: users changed by root (uid 0): numOfUser, users[0].name"),
              std::string::npos)
        << lines[1];
    // Both lines are searched, although only the first command was given the password.
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("Logged-S3cret"), std::string::npos) << line;
}
#endif

}  // namespace
}  // namespace swsetting::test
