// swsettingctl daemons list|set-starttype: the software management's
// daemons, as the library reads them from the registry, with the subkey
// each comes from.
#include <swsetting/swsetting.h>

#include <memory>
#include <string>

#include "daemon_subkeys.h"
#include "family_edit.h"
#include "library_output.h"
#include "output.h"
#include "status_text.h"
#include "subcommands.h"
#include "text_rules.h"

namespace swsettingctl {

namespace {

// Stops at the first null or at size, so a field filled to its last byte is not read past its end.
std::string text(const char *field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// Builds the table rows and the JSON in one pass over the same record, then prints just one of
// them. An empty list prints the header row alone, or an empty array.
int listDaemons(bool json) {
    RecordBuffer buffer(daemonFamily);
    readFamily(daemonFamily, buffer);
    const auto &s = *reinterpret_cast<const SwmgtSetting *>(buffer.bytes());
    const std::vector<std::string> subkeys = subkeysOfListed(s);
    std::vector<std::vector<std::string>> rows{
        {"SUBKEY", "NAME", "STARTUP", "INTERNAL", "ORDER", "COMMAND", "PATH"}};
    Json list = Json::array();
    // subkeysOfListed applies the same two bounds, so subkeys[i] exists for each i reached here.
    for (int i = 0; i < s.DaemonCount && i < 24; ++i) {
        const SwmgtDaemon &d = s.Daemons[i];
        // Codes other than 1 and 2 show as "-" in the table, while the JSON carries the number
        // itself.
        const std::string startup = d.StartupType == 2   ? "automatic"
                                    : d.StartupType == 1 ? "manual"
                                                         : "-";
        const std::string internal = d.Internal == 1 ? "yes" : d.Internal == 2 ? "no" : "-";
        rows.push_back({subkeys[i].empty() ? "?" : subkeys[i], text(d.Name, sizeof d.Name), startup,
                        internal, std::to_string(d.DisplayOrder),
                        text(d.DaemonCmd, sizeof d.DaemonCmd),
                        text(d.DaemonPath, sizeof d.DaemonPath)});
        // The indexes into rows.back() are table columns: 1 is NAME, 5 COMMAND and 6 PATH. Moving
        // a column means changing them too. A daemon without a matching subkey has "" here, where
        // the table shows "?".
        list.push_back({{"subkey", subkeys[i]},
                        {"Name", rows.back()[1]},
                        {"StartupType", d.StartupType},
                        {"Internal", d.Internal},
                        {"DisplayOrder", d.DisplayOrder},
                        {"DaemonCmd", rows.back()[5]},
                        {"DaemonPath", rows.back()[6]},
                        {"DaemonParam", text(d.DaemonParam, sizeof d.DaemonParam)}});
    }
    if (json)
        printJson(list);
    else
        print(table(rows));
    return 0;
}

// Writes the start type, then confirms it by reading it back; a failed write or a differing value
// ends in a Failure.
int setStartType(const std::string &subkey, unsigned type) {
    const int32_t status =
        callLibrary([&] { return writeSwmgtDaemonStarttype(nullptr, subkey.c_str(), type); });
    if (status != SWSETTING_OK)
        throw Failure("daemon " + subkey + ": " + statusText(status, daemonFamily));
    // Comes after the write succeeded but before the check, so the change is recorded even if the
    // value then reads back differently.
    auditChange(daemonFamily, {subkey + ".StartupType"});
    // Read back: the library's list when it shows the daemon, else the
    // subkey's value itself.
    RecordBuffer buffer(daemonFamily);
    readFamily(daemonFamily, buffer);
    const auto &s = *reinterpret_cast<const SwmgtSetting *>(buffer.bytes());
    const std::vector<std::string> subkeys = subkeysOfListed(s);
    for (std::size_t i = 0; i < subkeys.size(); ++i)
        if (subkeys[i] == subkey) {
            // The position in subkeys is also the position in Daemons. If 2 was written and the
            // entry still holds 1, the message reports 1.
            if (s.Daemons[i].StartupType != type)
                throw Failure("daemon " + subkey +
                              ": the start type was written but reads back as " +
                              std::to_string(s.Daemons[i].StartupType));
            return 0;
        }
    // Reads the registry directly, as the list has no entry for this subkey. A missing value
    // counts as a failure too and is reported as "missing".
    const std::optional<uint32_t> stored = startupTypeOf(subkey);
    if (!stored || *stored != type)
        throw Failure("daemon " + subkey + ": the start type was written but reads back as " +
                      (stored ? std::to_string(*stored) : std::string("missing")));
    // The stored value has matched by now, so this is only a remark and the command still returns
    // 0.
    note("daemon " + subkey +
         " is not in the library's list (disabled, or without a Name value of at most 31 bytes)");
    return 0;
}

}  // namespace

// Parsing runs neither command: each callback only stores a closure in action, for the caller to
// run later. As action is captured by reference, it must outlive the parsing of app.
void addDaemonsCommand(CLI::App &app, Action &action) {
    CLI::App *daemons = app.add_subcommand("daemons", "the software management's daemon list");
    daemons->require_subcommand(1);

    // The parser writes into this storage after this function has returned. The callback and the
    // stored action hold shared copies of the pointer, which keep it alive until the command has
    // run.
    auto json = std::make_shared<bool>(false);
    CLI::App *list =
        daemons->add_subcommand("list", "list the enabled daemons in display order, by subkey");
    list->add_flag("--json", *json, "print JSON for scripts");
    list->callback([&action, json] { action = [json] { return listDaemons(*json); }; });

    struct StartType {
        std::string subkey;
        unsigned type = 0;
    };
    auto start = std::make_shared<StartType>();
    CLI::App *set = daemons->add_subcommand(
        "set-starttype", "set a daemon's start type (1 manual, 2 automatic), by its subkey");
    set->add_option("SUBKEY", start->subkey, "the daemon's registry subkey (daemons list shows it)")
        ->required();
    // The range check refuses 0 and 3 during parsing, so setStartType receives only 1 or 2 from
    // here.
    set->add_option("TYPE", start->type, "start type, 1 or 2")->required()->check(CLI::Range(1, 2));
    set->callback([&action, start] {
        action = [start] { return setStartType(start->subkey, start->type); };
    });
}

}  // namespace swsettingctl
