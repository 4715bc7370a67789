// Runs a program as a user runs it from a shell: with arguments and a
// standard input, capturing its standard output, standard error and exit
// code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace swsetting::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // line ends "\n" on every system
    std::string err;
};

struct ProcessOptions {
    std::string input;  // on its standard input
    // Where its standard output goes instead of being captured (as in
    // "> /dev/full").
    std::optional<std::string> output;
#if !defined(_WIN32)
    // Runs in the child before the program starts (a namespace of its own,
    // limits); false ends the child with exit code 125.
    std::function<bool()> inChild;
#endif
};

// Starts `program` (a path, or on Windows a name found beside the running
// program) with `arguments` and `input` on its standard input, and waits
// for it. Throws std::runtime_error when it cannot be started.
ProcessResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input = "");
ProcessResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const ProcessOptions &options);

}  // namespace swsetting::test
