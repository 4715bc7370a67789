/*
 * Keeps a table of file system set-ups and runs the outside programs that make and check them. A
 * caller asks toolsInstalled about an entry's two programs, has makeFileSystem put the file system
 * on an image, and passes an image to runChecker. The last two go through runCommand, which
 * resolves the program with found, forks, and collects output and exit code. An exit code of -1
 * means that the program did not run to a normal exit.
 */
#include "real_file_systems.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "disk_image.h"

namespace swsetting::reliability {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Searches PATH first, then the four fixed folders, and returns the first executable match, or an
// empty string. Empty entries are passed over: an empty PATH gives
// ":/usr/sbin:/sbin:/usr/bin:/bin", whose first piece has no length.
std::string found(const std::string &program) {
    std::string path = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char *env = std::getenv("PATH")) path = std::string(env) + ":" + path;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t colon = path.find(':', start);
        const std::string folder =
            path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

}  // namespace

const std::vector<RealFileSystem> &realFileSystems() {
    // The smallest images each takes in practice: xfs wants about 300 MB,
    // btrfs about 110 MB (without mixed block groups).
    static const std::vector<RealFileSystem> all = {
        {"ext4_ordered",
         "ext4",
         32 * kMiB,
         {"mkfs.ext4", "-q", "-F", "-E", "nodiscard"},
         "data=ordered",
         {"e2fsck", "-fn"}},
        {"ext4_writeback",
         "ext4",
         32 * kMiB,
         {"mkfs.ext4", "-q", "-F", "-E", "nodiscard"},
         "data=writeback",
         {"e2fsck", "-fn"}},
        // Every replayed image has the recorded one's UUID: nouuid lets
        // several be mounted at once.
        {"xfs",
         "xfs",
         300 * kMiB,
         {"mkfs.xfs", "-q", "-f", "-K"},
         "nouuid",
         {"xfs_repair", "-n", "-f"}},
        {"btrfs",
         "btrfs",
         110 * kMiB,
         {"mkfs.btrfs", "-q", "-f", "--nodiscard"},
         "",
         {"btrfs", "check", "--readonly"}},
    };
    return all;
}

CommandResult runCommand(const std::vector<std::string> &argv) {
    CommandResult result;
    const std::string program = found(argv.at(0));
    if (program.empty()) {
        result.output = argv[0] + " is not installed";
        return result;
    }
    int out[2];
    // Both ends close at exec, but the copies dup2 makes as descriptors 1 and 2 do not inherit
    // that flag and stay open for the program.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    ssize_t got;
    // Draining to end of file comes before waitpid: a child with more output than the pipe holds
    // would block while the parent waited for it.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    // A failed fork or a child ended by a signal leaves exitCode at -1; a failed execv shows as
    // 127.
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

CommandResult runChecker(const RealFileSystem &fs, const std::string &image) {
    std::vector<std::string> argv = fs.checker;
    argv.push_back(image);
    CommandResult result;
    // At most ten runs, 50 ms apart; if the tenth still gives the message, its result is returned
    // as it is.
    for (int attempt = 0; attempt < 10; ++attempt) {
        result = runCommand(argv);
        if (result.exitCode == 0 ||
            result.output.find("could not check mount status") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}

bool toolsInstalled(const RealFileSystem &fs, std::string &why) {
    for (const std::string &program : {fs.mkfs[0], fs.checker[0]}) {
        if (found(program).empty()) {
            why = program + " is not installed";
            return false;
        }
    }
    return true;
}

void makeFileSystem(const RealFileSystem &fs, const std::string &image) {
    test::makeImage(image, fs.imageSize);
    std::vector<std::string> argv = fs.mkfs;
    argv.push_back(image);
    const CommandResult made = runCommand(argv);
    // A missing program ends here too, with exitCode -1 and the "is not installed" text as output.
    if (made.exitCode != 0) throw std::runtime_error(fs.mkfs[0] + " failed: " + made.output);
}

}  // namespace swsetting::reliability
