// Windows: the daemon list lives in the system's registry, which
// administrators change with the system's own tools.
#include "locations.h"
#include "subcommands.h"

namespace swsettingctl {

Location registryStore() {
    return {"", "the system", "the Windows registry"};
}

void addRegistryCommand(CLI::App &, Action &) {}

}  // namespace swsettingctl
