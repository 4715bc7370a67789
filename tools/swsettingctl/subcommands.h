// Each group of subcommands adds itself to the application and, when it is
// chosen, leaves what to run in `action` (its result is the exit code).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace swsettingctl {

using Action = std::function<int()>;

void addFamilyCommands(CLI::App &app, Action &action);
void addUsersCommand(CLI::App &app, Action &action);
void addDaemonsCommand(CLI::App &app, Action &action);
// The registry store's own commands, where the system has no registry of
// its own (Linux); nothing on Windows.
void addRegistryCommand(CLI::App &app, Action &action);
void addCompletionCommand(CLI::App &app, Action &action);

}  // namespace swsettingctl
