/*
 * Forks the program onto a new pseudo-terminal and talks to it through the master descriptor.
 * Whatever waitFor or wait reads is appended to one transcript that is never cleared, so waitFor
 * also finds text that arrived before it was called. Once wait has reaped the child, the
 * destructor has only the descriptor left to close.
 */
#include "pty_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace swsetting::test {

PtyProcess::PtyProcess(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = forkpty(&master_, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("cannot start " + program + " on a terminal");
    if (child == 0) {
        // execv returns only on failure; the child then ends with 127, which wait() reports as its
        // exit code.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    pid_ = child;
}

PtyProcess::~PtyProcess() {
    // wait() sets pid_ to -1 after reaping; kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (master_ >= 0) close(master_);
}

bool PtyProcess::waitFor(const std::string &text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        // On Linux the read fails once the program's side is closed, which ends the wait before
        // the deadline.
        if (got <= 0) return output_.find(text) != std::string::npos;
        output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void PtyProcess::type(const std::string &text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot type on the terminal");
}

int PtyProcess::wait() {
    // Reading on while it runs, so that it never blocks on a full terminal.
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[512];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    pid_ = -1;
    // Output written just before the exit can still be buffered, so it is drained without waiting.
    for (pollfd ready{master_, POLLIN, 0}; poll(&ready, 1, 0) > 0;) {
        char buffer[512];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(got));
    }
    // Ended by SIGINT (2) gives 130, by SIGKILL (9) 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtyProcess::echoes() const {
    // On Linux the master descriptor reports the modes the program set on its side.
    termios mode{};
    if (tcgetattr(master_, &mode) != 0)
        throw std::runtime_error("cannot read the terminal's modes");
    return (mode.c_lflag & ECHO) != 0;
}

}  // namespace swsetting::test
