// Helpers shared by the tests: a scratch folder, whole-file reads and
// writes, and environment variables set for the length of a test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace swsetting::test {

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

std::optional<std::string> readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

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

// Makes every save of the file at `path` fail for as long as it lives, for
// root too: on Windows by holding the file open without sharing (it must
// exist), elsewhere by a file size limit of one byte for the process, so
// that the temporary file cannot be written.
class SavesFail {
public:
    explicit SavesFail(const std::string &path);
    ~SavesFail();
    SavesFail(const SavesFail &) = delete;
    SavesFail &operator=(const SavesFail &) = delete;

private:
    void *held_ = nullptr;
    unsigned long long oldLimit_ = 0;
};

}  // namespace swsetting::test
