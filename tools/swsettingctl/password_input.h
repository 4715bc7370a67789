// Passwords come from standard input or from a prompt without echo, never
// from the command line.
#pragma once

#include <string>

namespace swsettingctl {

// One line of standard input (`fromStdin`), or what the user types at the
// prompt on a terminal. Throws RejectedValue when there is neither.
std::string readPassword(bool fromStdin, const std::string &prompt);

}  // namespace swsettingctl
