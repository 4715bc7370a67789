// Windows: the daemon list lives in the system's registry, which
// administrators change with the system's own tools.
#include <string>

#include "status_text.h"
#include "subcommands.h"

namespace swsettingctl {

std::string registryStore() {
    return "the Windows registry";
}

void addRegistryCommand(CLI::App &, Action &) {}

}  // namespace swsettingctl
