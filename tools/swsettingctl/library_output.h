// The library prints its own diagnostics ("[E] " lines) on standard
// output; the tool shows them on standard error so that its own output
// (JSON for scripts) stays clean.
#pragma once

#include <utility>

namespace swsettingctl {

// Standard output goes to standard error while the object lives.
class LibraryOutputToStderr {
public:
    LibraryOutputToStderr();
    ~LibraryOutputToStderr();
    LibraryOutputToStderr(const LibraryOutputToStderr &) = delete;
    LibraryOutputToStderr &operator=(const LibraryOutputToStderr &) = delete;

private:
    int saved_;
};

// Calls the library with its output on standard error.
template <typename Call>
auto callLibrary(Call &&call) {
    LibraryOutputToStderr redirect;
    return std::forward<Call>(call)();
}

}  // namespace swsettingctl
