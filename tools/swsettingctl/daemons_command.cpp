// swsettingctl daemons list|set-starttype: the software management's
// daemons, as the library reads them from the registry.
#include <swsetting/swsetting.h>

#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "library_output.h"
#include "status_text.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

int listDaemons() {
    RecordBuffer buffer(daemonFamily);
    readFamily(daemonFamily, buffer);
    const auto &s = *reinterpret_cast<const SwmgtSetting *>(buffer.bytes());
    std::printf("%-31s %-7s %-8s %-5s %-31s %s\n", "NAME", "STARTUP", "INTERNAL", "ORDER",
                "COMMAND", "PATH");
    for (int i = 0; i < s.DaemonCount && i < 24; ++i) {
        const SwmgtDaemon &d = s.Daemons[i];
        std::printf("%-31.31s %-7u %-8s %-5u %-31.31s %.255s\n", d.Name, d.StartupType,
                    d.Internal == 1   ? "yes"
                    : d.Internal == 2 ? "no"
                                      : "-",
                    d.DisplayOrder, d.DaemonCmd, d.DaemonPath);
    }
    return 0;
}

int setStartType(const std::string &subkey, unsigned type) {
    const int32_t status =
        callLibrary([&] { return writeSwmgtDaemonStarttype(nullptr, subkey.c_str(), type); });
    if (status != SWSETTING_OK)
        throw LibraryFailure("daemon " + subkey + ": " + statusText(status, daemonFamily));
    return 0;
}

}  // namespace

void addDaemonsCommand(CLI::App &app, Action &action) {
    CLI::App *daemons = app.add_subcommand("daemons", "the software management's daemon list");
    daemons->require_subcommand(1);

    daemons->add_subcommand("list", "list the enabled daemons in display order")
        ->callback([&action] { action = listDaemons; });

    struct StartType {
        std::string subkey;
        unsigned type = 0;
    };
    auto start = std::make_shared<StartType>();
    CLI::App *set = daemons->add_subcommand("set-starttype", "set a daemon's start type");
    set->add_option("SUBKEY", start->subkey, "the daemon's registry subkey")->required();
    set->add_option("TYPE", start->type, "start type, 1 or 2")->required()->check(CLI::Range(1, 2));
    set->callback([&action, start] {
        action = [start] { return setStartType(start->subkey, start->type); };
    });
}

}  // namespace swsettingctl
