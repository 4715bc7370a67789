/*
 * Runs a program to its end and returns its exit code and what it wrote to its standard streams.
 * runProgram writes the input file, start() launches the program on the stream files and waits,
 * and only then are the outputs read, when they are complete. start() and lines() exist once for
 * Windows, with CreateProcess and inherited handles, and once for POSIX, with fork and exec.
 */
#include "process.h"

#include <filesystem>
#include <stdexcept>

#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::test {

namespace {

// The program's standard streams are files (no pipe to keep draining).
struct StreamFiles {
    std::filesystem::path in, out, err;
    explicit StreamFiles(const std::filesystem::path &folder)
        : in(folder / "stdin"), out(folder / "stdout"), err(folder / "stderr") {}
};

#if defined(_WIN32)

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string &argument) {
    // Backslashes alone need no quoting. An empty argument does, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        // Held back until the next character is known, because backslashes are special only in
        // front of a quote.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: one
        // becomes three. Before other characters they stay as they are.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

HANDLE inheritable(const std::filesystem::path &path, bool write) {
    // TRUE makes the handle inheritable, without which the child could not use it as a stream. The
    // caller closes it.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE file =
        CreateFileA(path.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return file;
}

int start(const std::string &program, const std::vector<std::string> &arguments,
          const StreamFiles &files, const ProcessOptions &options) {
    std::string line = quoted(program);
    for (const std::string &argument : arguments) line += " " + quoted(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(files.in, false);
    startup.hStdOutput =
        inheritable(options.output ? std::filesystem::path(*options.output) : files.out, true);
    startup.hStdError = inheritable(files.err, true);
    PROCESS_INFORMATION process{};
    // With no application name given, the system takes the program from the start of the line,
    // hence its quoting. The TRUE lets the child inherit the stream handles.
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The child has its own copies by now; these are closed whether it started or not.
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started) throw std::runtime_error("cannot start " + program);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The C runtime writes text mode: "\r\n" line ends.
std::string lines(std::string text) {
    std::string result;
    // Drops a '\r' only in front of '\n': "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
    return result;
}

#else

int start(const std::string &program, const std::vector<std::string> &arguments,
          const StreamFiles &files, const ProcessOptions &options) {
    // Built before the fork, so that the child need not allocate for it: another thread may have
    // held the heap's lock at that moment. The pointers stay good because the strings outlive the
    // call.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start " + program);
    // The child leaves by _exit, which skips exit handlers and stdio buffers copied from the
    // parent. Its codes tell the stages apart: 126 for the streams, 125 for inChild, 127 for a
    // failed exec.
    if (child == 0) {
        const int in = open(files.in.c_str(), O_RDONLY);
        const int out = open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // Replaces stdout a second time; the scratch file stays empty, and so does the result's
        // `out`.
        if (options.output) {
            const int to = open(options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (to < 0 || dup2(to, 1) < 0) _exit(126);
        }
        // After the streams are set, so that what it prints is captured, and before the exec,
        // which keeps process state such as the working directory.
        if (options.inChild && !options.inChild()) _exit(125);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; `status` means something only
    // once the call succeeds.
    while (waitpid(child, &status, 0) < 0) {
    }
    // Death by signal is reported as shells do: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string lines(std::string text) {
    return text;
}

#endif

}  // namespace

ProcessResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input) {
    ProcessOptions options;
    options.input = input;
    return runProgram(program, arguments, options);
}

ProcessResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const ProcessOptions &options) {
    ScratchFolder streams;
    const StreamFiles files(streams.path());
    // Needed even for empty input, since start() opens this file without creating it.
    writeFile(files.in.string(), options.input);
    ProcessResult result;
    result.exitCode = start(program, arguments, files, options);
    result.out = lines(readFile(files.out.string()).value_or(""));
    result.err = lines(readFile(files.err.string()).value_or(""));
    return result;
}

}  // namespace swsetting::test
