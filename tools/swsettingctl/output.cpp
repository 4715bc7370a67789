/*
 * Sends text and JSON to standard output and keeps the reason of the first failed write for the
 * exit code.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace swsettingctl {

namespace {

std::string firstError;

void remember() {
    // Later failures are ignored; EIO serves when errno was not set.
    if (firstError.empty()) firstError = std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

void print(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) remember();
}

void printJson(const nlohmann::ordered_json &value) {
    print(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void flushOutput() {
    errno = 0;
    // ferror also reveals an earlier failed write that did not go through print.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) remember();
}

std::string outputError() {
    return firstError;
}

void note(const std::string &text) {
    std::fprintf(stderr, "swsettingctl: note: %s\n", text.c_str());
}

}  // namespace swsettingctl
