// swsettingctl: shows and changes the agent's settings through the
// library's exported functions. Exit codes: 0 success, 1 a usage error or a
// rejected value, 2 a status of the library other than 0.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "family.h"
#include "record_field.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

struct FamilyRequest {
    std::string family;
    std::string field;
    std::vector<std::string> assignments;
    bool json = false;
    bool passwordStdin = false;
    std::string file;
};

CLI::Option *familyArgument(CLI::App *command, std::string &family) {
    return command->add_option("FAMILY", family, "email, schedules, evtlog, users or daemons")
        ->required()
        ->check(CLI::IsMember(familyNames()));
}

const Family &chosen(const FamilyRequest &request) {
    return *familyNamed(request.family);
}

}  // namespace

void addFamilyCommands(CLI::App &app, Action &action) {
    auto r = std::make_shared<FamilyRequest>();

    CLI::App *show =
        app.add_subcommand("show", "print a family's settings (passwords as set or not set)");
    familyArgument(show, r->family);
    show->add_flag("--json", r->json, "print JSON for scripts");
    show->callback([&action, r] { action = [r] { return showFamily(chosen(*r), r->json); }; });

    CLI::App *get = app.add_subcommand("get", "print one field's value, as in: get email SMTPPort");
    familyArgument(get, r->family);
    get->add_option("FIELD", r->field, "field path, as in rc[0].deviceID or users[1].email")
        ->required();
    get->callback([&action, r] { action = [r] { return getField(chosen(*r), r->field); }; });

    CLI::App *set = app.add_subcommand(
        "set",
        "change fields: set email SMTPHost=mail.example.com SMTPPort=587; every value is "
        "checked before the record is written, once");
    familyArgument(set, r->family);
    set->add_option("ASSIGNMENTS", r->assignments,
                    "FIELD=VALUE, or a password field alone (its value from standard input or "
                    "a prompt)")
        ->required();
    set->add_flag("--password-stdin", r->passwordStdin,
                  "read each named password from a line of standard input");
    set->callback([&action, r] {
        action = [r] { return setFields(chosen(*r), r->assignments, r->passwordStdin); };
    });

    CLI::App *reset = app.add_subcommand("reset", "write a family's default settings");
    familyArgument(reset, r->family);
    reset->callback([&action, r] { action = [r] { return resetFamily(chosen(*r)); }; });

    app.add_subcommand("check", "read every family and name what fails")->callback([&action] {
        action = checkAll;
    });
    app.add_subcommand("path", "print the settings folder, the files and the registry in use")
        ->callback([&action] { action = showPaths; });
    app.add_subcommand("dump", "print every family's settings as one JSON document (no passwords)")
        ->callback([&action] { action = dumpAll; });

    CLI::App *load = app.add_subcommand(
        "load", "apply a JSON document as dump prints it; every value is checked first");
    load->add_option("FILE", r->file, "the document, or - for standard input")->required();
    load->callback([&action, r] { action = [r] { return loadFile(r->file); }; });
}

}  // namespace swsettingctl

int main(int argc, char **argv) {
    using namespace swsettingctl;
    CLI::App app{"swsettingctl: shows and changes the storage-management agent's settings"};
    app.set_version_flag("--version", "swsettingctl " SWSETTINGCTL_VERSION);
    std::string folder;
    app.add_option("--folder", folder, "the settings folder (overrides AGENT_SETTING_PATH)");
    app.fallthrough();  // --folder also after the subcommand
    app.require_subcommand(1);
    Action action;
    addFamilyCommands(app, action);
    addUsersCommand(app, action);
    addDaemonsCommand(app, action);
    addRegistryCommand(app, action);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? 0 : 1;
    }
    if (!folder.empty()) setEnvironment("AGENT_SETTING_PATH", folder);
    try {
        return action();
    } catch (const RejectedValue &rejected) {
        std::fprintf(stderr, "swsettingctl: %s\n", rejected.what());
        return 1;
    } catch (const LibraryFailure &failure) {
        std::fprintf(stderr, "swsettingctl: %s\n", failure.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "swsettingctl: %s\n", error.what());
        return 2;
    }
}
