#include "password_input.h"

#include <cstdio>
#include <iostream>

#include "record_field.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace swsettingctl {

namespace {

// Turns the terminal's echo off while it lives.
class EchoOff {
public:
#if defined(_WIN32)
    EchoOff() : console_(GetStdHandle(STD_INPUT_HANDLE)) {
        if (GetConsoleMode(console_, &mode_)) SetConsoleMode(console_, mode_ & ~ENABLE_ECHO_INPUT);
    }
    ~EchoOff() {
        SetConsoleMode(console_, mode_);
    }

private:
    HANDLE console_;
    DWORD mode_ = 0;
#else
    EchoOff() : saved_(tcgetattr(STDIN_FILENO, &mode_) == 0) {
        termios quiet = mode_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (saved_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        if (saved_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
    }

private:
    termios mode_{};
    bool saved_;
#endif
};

std::string oneLine() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string readPassword(bool fromStdin, const std::string &prompt) {
    if (fromStdin) return oneLine();
    if (!isatty(fileno(stdin)))
        throw RejectedValue(
            "no terminal to ask for the password on: give it on standard input "
            "with --password-stdin");
    std::fprintf(stderr, "%s: ", prompt.c_str());
    std::fflush(stderr);
    std::string password;
    {
        EchoOff quiet;
        password = oneLine();
    }
    std::fprintf(stderr, "\n");
    return password;
}

}  // namespace swsettingctl
