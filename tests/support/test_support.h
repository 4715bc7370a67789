// Helpers shared by the tests: a scratch folder, whole-file reads and
// writes, and environment variables set for the length of a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace swsetting::test {

// Which file a path names (its inode; its file index on Windows), or 0
// where none: a replace puts another file in its place, a save in place
// keeps it.
std::uint64_t fileIdentity(const std::string &path);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets (or, with no value, removes) an environment variable; the old value
// comes back when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string> &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A scratch folder that is the agent's settings folder for as long as it
// lives, with no configuration file (SWSETTING_CONFIG names a missing file
// in it), so that only what a test sets is configured.
class SettingsFolder : public ScratchFolder {
public:
    SettingsFolder();

private:
    ScopedEnvironment settings_;
    ScopedEnvironment config_;
};

#if !defined(_WIN32)
// The unprivileged user (and group) of Debian's base system.
constexpr unsigned kNobody = 65534;

// Runs `body` in a child process as the user `nobody` (the caller must be
// root); true when it ran and returned true.
bool asNobody(const std::function<bool()> &body);

// Starts `body` in a child process as the user `nobody` (the caller must be
// root) and lets it run beside the caller; wait() tells whether it ran and
// returned true. A child not waited for is waited for when the object goes.
class NobodyProcess {
public:
    explicit NobodyProcess(const std::function<bool()> &body);
    ~NobodyProcess();
    NobodyProcess(const NobodyProcess &) = delete;
    NobodyProcess &operator=(const NobodyProcess &) = delete;

    bool wait();

private:
    int pid_ = -1;
};

// The process's umask for as long as it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    unsigned old_;
};
#endif

std::optional<std::string> readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

// Makes every save of the file at `path` fail for as long as it lives, for
// root too, while the file can still be read: on Windows by holding it open
// (it must exist) with read sharing alone, which a replace cannot get past;
// elsewhere by a file size limit of one byte for the process, so that the
// temporary file cannot be written.
class SavesFail {
public:
    explicit SavesFail(const std::string &path);
    ~SavesFail();
    SavesFail(const SavesFail &) = delete;
    SavesFail &operator=(const SavesFail &) = delete;

private:
#if defined(_WIN32)
    void *held_ = nullptr;
#else
    unsigned long long oldLimit_ = 0;
#endif
};

#if defined(_WIN32)
// Grants Everyone full control of a file or folder for as long as it lives
// (an entry added to its DACL, which others may then write): the folder or
// file others may change that the library does not trust. Its DACL comes
// back when the object goes.
class OpenToEveryone {
public:
    explicit OpenToEveryone(const std::string &path);
    ~OpenToEveryone();
    OpenToEveryone(const OpenToEveryone &) = delete;
    OpenToEveryone &operator=(const OpenToEveryone &) = delete;

private:
    std::string path_;
    void *saved_ = nullptr;  // the descriptor it had, with its DACL
};

#endif

}  // namespace swsetting::test
