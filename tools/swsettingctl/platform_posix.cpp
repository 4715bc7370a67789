#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "platform.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace swsettingctl::platform {

void protectSecrets() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void restrictLibrarySearch() {}

void wipe(void *data, std::size_t size) {
    explicit_bzero(data, size);
}

void auditLog(const std::string &message) {
    openlog("swsettingctl", LOG_PID, LOG_AUTHPRIV);
    syslog(LOG_NOTICE, "%s", message.c_str());
    closelog();
}

std::string invokingUser() {
    const uid_t uid = getuid();
    const passwd *entry = getpwuid(uid);
    std::string who =
        (entry ? std::string(entry->pw_name) : "uid") + " (uid " + std::to_string(uid) + ")";
    if (const char *sudo = std::getenv("SUDO_USER"); sudo != nullptr && *sudo != '\0')
        who += " through sudo by " + std::string(sudo);
    return who;
}

bool heldByAnother(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

std::string makePrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "swsettingctl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw Failure("cannot make a scratch folder in " +
                      std::filesystem::temp_directory_path().string() + ": " +
                      std::strerror(errno));
    return pattern;
}

bool stdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

int readInputByte() {
    unsigned char byte;
    while (true) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got == 0 || errno != EINTR) return -1;
    }
}

namespace {

termios savedMode;
// The signals that end the process. A stop (Ctrl-Z) is not among them:
// the shell keeps a stopped job's terminal modes and gives them back.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedActions[sizeof kSignals / sizeof kSignals[0]];

// Puts the echo back, then lets the signal do what it would have done:
// end the process (by itself, where the signal is only put off).
void restoreAndRaise(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &savedActions[i], nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

EchoOff::EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
    struct sigaction restore {};
    restore.sa_handler = restoreAndRaise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &restore, &savedActions[i]);
    active_ = true;
    // The line's end still shows, so that the next prompt starts afresh.
    termios quiet = savedMode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

EchoOff::~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &savedActions[i], nullptr);
}

int runEditor(const std::string &editor, const std::string &file) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The command line as a shell reads it, the file its last word.
        const std::string command = editor + " \"$1\"";
        execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char *defaultEditor() {
    return "vi";
}

}  // namespace swsettingctl::platform
