// swsettingctl: shows and changes the agent's settings through the
// library's exported functions. Exit codes: 0 success; 1 a usage error or
// a value that cannot be stored as given, nothing written; 2 a failure of
// the store, the library or the system, or a change that reads back
// otherwise than asked.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "errors.h"
#include "locations.h"
#include "output.h"
#include "platform.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

// Where the parser puts the options of the family subcommands. They share one object, since a run
// selects a single subcommand; a field its options do not set keeps the default given here.
struct FamilyRequest {
    std::string family;
    std::string field;
    std::vector<std::string> families;
    bool json = false;
    bool dryRun = false;
    std::string file;
    SetRequest set;
};

// The parser keeps a reference to `family` and fills it during parse, so the string has to outlive
// this call.
CLI::Option *familyArgument(CLI::App *command, std::string &family) {
    return command->add_option("FAMILY", family, "email, schedules, evtlog, users or daemons")
        ->required();
}

}  // namespace

// Declares the subcommands and what each will run. A callback does no work itself: it stores a
// closure in `action`, which main calls after parsing has succeeded and --folder has been applied.
// A new subcommand should follow the same pattern, or it would run before the folder is set.
void addFamilyCommands(CLI::App &app, Action &action) {
    // Shared ownership, because the options refer into this object and the callbacks run long
    // after this function has returned; each lambda's copy of `r` keeps it alive.
    auto r = std::make_shared<FamilyRequest>();

    CLI::App *show =
        app.add_subcommand("show", "print a family's settings (passwords as set or not set)");
    familyArgument(show, r->family);
    show->add_flag("--json", r->json, "print JSON for scripts");
    // `action` is captured by reference because it belongs to main and must be changed there. The
    // inner lambda reads r->family when it runs, by which time the parser has filled it.
    show->callback([&action, r] { action = [r] { return showFamily(r->family, r->json); }; });

    CLI::App *get = app.add_subcommand("get", "print one field's value, as in: get email SMTPPort");
    familyArgument(get, r->family);
    get->add_option("FIELD", r->field, "field path, as in rc[0].deviceID or users[1].email")
        ->required();
    get->add_flag("--json", r->json, "print the value as JSON");
    get->callback(
        [&action, r] { action = [r] { return getField(r->family, r->field, r->json); }; });

    CLI::App *set = app.add_subcommand(
        "set",
        "change fields: set email SMTPHost=mail.example.com SMTPPort=587; every value is "
        "checked before the record is written, once, and read back after");
    // Set has a request of its own, handed to setFields whole, so its family goes to r->set.family
    // and not to r->family.
    familyArgument(set, r->set.family);
    // Not marked as required, so that a command with just --clear still parses.
    set->add_option("ASSIGNMENTS", r->set.assignments,
                    "FIELD=VALUE, or a password field alone (its value from standard input or "
                    "a prompt)");
    set->add_flag("--password-stdin", r->set.passwordStdin,
                  "read each named password from a line of standard input");
    set->add_option("--clear", r->set.clear, "clear this password field (repeatable)");
    set->add_flag("--dry-run", r->set.dryRun, "print the changes; write nothing");
    set->callback([&action, r] { action = [r] { return setFields(r->set); }; });

    CLI::App *reset = app.add_subcommand("reset", "write a family's default settings");
    familyArgument(reset, r->family);
    reset->add_flag("--dry-run", r->dryRun, "print the changes; write nothing");
    reset->callback([&action, r] { action = [r] { return resetFamily(r->family, r->dryRun); }; });

    CLI::App *edit = app.add_subcommand(
        "edit", "change a family's settings as JSON in $VISUAL or $EDITOR, checked and applied");
    familyArgument(edit, r->family);
    edit->callback([&action, r] { action = [r] { return editFamily(r->family); }; });

    CLI::App *fields =
        app.add_subcommand("fields", "list every field of the families with its limits");
    // Optional: without a name the list stays empty, which listFields receives as the request for
    // all families.
    fields->add_option("FAMILY", r->families, "the families (default: all)");
    fields->callback([&action, r] { action = [r] { return listFields(r->families); }; });

    CLI::App *check = app.add_subcommand(
        "check", "read every family and name what fails, was recovered or does not decrypt");
    check->add_flag("--json", r->json, "print JSON for scripts");
    check->callback([&action, r] { action = [r] { return checkAll(r->json); }; });

    CLI::App *path = app.add_subcommand(
        "path", "print the settings folder, the files, the registry and where each comes from");
    path->add_flag("--json", r->json, "print JSON for scripts");
    path->callback([&action, r] { action = [r] { return showPaths(r->json); }; });

    // dumpAll takes no options, so it is assigned directly and needs no shared request; schema
    // below does the same.
    app.add_subcommand("dump", "print every family's settings as one JSON document (no passwords)")
        ->callback([&action] { action = dumpAll; });

    CLI::App *load = app.add_subcommand(
        "load",
        "apply a JSON document as dump prints it; every value is checked first, and only the "
        "families that differ are written");
    // A "-" is passed on as it stands; readInput gives it its meaning.
    load->add_option("FILE", r->file, "the document, or - for standard input")->required();
    load->add_flag("--dry-run", r->dryRun, "print the changes; write nothing");
    load->callback([&action, r] { action = [r] { return loadFile(r->file, r->dryRun); }; });

    CLI::App *diff = app.add_subcommand(
        "diff", "show what loading a document would change: the live settings -> the document's");
    diff->add_option("FILE", r->file, "the document, or - for standard input")->required();
    diff->add_flag("--json", r->json,
                   "print one object: the changed fields with old and new values, by family and "
                   "by account name");
    // With --json, diffFile builds one object of changes; without it, it goes through the same
    // code as load --dry-run.
    diff->callback([&action, r] { action = [r] { return diffFile(r->file, r->json); }; });

    app.add_subcommand("schema",
                       "print the JSON Schema (draft 2020-12) of the document dump prints and "
                       "load reads")
        ->callback([&action] { action = printSchema; });
}

// The exit code, once standard output is written out: 2 when it could not be.
int finish(int code) {
    // Small outputs sit in the C library's buffer until now, so a full disk may show up only at
    // this flush; asking for the error earlier would miss it.
    flushOutput();
    // A lost output outranks the command's own result: a `show` that returned 0 into a full disk
    // ends with 2.
    if (outputError().empty()) return code;
    std::fprintf(stderr, "swsettingctl: cannot write to standard output: %s\n",
                 outputError().c_str());
    return 2;
}

}  // namespace swsettingctl

// Runs in three stages: parse the command line, which picks an action; run that action; let finish
// flush the output and settle the exit code. Errors of the first stage give 1, those of the second
// 1 or 2 by their type.
int main(int argc, char **argv) {
    using namespace swsettingctl;
    // Comes first, so that the protection is in place before any password is read.
    platform::protectSecrets();
    platform::restrictLibrarySearch();
    CLI::App app{"swsettingctl: shows and changes the storage-management agent's settings"};
    app.set_version_flag("--version", "swsettingctl " SWSETTINGCTL_VERSION);
    std::string folder;
    app.add_option("--folder", folder, "the settings folder (overrides AGENT_SETTING_PATH)");
    app.fallthrough();  // --folder also after the subcommand
    // Exactly one subcommand, so a bare `swsettingctl` is a parse error and does not go on to call
    // an empty action.
    app.require_subcommand(1);
    Action action;
    addFamilyCommands(app, action);
    addUsersCommand(app, action);
    addDaemonsCommand(app, action);
    addRegistryCommand(app, action);
    addCompletionCommand(app, action);
    try {
        // Inside the try, so a word it refuses ends in one of the handlers below, before the
        // parser has run any callback.
        checkCommandWords(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::Success &success) {
        // The parser ends --help and --version by throwing Success, which derives from ParseError
        // and so must be caught ahead of it. exit prints the text, and finish still checks that it
        // was written.
        app.exit(success);
        return finish(0);
    } catch (const CLI::ParseError &error) {
        // The parser's message can repeat words from the command line, so it passes through
        // withoutSecrets before it is shown.
        std::fprintf(stderr, "swsettingctl: %s\nRun swsettingctl --help for more information.\n",
                     withoutSecrets(error.what(), argc, argv).c_str());
        return 1;
    } catch (const RejectedValue &rejected) {
        std::fprintf(stderr, "swsettingctl: %s\n", rejected.what());
        return 1;
    }
    // Has to come before the action, whose library calls take the folder from the environment.
    if (!folder.empty()) useFolderOption(folder);
    int code = 2;
    try {
        code = action();
    } catch (const RejectedValue &rejected) {
        // The value was refused, so the exit code is 1; the two handlers after this one give 2.
        std::fprintf(stderr, "swsettingctl: %s\n", rejected.what());
        code = 1;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "swsettingctl: %s\n", failure.what());
        code = 2;
    } catch (const std::exception &error) {
        // Catches what the tool does not throw itself, such as std::bad_alloc, so that it ends
        // with a message and code 2 instead of terminating the process.
        std::fprintf(stderr, "swsettingctl: %s\n", error.what());
        code = 2;
    }
    // Reached after failures as well, so whatever the action had already printed is flushed and
    // checked.
    return finish(code);
}
