/*
 * Reads passwords into Secret objects, from piped input or from a prompt that asks twice. Both
 * ways go through readLine, which takes one byte at a time from the platform layer, and
 * requireEntry, which refuses a missing or empty entry.
 */
#include "password_input.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "platform.h"

namespace swsettingctl {

Secret::Secret() = default;

Secret::~Secret() {
    // Wipes the whole buffer, not just length_ bytes, since a reused Secret may hold the tail of a
    // longer line.
    platform::wipe(text_, sizeof text_);
}

// A line of standard input without its end; false at the end of input.
bool readLine(Secret &secret) {
    secret.length_ = 0;
    int c = platform::readInputByte();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        // At most 1023 bytes are kept; one more before the newline throws instead of cutting the
        // password short.
        if (secret.length_ + 1 >= Secret::kCapacity)
            throw RejectedValue("the password is longer than " +
                                std::to_string(Secret::kCapacity - 1) +
                                " bytes; nothing was written");
        secret.text_[secret.length_++] = static_cast<char>(c);
        c = platform::readInputByte();
    }
    // Input ending in CR LF, such as "abc\r\n", gives "abc".
    if (secret.length_ > 0 && secret.text_[secret.length_ - 1] == '\r') --secret.length_;
    return true;
}

namespace {

void requireEntry(bool read, const Secret &password, const std::string &what) {
    if (!read)
        throw RejectedValue("no password for " + what + " (end of input): nothing was written");
    if (password.view().empty())
        throw RejectedValue("empty password for " + what +
                            ": nothing was written (to clear a password, give --clear FIELD)");
}

}  // namespace

void readPassword(bool fromStdin, const std::string &what, Secret &password) {
    if (fromStdin) {
        requireEntry(readLine(password), password, what);
        return;
    }
    if (!platform::stdinIsTerminal())
        throw RejectedValue("no terminal to ask for the password of " + what +
                            " on: give it on standard input with --password-stdin");
    Secret again;
    bool read = false, readAgain = false;
    {
        // The block ends the quiet mode before the checks below can throw.
        platform::EchoOff quiet;
        std::fprintf(stderr, "Password for %s: ", what.c_str());
        std::fflush(stderr);
        read = readLine(password);
        // No second prompt after an entry that requireEntry will refuse anyway.
        if (read && !password.view().empty()) {
            std::fprintf(stderr, "Again: ");
            std::fflush(stderr);
            readAgain = readLine(again);
        }
    }
    requireEntry(read, password, what);
    if (!readAgain || again.view() != password.view())
        throw RejectedValue("the two entries for " + what + " differ: nothing was written");
}

}  // namespace swsettingctl
