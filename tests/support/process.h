// Runs a program as a user runs it from a shell: with arguments and a
// standard input, capturing its standard output, standard error and exit
// code.
#pragma once

#include <string>
#include <vector>

namespace swsetting::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // line ends "\n" on every system
    std::string err;
};

// Starts `program` (a path, or on Windows a name found beside the running
// program) with `arguments` and `input` on its standard input, and waits
// for it. Throws std::runtime_error when it cannot be started.
ProcessResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input = "");

}  // namespace swsetting::test
