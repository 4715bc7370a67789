// load, diff, dry runs and edit: a document as dump prints it is checked
// whole before anything is written, applied by account name, written only
// where it differs; hostile documents are refused with a short message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swsettingctl_fixture.h"

namespace swsetting::test {
namespace {

// Each test starts from the settings that createAll sets up, and the tests below count on their
// values: one account named administrator, SMTP port 25 and no schedules in use. A change to those
// defaults shows up here in many expected diffs at once.
class SwsettingctlLoad : public SwsettingctlTest {
protected:
    void SetUp() override {
        SwsettingctlTest::SetUp();
        createAll();
    }

    // Loads `document` (a text) from a file of the test's.
    ProcessResult load(const std::string &document, std::vector<std::string> extra = {}) {
        // Each call writes the same document.json, so a second load in one test replaces the
        // document of the first. The extra arguments go after the path, which is how the tests add
        // --dry-run.
        writeFile(folder.file("document.json"), document);
        std::vector<std::string> command{"load", folder.file("document.json")};
        command.insert(command.end(), extra.begin(), extra.end());
        return run(command);
    }

    // The account entry of the user database file that holds `name`.
    std::string account(const std::string &name) {
        // The optional is dereferenced without a check, so userdb.xml has to exist before this is
        // called. The search goes from the name back to the nearest <account> and then forward to
        // </account>, so the text returned belongs to one account and ends before the closing tag.
        // A name that isn't there gives "", which is how a test sees that an account is gone.
        const std::string text = *readFile(file("userdb.xml"));
        const std::size_t at = text.find("<name>" + name + "</name>");
        if (at == std::string::npos) return "";
        const std::size_t begin = text.rfind("<account>", at);
        return text.substr(begin, text.find("</account>", at) - begin);
    }
};

// Accounts are matched by name, never by position: an older dump with the
// accounts in another order gives nobody another's password; one it leaves
// out goes; a new one without a password comes disabled.
TEST_F(SwsettingctlLoad, AccountsAreMatchedByNameAndKeepTheirPasswords) {
    // The order of the adds fixes the positions used below: administrator is 0, alice 1 and bob 2.
    // The newline only ends the password on standard input; the stored text checked later is
    // Bob-pw without it.
    ASSERT_EQ(run({"users", "add", "alice", "--password-stdin"}, "Alice-pw\n").exitCode, 0);
    ASSERT_EQ(
        run({"users", "add", "bob", "--password-stdin", "--email", "bob@old.example"}, "Bob-pw\n")
            .exitCode,
        0);
    Json dump = json({"dump"});
    // This has to be a copy, because the next assignment replaces the array that users[2] and
    // users[0] are taken from.
    Json users = dump["users"]["users"];
    // bob first, the administrator second, alice gone, carol new.
    dump["users"]["users"] = Json::array({users[2], users[0]});
    // Index 0 is bob in the reordered array, though he is still at position 2 in the live
    // settings.
    dump["users"]["users"][0]["email"] = "bob@new.example";
    // carol asks for enabled 1 but brings no password, so the checks below expect her to be stored
    // with enabled false and a warning on the error output.
    dump["users"]["users"].push_back({{"name", "carol"}, {"enabled", 1}});
    // Without numOfUser the count comes from the entries. Bob, administrator and carol make 3,
    // which the last check of this test reads back.
    dump["users"].erase("numOfUser");
    const ProcessResult result = load(dump.dump());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "users: written (14 fields changed)\n");
    EXPECT_NE(result.err.find("users[2] (carol) is new and has no password: added disabled"),
              std::string::npos)
        << result.err;
    // This is what tells matching by name from matching by position: bob now stands first, where
    // the administrator was, so a match by position would give him initial-admin.
    EXPECT_NE(account("bob").find("<password>Bob-pw</password>"), std::string::npos)
        << account("bob");
    EXPECT_NE(account("bob").find("<email>bob@new.example</email>"), std::string::npos);
    EXPECT_NE(account("administrator").find("<password>initial-admin</password>"),
              std::string::npos);
    EXPECT_EQ(account("alice"), "");
    EXPECT_NE(account("carol").find("<enabled>false</enabled>"), std::string::npos);
    // An account without a password has the text (null) in the file, not an empty element.
    EXPECT_NE(account("carol").find("<password>(null)</password>"), std::string::npos);
    EXPECT_EQ(run({"get", "users", "numOfUser"}).out, "3\n");
}

// diff --json: the changed fields with their old and new values, by
// family; accounts by name whatever their positions (one gone, one new, one
// moved and changed), passwords only as (set) or (changed); nothing written.
TEST_F(SwsettingctlLoad, DiffAsJsonKeysAccountsByNameAndMasksPasswords) {
    ASSERT_EQ(run({"users", "add", "alice", "--password-stdin"}, "Alice-pw\n").exitCode, 0);
    ASSERT_EQ(run({"users", "add", "bob", "--password-stdin"}, "Bob-pw\n").exitCode, 0);
    Json dump = json({"dump"});
    // A copy again, since the array it comes from is overwritten on the next line. The positions
    // are administrator 0, alice 1, bob 2.
    const Json users = dump["users"]["users"];
    dump["users"]["users"] = Json::array({users[2], users[0]});  // bob, administrator
    dump["users"]["users"][0]["email"] = "bob@new.example";
    dump["users"]["users"][1]["password"] = "Admin-new-pw";
    dump["users"]["users"].push_back({{"name", "carol"}, {"password", "Carol-pw"}});
    dump["users"].erase("numOfUser");
    dump["email"]["SMTPPort"] = 2525;
    // The snapshot is taken before document.json is written and still has to match after the diff,
    // so files() must cover the settings files and not the document itself.
    const auto before = files();
    writeFile(folder.file("document.json"), dump.dump());
    const Json diff = json({"diff", "--json", folder.file("document.json")});
    EXPECT_EQ(files(), before);
    EXPECT_EQ(diff["email"], Json::parse(R"({"fields": {"SMTPPort": {"old": 25, "new": 2525}}})"));
    const Json &accounts = diff["users"]["entries"]["users"];
    // Comparing the whole object also proves what is absent: bob moved from position 2 to 0, yet
    // neither the move nor his untouched password is reported, only the e-mail address.
    EXPECT_EQ(accounts["bob"], Json::parse(R"j({"state": "changed", "fields": {
        "email": {"old": "", "new": "bob@new.example"}}})j"));
    // The document does hold a new password for the administrator, so the field must be listed,
    // but with fixed words in place of both the old and the new text.
    EXPECT_EQ(accounts["administrator"], Json::parse(R"j({"state": "changed", "fields": {
        "password": {"old": "(set)", "new": "(changed)"}}})j"));
    // A removed account lists its fields with null as the new value, and an added one lists them
    // with null as the old value. That keeps a missing account apart from one whose field is
    // merely empty, such as bob's old e-mail address "".
    EXPECT_EQ(accounts["alice"]["state"], "removed");
    EXPECT_EQ(accounts["alice"]["fields"]["name"],
              Json::parse(R"j({"old": "alice", "new": null})j"));
    EXPECT_EQ(accounts["carol"]["state"], "added");
    EXPECT_EQ(accounts["carol"]["fields"]["password"],
              Json::parse(R"j({"old": null, "new": "(set)"})j"));
    // The result covers both sides: bob and administrator from either, alice from the live
    // settings alone and carol from the document alone. That makes 4 entries although each side
    // holds 3 accounts.
    EXPECT_EQ(accounts.size(), 4u);
    EXPECT_FALSE(diff["users"].contains("fields")) << diff["users"];  // still 3 accounts
    // The raw output is searched instead of the parsed object, so a password would be found in
    // whatever field or message it turned up.
    const std::string text = run({"diff", "--json", folder.file("document.json")}).out;
    for (const char *secret : {"Alice-pw", "Bob-pw", "Admin-new-pw", "Carol-pw"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Nothing to change: an empty object.
    const ProcessResult same = run({"diff", "--json", "-"}, run({"dump"}).out);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    // With --json, no difference is an empty object, so a caller can parse the output in either
    // case. The plain diff prints the word unchanged instead.
    EXPECT_EQ(same.out, "{}\n");
}

// Hostile and broken documents: exit code 1, a short message that quotes
// nothing of the document, no byte written.
TEST_F(SwsettingctlLoad, HostileAndShortenedDocumentsAreRefusedShortly) {
    const std::string dump = run({"dump"}).out;
    // Each variant below is parsed anew from the same dump, so it carries one fault of its own and
    // none of the others'.
    Json tooMany = Json::parse(dump);
    // The 16 new accounts come on top of the administrator, 17 in all and one more than the record
    // holds.
    for (int i = 0; i < 16; ++i)
        tooMany["users"]["users"].push_back({{"name", std::string("u").append(std::to_string(i))}});
    // If the old count of 1 stayed, it would disagree with the 17 entries and could be reported
    // first, hiding the limit that this case is about.
    tooMany["users"].erase("numOfUser");
    Json counted = Json::parse(dump);
    counted["users"]["numOfUser"] = 3;
    Json sameName = Json::parse(dump);
    // The administrator is added a second time. The count is dropped here too, so that the equal
    // names are the one thing wrong.
    sameName["users"]["users"].push_back(sameName["users"]["users"][0]);
    sameName["users"].erase("numOfUser");
    Json slotCount = Json::parse(dump);
    // An mp block is given while the dump's numMPSchd stays 0. The shortened documents in the next
    // test set the count to 1 together with the block, and that is accepted.
    slotCount["schedules"]["mp"] = Json::object();
    Json shortenedEntry = Json::parse(dump);
    // The count is set to 1 to agree with the one empty entry, which leaves the missing WWN as the
    // only fault.
    shortenedEntry["evtlog"]["numSettings"] = 1;
    shortenedEntry["evtlog"]["settings"] = Json::array({Json::object()});
    Json notStored = Json::parse(dump);
    // The username is stored only when the SMTP authentication uses it, and in the starting
    // settings it does not. The value is refused with an error, since dropping it silently would
    // leave the stored settings different from the document.
    notStored["email"]["username"] = "alerts";

    // The brackets go 100000 deep against a limit of 32. A reader that called itself once for each
    // bracket could run out of stack here, so the limit has to stop it early.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<std::pair<std::string, std::string>> cases{
        {deep, "nests deeper than 32 levels"},
        {"{\"email\": {\"SMTPPort\": 1e400}}", "holds a number too large to read"},
        {"{\"email\": {\"SMTPPort\": " + std::string(400, '9') + "}}",
         "holds a number too large to read"},
        {"{\"email\": {\"SMTPPort\": 25.5}}", "SMTPPort: expects a whole number, not 25.5"},
        {"{\"email\": {\"SMTPPort\": 25, \"SMTPPort\": 2525}}",
         "the key 'SMTPPort' appears twice in one object"},
        {"{\"email\": {}, \"email\": {}}", "the key 'email' appears twice"},
        {dump.substr(0, dump.size() / 2), "is not valid JSON: syntax error at byte"},
        {"", "is not valid JSON"},
        {"[1, 2]", "expects an object of families"},
        {"{\"mail\": {}}", "unknown family 'mail' (did you mean 'email'?)"},
        {"{\"email\": {\"SMTPPort\": \"x\\u0000y\"}}", "SMTPPort: \"x\\u0000y\" is not a number"},
        {"{\"email\": {\"subject\": \"a\\u0000b\"}}", "subject: a text cannot hold a NUL"},
        {tooMany.dump(), "users: users: 17 entries is more than the record holds (at most 16)"},
        {counted.dump(),
         "numOfUser: 3 disagrees with the 1 entries of users (counts come from the entries"},
        {sameName.dump(), "users: users: two entries have the name 'administrator'"},
        {slotCount.dump(), "schedules: mp is given, but numMPSchd is 0"},
        {shortenedEntry.dump(), "settings[0].WWN: an entry needs its WWN"},
        {notStored.dump(), "email: username: not stored as the entry is set"},
    };
    for (const auto &[document, message] : cases) {
        const auto before = files();
        const ProcessResult result = load(document);
        EXPECT_EQ(result.exitCode, 1) << message << "\n" << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err.substr(0, 300);
        // The limit is what proves that the document is not quoted back: the nested one has 200000
        // characters, and the number with 400 digits alone would pass 300.
        EXPECT_LT(result.err.size(), 300u) << message;
        // The snapshot is taken anew for each case, so a failure names the document that caused a
        // write.
        EXPECT_EQ(files(), before) << message;
    }
}

// Members a document leaves out keep their values; only what it gives
// changes.
TEST_F(SwsettingctlLoad, AShortenedDocumentChangesOnlyWhatItGives) {
    // The second item is the beginning of the expected diff, not all of it. In the schedules case
    // raising numMPSchd from 0 to 1 brings the mp slot into use, so its kind changes from (not in
    // use) although the document doesn't mention it. In the evtlog case the name nx is accepted
    // for spec and shown with its number, 1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{\"email\": {\"SMTPPort\": 2525}}", "email.SMTPPort: 25 -> 2525\n"},
        {"{\"schedules\": {\"numMPSchd\": 1, \"mp\": {\"startTime\": 60}}}",
         "schedules.numMPSchd: 0 -> 1\nschedules.mp.kind: (not in use) -> 0 (MP)\n"},
        {"{\"evtlog\": {\"httpForward\": {\"spec\": \"nx\", \"ip\": \"10.0.0.1\"}}}",
         "evtlog.httpForward.spec: 0 (userdefined) -> 1 (nx)\n"},
        {"{\"users\": {\"users\": [{\"name\": \"administrator\", \"fullName\": \"Root\"}]}}",
         "users.users[0].fullName: \"Super user\" -> \"Root\"\n"},
    };
    for (const auto &[document, line] : cases) {
        // The dry run lets every case be compared with the same starting settings. A real load
        // would leave its changes behind for the next one.
        const ProcessResult diff = load(document, {"--dry-run"});
        ASSERT_EQ(diff.exitCode, 0) << diff.err;
        // With 0 as the last position allowed, rfind can match at the very start alone, so this
        // asks whether the output begins with the line. Further fields, such as the startTime of
        // the schedule, may follow.
        EXPECT_EQ(diff.out.rfind(line, 0), 0u) << diff.out;
    }
    const ProcessResult users =
        load("{\"users\": {\"users\": [{\"name\": \"administrator\", \"fullName\": \"Root\"}]}}");
    ASSERT_EQ(users.exitCode, 0) << users.err;
    // The document gave only a name and a full name. The password and the e-mail address must come
    // from the live account, found through the name.
    EXPECT_NE(account("administrator").find("<password>initial-admin</password>"),
              std::string::npos);
    EXPECT_NE(account("administrator").find("<email>administrator@localhost</email>"),
              std::string::npos);
}

// load writes only the families that differ and says which; a document
// that matches is "unchanged", with no byte written: a tool of
// configuration management may run it again and again.
TEST_F(SwsettingctlLoad, LoadIsIdempotentAndWritesOnlyWhatDiffers) {
    const std::string dump = run({"dump"}).out;
    auto before = files();
    const ProcessResult same = load(dump);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, "unchanged\n");
    // Equal bytes matter beyond the word unchanged: a tool that rewrote a file with other
    // formatting would fail here. It also keeps this snapshot valid for the comparison with the
    // changed load below.
    EXPECT_EQ(files(), before);

    Json changed = Json::parse(dump);
    changed["email"]["SMTPPort"] = 2525;
    const ProcessResult one = load(changed.dump());
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "email: written (1 field changed)\n");
    const auto after = files();
    // Entry 0 of files() is the e-mail settings file, the only one that may differ, so the loop
    // over the rest starts at 1. A new order in files() would break this check.
    EXPECT_NE(after[0], before[0]);
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
    // The same document a second time finds its own value 2525 in place and has nothing left to
    // write.
    EXPECT_EQ(load(changed.dump()).out, "unchanged\n");
}

// diff shows a document against the live settings, live -> document.
TEST_F(SwsettingctlLoad, DiffShowsADocumentAgainstTheLiveSettings) {
    Json dump = json({"dump"});
    dump["email"]["SMTPPort"] = 2525;
    dump["email"]["subject"] = "Disk alert";
    dump["schedules"]["numRCSchd"] = 1;
    // The braces build an array of one object with the single member deviceID. One entry agrees
    // with the numRCSchd of 1 set above; a different number would be refused.
    dump["schedules"]["rc"] = Json::array({{{"deviceID", Json::array({3, 5})}}});
    writeFile(folder.file("document.json"), dump.dump());
    const auto before = files();
    const ProcessResult diff = run({"diff", folder.file("document.json")});
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    // The comparison stops where the new slot's own fields begin. It fixes the order of the lines
    // before it, e-mail first and then schedules, and leaves the defaults that the slot brings
    // along unchecked. If the slot were missing, find would give npos, the whole output would be
    // compared, and the next check would fail.
    EXPECT_EQ(diff.out.substr(0, diff.out.find("schedules.rc[0].kind")),
              "email.SMTPPort: 25 -> 2525\n"
              "email.subject: \"Event notification\" -> \"Disk alert\"\n"
              "schedules.numRCSchd: 0 -> 1\n");
    EXPECT_NE(diff.out.find("schedules.rc[0].deviceID: (not in use) -> [3,5]\n"), std::string::npos)
        << diff.out;
    EXPECT_EQ(files(), before);
    EXPECT_EQ(run({"diff", "-"}, run({"dump"}).out).out, "unchanged\n");
}

// Every command that writes has a dry run: it prints the change as a diff
// and writes no byte.
TEST_F(SwsettingctlLoad, DryRunsPrintTheChangeAndWriteNoByte) {
    // This is a real write, so that the reset below has something to undo: its dry run must show 1
    // going back to 0.
    ASSERT_EQ(run({"set", "schedules", "numMPSchd=1"}).exitCode, 0);
    // The dump has to come after that write. An earlier one would still hold numMPSchd 0, and the
    // load case would then show a change of the schedules as well as the e-mail address.
    Json dump = json({"dump"});
    dump["users"]["users"][0]["email"] = "root@example.com";
    writeFile(folder.file("document.json"), dump.dump());
    // Each pair is a command and the beginning of its output. The second case sets the port to the
    // 25 it already has, which is a success with the word unchanged and not an error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"set", "email", "SMTPPort=2525", "--dry-run"}, "email.SMTPPort: 25 -> 2525\n"},
        {{"set", "email", "SMTPPort=25", "--dry-run"}, "unchanged\n"},
        {{"reset", "schedules", "--dry-run"}, "schedules.numMPSchd: 1 -> 0\n"},
        {{"load", folder.file("document.json"), "--dry-run"},
         "users.users[0].email: \"administrator@localhost\" -> \"root@example.com\"\n"},
        {{"users", "add", "carol", "--dry-run"}, "users.numOfUser: 1 -> 2\n"},
        {{"users", "remove", "administrator", "--dry-run"}, "users.numOfUser: 1 -> 0\n"},
    };
    for (const auto &[command, first] : cases) {
        const auto before = files();
        const ProcessResult result = run(command);
        EXPECT_EQ(result.exitCode, 0) << command[0] << "\n" << result.err;
        EXPECT_EQ(result.out.substr(0, first.size()), first) << result.out;
        // Checked after every command, because the cases share one set of settings and a write by
        // one would alter the diff of the next.
        EXPECT_EQ(files(), before) << command[0];
    }
    // No password is given or asked for, yet the dry run succeeds and shows one as set. Index 1 is
    // carol's, since the administrator is the only account.
    EXPECT_NE(run({"users", "add", "carol", "--dry-run"})
                  .out.find("users.users[1].password: (not in use) -> set\n"),
              std::string::npos);
}

#if defined(_WIN32)
TEST_F(SwsettingctlLoad, EditOpensTheJsonChecksItAndReopensOnAnError) {
    // The test keeps its name on Windows, so it is reported there as skipped instead of being
    // absent.
    GTEST_SKIP() << "the scripted editor is a shell script (Linux)";
}
#else
// edit with an editor that is a script: it changes the file as a user
// would, makes a mistake first where asked to, and sees the reason when the
// file is opened again.
TEST_F(SwsettingctlLoad, EditOpensTheJsonChecksItAndReopensOnAnError) {
    const std::string script = folder.file("editor.sh");
    const std::string log = folder.file("editor.log");
    // The script first appends a marker and the file as it was opened to the log, and only then
    // edits, so the log holds what the user would see. MODE picks the edit, and a value without a
    // branch leaves the file alone. In mistake mode the first round turns 25 into "many"; the
    // second finds the // error line and turns "many" into 587. The sed patterns need the exact
    // spacing and the comma after the number, so they depend on how the tool lays out the JSON.
    writeFile(script,
              "# the file as the tool shows it, then the edit of this round\n"
              "echo \"--- round\" >> '" +
                  log +
                  "'\n"
                  "cat \"$1\" >> '" +
                  log +
                  "'\n"
                  "case $MODE in\n"
                  "port) sed -i 's/\"SMTPPort\": 25,/\"SMTPPort\": 2525,/' \"$1\" ;;\n"
                  "mistake)\n"
                  "  if grep -q '^// error' \"$1\"; then\n"
                  "    sed -i 's/\"SMTPPort\": \"many\",/\"SMTPPort\": 587,/' \"$1\"\n"
                  "  else\n"
                  "    sed -i 's/\"SMTPPort\": 25,/\"SMTPPort\": \"many\",/' \"$1\"\n"
                  "  fi ;;\n"
                  "broken) echo '{' > \"$1\" ;;\n"
                  "esac\n");
    // VISUAL is taken away so that a value from the developer's own environment cannot be used in
    // place of the script.
    ScopedEnvironment visual("VISUAL", std::nullopt);
    // EDITOR holds a command with an argument, so the tool has to accept more than a bare program
    // name. Going through /bin/sh also means that the script needs no execute permission.
    ScopedEnvironment editor("EDITOR", "/bin/sh " + script);

    {
        ScopedEnvironment mode("MODE", "port");
        const ProcessResult result = run({"edit", "email"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "email.SMTPPort: 25 -> 2525\n");
        EXPECT_EQ(run({"get", "email", "SMTPPort"}).out, "2525\n");
        EXPECT_NE(readFile(log)->find("\"SMTPHost\": \"0.0.0.0\""), std::string::npos);
    }
    // The port is 2525 after the first edit. Without this step the pattern for 25 would match
    // nothing, and the mistake would not be made.
    ASSERT_EQ(run({"set", "email", "SMTPPort=25"}).exitCode, 0);
    {
        // With the old log gone, the first marker of this run is at offset 0, and a search from
        // offset 1 finds the second round. Left in place, the log would make that search stop at
        // this run's first round.
        std::filesystem::remove(log);
        ScopedEnvironment mode("MODE", "mistake");
        const ProcessResult result = run({"edit", "email"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find("SMTPPort: \"many\" is not a number"), std::string::npos);
        // Only the final value is shown, from 25 straight to 587: the first round was refused
        // before anything was written.
        EXPECT_EQ(result.out, "email.SMTPPort: 25 -> 587\n");
        // The second round showed the reason at the top of the file.
        const std::string rounds = *readFile(log);
        const std::size_t second = rounds.find("--- round", 1);
        ASSERT_NE(second, std::string::npos) << rounds;
        // Searching from the second marker proves that the reason was in the reopened file, not
        // merely on the error output.
        EXPECT_NE(rounds.find("// error: SMTPPort: \"many\" is not a number", second),
                  std::string::npos)
            << rounds;
    }
    {
        // Nothing changed: nothing written.
        ScopedEnvironment mode("MODE", "none");
        const auto before = files();
        const ProcessResult result = run({"edit", "email"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Leaving the file alone counts as a decision, with exit code 0. Giving up on a broken
        // file, as in the next block, ends with 1.
        EXPECT_EQ(result.out, "edit cancelled: no changes\n");
        EXPECT_EQ(files(), before);
    }
    {
        // A file left broken, then saved unchanged: cancelled, exit code 1.
        ScopedEnvironment mode("MODE", "broken");
        const auto before = files();
        const ProcessResult result = run({"edit", "email"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // The script writes the same { in every round, so the second save brings nothing new. The
        // tool has to stop there, or it would reopen the file without end.
        EXPECT_NE(result.err.find("edit cancelled; nothing was written"), std::string::npos)
            << result.err;
        EXPECT_EQ(files(), before);
    }
}
#endif

}  // namespace
}  // namespace swsetting::test
