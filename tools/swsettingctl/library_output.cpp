#include "library_output.h"

#include <unistd.h>  // dup, dup2 and close; MinGW's names them the same

#include <cstdio>

#include "output.h"

namespace swsettingctl {

LibraryOutputToStderr::LibraryOutputToStderr() {
    flushOutput();
    saved_ = dup(fileno(stdout));
    if (saved_ >= 0) dup2(fileno(stderr), fileno(stdout));
}

LibraryOutputToStderr::~LibraryOutputToStderr() {
    std::fflush(stdout);  // the library's lines, on standard error
    if (saved_ < 0) return;
    dup2(saved_, fileno(stdout));
    close(saved_);
}

}  // namespace swsettingctl
