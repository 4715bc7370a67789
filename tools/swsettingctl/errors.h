// The two ways a command fails, by exit code.
#pragma once

#include <stdexcept>

namespace swsettingctl {

// A usage error or a value the user gave that cannot be stored as given;
// nothing was written. Exit code 1.
struct RejectedValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The store, the library or the system failed, or what was written does
// not read back as asked. Exit code 2.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace swsettingctl
