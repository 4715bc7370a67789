// Passwords fail safe: whatever goes wrong while one is being given (end
// of input, an empty line, Ctrl-C, two entries that differ) or read (the
// wrong key), the stored password stays as it was and the terminal echoes
// again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "swsettingctl_fixture.h"

#if !defined(_WIN32)
#include "pty_process.h"
#endif

namespace swsetting::test {
namespace {

// Two different texts for the two files, so a value that ended up in the wrong one could not pass
// for the right one.
constexpr const char *kStored = "Mail-S3cret-7";
constexpr const char *kForward = "Fwd-S3cret-9";

class SwsettingctlPasswords : public SwsettingctlTest {
protected:
    void SetUp() override {
        SwsettingctlTest::SetUp();
        createAll();
        // The login mode, the username and the password are set in one command because they belong
        // together: without login neither the username nor the password is stored. The bare word
        // password names the field, and its text comes from standard input. A failed ASSERT here
        // in SetUp keeps the body of the test from running.
        ASSERT_EQ(run({"set", "email", "SMTPAuth=login", "username=alerts", "password",
                       "--password-stdin"},
                      std::string(kStored) + "\n")
                      .exitCode,
                  0);
        ASSERT_EQ(run({"set", "evtlog", "httpForward.useAuth=1", "httpForward.password",
                       "--password-stdin"},
                      std::string(kForward) + "\n")
                      .exitCode,
                  0);
    }

    // The password's text in a settings file (the cipher's hexadecimal).
    std::string stored(const char *name) {
        // A missing file reads as empty text and gives "", the same result as a file without the
        // element.
        const std::string text = readFile(file(name)).value_or("");
        const std::size_t begin = text.find("<password>");
        const std::size_t end = text.find("</password>");
        if (begin == std::string::npos || end == std::string::npos) return "";
        // The 10 is the length of the opening tag <password>, so what is left is the text between
        // the tags. A cleared password therefore comes back as (null), not as an empty string.
        return text.substr(begin + 10, end - begin - 10);
    }
};

// What one attempt left behind, in the same form for a plain process and for one at a terminal.
// The attempts without a terminal have no echo to lose and report it as restored.
struct Outcome {
    int exitCode;
    bool echoRestored;
    std::string err;  // or what the terminal showed
};

// {end of input, empty line, Ctrl-C, Ctrl-D and two different entries at a
// terminal, wrong key then an unrelated set} -> {exit code, stored password
// intact, echo restored}.
TEST_F(SwsettingctlPasswords, EveryWayOfNotGivingAPasswordLeavesTheStoredOneIntact) {
    struct Case {
        const char *name;
        bool terminal;
        // The attempt is stored as a function and called in the loop below, so that the snapshot
        // of the files is taken right before it runs.
        std::function<Outcome()> attempt;
        int exitCode;
        const char *message;
    };
    const auto onStdin = [this](std::vector<std::string> command, std::string input) {
        // The command and the input are captured by value, because the function runs long after
        // the parameters of onStdin are gone.
        return [this, command, input] {
            const ProcessResult result = run(command, input);
            return Outcome{result.exitCode, true, result.err};
        };
    };
#if !defined(_WIN32)
    // At a terminal: what is typed after each prompt.
    const auto atTerminal = [this](std::vector<std::string> typed) {
        return [this, typed] {
            PtyProcess tool(SWSETTINGCTL, {"--folder", settings(), "set", "email", "password"});
            for (std::size_t i = 0; i < typed.size(); ++i) {
                // The prompt must have appeared before anything is typed: text sent earlier would
                // meet a terminal that still echoes. The first prompt names the field and the
                // second is only Again, so at most two entries fit.
                EXPECT_TRUE(tool.waitFor(i == 0 ? "Password for email.password: " : "Again: "))
                    << tool.output();
                EXPECT_FALSE(tool.echoes());
                tool.type(typed[i]);
            }
            // The process has to end before the echo is read, since what counts is the state in
            // which it leaves the terminal.
            const int code = tool.wait();
            return Outcome{code, tool.echoes(), tool.output()};
        };
    };
#endif
    // These cases need no terminal. The last one offers text on standard input without
    // --password-stdin, and the tool must refuse it instead of taking that line as the password.
    std::vector<Case> cases{
        {"end of input", false, onStdin({"set", "email", "password", "--password-stdin"}, ""), 1,
         "no password for email.password (end of input): nothing was written"},
        {"empty line", false, onStdin({"set", "email", "password", "--password-stdin"}, "\n"), 1,
         "empty password for email.password: nothing was written (to clear a password, give "
         "--clear FIELD)"},
        {"no terminal", false, onStdin({"set", "email", "password"}, "typed\n"), 1,
         "no terminal to ask for the password of email.password on"},
    };
#if !defined(_WIN32)
    // The byte 3 is what Ctrl-C sends, and the terminal turns it into SIGINT, signal 2. The exit
    // code is then 128 + 2 = 130, as shells report it. The empty message matches any output, so
    // for Ctrl-C the code, the echo and the files are what is checked.
    cases.push_back({"Ctrl-C at the prompt", true, atTerminal({"\x03"}), 128 + 2, ""});
    // Here one entry has already been accepted when the interrupt comes; it must not be stored on
    // its own. The \r is what the Enter key sends.
    cases.push_back(
        {"Ctrl-C at the second prompt", true, atTerminal({"New-pw-1\r", "\x03"}), 128 + 2, ""});
    // The byte 4 is Ctrl-D, which ends the input when the line is still empty.
    cases.push_back({"Ctrl-D at the prompt", true, atTerminal({"\x04"}), 1, "(end of input)"});
    cases.push_back({"two different entries", true, atTerminal({"New-pw-1\r", "New-pw-2\r"}), 1,
                     "the two entries for email.password differ: nothing was written"});
#endif
    {
        // Another key than the one the passwords were stored with.
        const auto wrongKey = [this](std::vector<std::string> command) {
            return [this, command] {
                // The other key is set inside the attempt, so the command runs under it while the
                // setup above and the building of the list use the right one.
                ScopedEnvironment other("SWSETTING_MAIL_PASSWORD_KEY", "another-key");
                const ProcessResult result = run(command);
                return Outcome{result.exitCode, true, result.err};
            };
        };
        // The command names only the port, yet it must be refused, because it would rewrite
        // settings that hold a password the tool cannot read. The exit code is 2 here, against 1
        // when the password given is the problem.
        cases.push_back({"wrong key, then an unrelated set of the e-mail settings", false,
                         wrongKey({"set", "email", "SMTPPort=587"}), 2,
                         "email.password: the stored password does not decrypt with the "
                         "configured key; nothing was written"});
        // The same key variable covers the password of the event log forwarding, so a wrong value
        // blocks both families.
        cases.push_back({"wrong key, then an unrelated set of the forwarding block", false,
                         wrongKey({"set", "evtlog", "httpForward.enabled=1"}), 2,
                         "evtlog.httpForward.password: the stored password does not decrypt"});
        cases.push_back({"wrong key, then a load of a dump", false,
                         [this] {
                             // The dump is made before the other key is set, so the document
                             // itself is good and the load alone meets the wrong key.
                             writeFile(folder.file("dump.json"), run({"dump"}).out);
                             ScopedEnvironment other("SWSETTING_MAIL_PASSWORD_KEY", "another-key");
                             const ProcessResult r = run({"load", folder.file("dump.json")});
                             return Outcome{r.exitCode, true, r.err};
                         },
                         2, "the stored password does not decrypt"});
    }
    const std::string mail = stored("emailsetting.xml");
    const std::string forward = stored("evtlogsetting.xml");
    // This guards the comparisons below: if the password had not been found or stored, both sides
    // would be "" or (null) and agree for no good reason. The 32 hexadecimal digits are 16 bytes,
    // more than the 13 characters of kStored.
    ASSERT_EQ(mail.size(), 32u);
    for (const Case &c : cases) {
        const auto before = files();
        const Outcome outcome = c.attempt();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << "\n" << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.name << "\n" << outcome.err;
        EXPECT_TRUE(outcome.echoRestored) << c.name;
        // Every new password typed in the cases begins with New-pw. At a terminal this text holds
        // all that was displayed, so an echoed entry would be found here.
        EXPECT_EQ(outcome.err.find("New-pw"), std::string::npos) << c.name << ": echoed";
        EXPECT_EQ(files(), before) << c.name;
        EXPECT_EQ(stored("emailsetting.xml"), mail) << c.name;
        EXPECT_EQ(stored("evtlogsetting.xml"), forward) << c.name;
    }
    // And check says why, under that key.
    ScopedEnvironment other("SWSETTING_MAIL_PASSWORD_KEY", "another-key");
    // Both families must be named in one run, so check has to go on after the first password that
    // does not decrypt.
    const ProcessResult check = run({"check"});
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_NE(check.err.find("email: password: the stored password does not decrypt with the "
                             "configured key"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("evtlog: httpForward.password: the stored password does not decrypt"),
              std::string::npos)
        << check.err;
    // Reading goes on under the wrong key: show still prints the settings and says of the password
    // that it is set but does not decrypt.
    EXPECT_NE(run({"show", "email"})
                  .out.find("password: set, but the stored password does not "
                            "decrypt with the configured key\n"),
              std::string::npos);
#if defined(_WIN32)
    // The skip ends the test at once, so it has to stay behind the cases that do run on Windows.
    GTEST_SKIP() << "the cases at a terminal need a pseudo-terminal (Linux); the others passed";
#endif
}

// A password that does not decrypt is replaced when one is given anew, and
// a password goes only when that is asked for.
TEST_F(SwsettingctlPasswords, APasswordIsReplacedOrClearedOnlyOnPurpose) {
    {
        ScopedEnvironment other("SWSETTING_MAIL_PASSWORD_KEY", "another-key");
        // The old password does not decrypt under this key either, but the command brings a new
        // one, so there is nothing to preserve and the write goes ahead.
        const ProcessResult anew =
            run({"set", "email", "SMTPPort=587", "password", "--password-stdin"}, "Given-anew\n");
        EXPECT_EQ(anew.exitCode, 0) << anew.err;
        // Only the line about the e-mail password is looked for, not the exit code: the forwarding
        // password is still stored under the first key, so check has reason to complain about that
        // one.
        EXPECT_EQ(run({"check"}).err.find("email: password"), std::string::npos);
    }
    // Without login the password would not be stored: only with --clear.
    const ProcessResult dropped = run({"set", "email", "SMTPAuth=no-login"});
    EXPECT_EQ(dropped.exitCode, 1);
    EXPECT_NE(dropped.err.find("password: the stored password would be dropped (it is not stored "
                               "as the entry is now set); add --clear password to drop it"),
              std::string::npos)
        << dropped.err;
    // With --clear the same change is accepted. The diff shows that the username goes along with
    // the password, as neither is stored without login.
    EXPECT_EQ(run({"set", "email", "SMTPAuth=no-login", "--clear", "password", "--dry-run"}).out,
              "email.SMTPAuth: 4 (login) -> 3 (no-login)\nemail.username: \"alerts\" -> (not "
              "stored)\nemail.password: set -> (not stored)\n");
    // The command before was a dry run, so login is still on. Clearing takes away the password
    // alone and needs no change of SMTPAuth.
    ASSERT_EQ(run({"set", "email", "--clear", "password"}).exitCode, 0);
    EXPECT_EQ(run({"get", "email", "password"}).out, "not set\n");
    EXPECT_EQ(stored("emailsetting.xml"), "(null)");
}

// A new account needs a password, given twice at a terminal, or none on
// purpose (then it is disabled).
TEST_F(SwsettingctlPasswords, ANewAccountNeedsItsPasswordOrNoneOnPurpose) {
    const auto before = files();
    // The first input is an immediate end of input and the second an empty line. Both must fail,
    // and neither may count as a wish for no password.
    for (const std::string input : {"", "\n"}) {
        const ProcessResult add = run({"users", "add", "carol", "--password-stdin"}, input);
        EXPECT_EQ(add.exitCode, 1) << add.err;
        EXPECT_NE(add.err.find("password for the new account carol"), std::string::npos) << add.err;
    }
    EXPECT_EQ(run({"users", "add", "", "--no-password"}).err,
              "swsettingctl: users add: an account needs a name\n");
    const ProcessResult twice = run({"users", "add", "administrator", "--no-password"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("there is an account named 'administrator' already"),
              std::string::npos);
    // Compared once, after four refused adds: two without a password, one without a name and one
    // with a name already taken.
    EXPECT_EQ(files()[3], before[3]);

    const ProcessResult none = run({"users", "add", "carol", "--no-password"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_NE(none.err.find("carol has no password: added disabled"), std::string::npos);
    // Index 1 is carol, right after the administrator. She is disabled because she was added
    // without a password.
    EXPECT_EQ(run({"get", "users", "users[1].enabled"}).out, "0\n");
#if !defined(_WIN32)
    PtyProcess tool(SWSETTINGCTL, {"--folder", settings(), "users", "add", "dave"});
    // ASSERT is used for the prompts, because typing on without one would make the later checks
    // meaningless.
    ASSERT_TRUE(tool.waitFor("Password for the new account dave: ")) << tool.output();
    tool.type("Dave-S3cret\r");
    ASSERT_TRUE(tool.waitFor("Again: ")) << tool.output();
    tool.type("Dave-S3cret\r");
    EXPECT_EQ(tool.wait(), 0) << tool.output();
    EXPECT_TRUE(tool.echoes());
    EXPECT_EQ(tool.output().find("Dave-S3cret"), std::string::npos) << tool.output();
    // The account password is in the user database as it was typed, unlike the e-mail password,
    // which is stored as hexadecimal.
    EXPECT_NE(readFile(file("userdb.xml"))->find("<password>Dave-S3cret</password>"),
              std::string::npos);
    // dave is third, after the administrator and carol, and is enabled because he came with a
    // password.
    EXPECT_EQ(run({"get", "users", "users[2].enabled"}).out, "1\n");
#endif
}

// An argument that may be a password never shows in a usage error.
TEST_F(SwsettingctlPasswords, ArgumentsThatMayBePasswordsAreNeverEchoed) {
    // The secret comes as the argument after an option, joined to one with =, after a different
    // spelling, and as the value of a field. An error that repeats the argument it could not use
    // would show it in any of these.
    for (const std::vector<std::string> &command :
         std::vector<std::vector<std::string>>{{"set", "email", "--password", "hunter2"},
                                               {"users", "add", "eve", "--password=hunter2"},
                                               {"show", "email", "--passwd", "hunter2"},
                                               {"set", "email", "password=hunter2"}}) {
        const ProcessResult result = run(command);
        EXPECT_EQ(result.exitCode, 1) << command[2];
        // Without this check, an empty error output would pass the search below without proving
        // anything.
        EXPECT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace swsetting::test
