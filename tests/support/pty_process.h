// A program run on a terminal of its own (a pseudo-terminal), as a user at
// a terminal runs it: what it prints, what is typed, Ctrl-C, and the
// terminal's modes when it has gone. Linux only.
#pragma once

#include <string>
#include <vector>

namespace swsetting::test {

class PtyProcess {
public:
    // Starts `program` with `arguments` on a new terminal; throws
    // std::runtime_error when it cannot.
    PtyProcess(const std::string &program, const std::vector<std::string> &arguments);
    ~PtyProcess();
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    // Reads what the program prints until `text` has appeared (true) or
    // `seconds` have passed (false).
    bool waitFor(const std::string &text, int seconds = 10);
    // Types `text` (a "\x03" is Ctrl-C, a "\x04" Ctrl-D).
    void type(const std::string &text);
    // Waits for the program: its exit code, or 128 and the signal's number.
    int wait();
    // Whether the terminal echoes what is typed now.
    bool echoes() const;
    const std::string &output() const { return output_; }

private:
    int master_ = -1;
    int pid_ = -1;
    std::string output_;
};

}  // namespace swsetting::test
