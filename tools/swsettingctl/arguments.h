// The command line before and after CLI11 reads it: unknown subcommands
// named with the nearest valid one, and usage errors that never repeat an
// argument that may be a password.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace swsettingctl {

// The subcommands of `app` (every level), all of them.
std::vector<const CLI::App *> subcommandsOf(const CLI::App &app);

// Throws RejectedValue for a word where a subcommand is expected that names
// none, with the nearest valid name.
void checkCommandWords(const CLI::App &app, int argc, char **argv);

// `message` with every argument that may be a password (the value of an
// option whose name speaks of a password or key, the value of a NAME=VALUE
// whose name does) replaced by "***".
std::string withoutSecrets(const std::string &message, int argc, char **argv);

}  // namespace swsettingctl
