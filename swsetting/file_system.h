// The operating system's file operations that the library needs beyond the
// standard library's: the one seam between the settings families and the
// platform. file_system_posix.cpp and file_system_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace swsetting::fs {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Puts `size` bytes at `data` in place of the file at `path` in one step:
// they are written to a temporary file in the same folder, flushed to disk,
// and the temporary file is renamed over `path`. A replaced file keeps its
// permission bits. Returns false when that fails; then `path` is as it was
// and the temporary file is gone. Each target has one temporary name, held
// under an exclusive lock while in use, so a save that was killed midway
// leaves at most that file, which the next save of the target reuses.
bool replaceFile(const std::string &path, const void *data, std::size_t size);

// The temporary file that replaceFile uses for `path`.
inline std::string replaceFileTemporaryPath(const std::string &path) {
    return path + ".swsave";
}

// A file opened for reading with the standard library, closed when dropped.
struct FileClose {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileClose>;

struct OpenedForReading {
    InputFile file;
    // Set when the open failed because there is no such file, as opposed to
    // a file that exists but cannot be read (now).
    bool absent = false;
};

// Opens `path` for reading in binary mode. On Windows an open that another
// process's open or a replace under way refuses for a moment is tried again
// briefly, so that a file being replaced is never taken for a missing one.
OpenedForReading openForReading(const std::string &path);

// Whether there is no file (nor folder) at `path`. A file that exists but
// cannot be opened now is not missing.
bool fileIsMissing(const std::string &path);

// Renames `from` to `to`, never replacing an existing `to`. Returns false
// when the rename did not happen.
bool renameNoReplace(const std::string &from, const std::string &to);

// A file opened with no sharing: while one ExclusiveFile holds a file, every
// other exclusive open of it fails (share mode 0 on Windows; an advisory
// lock taken without waiting elsewhere).
class ExclusiveFile {
public:
    // Opens an existing file for reading. Empty when it does not exist, cannot
    // be opened or is held by another exclusive open.
    static std::optional<ExclusiveFile> openForReading(const std::string &path);

    ExclusiveFile(ExclusiveFile &&other) noexcept;
    ExclusiveFile &operator=(ExclusiveFile &&other) noexcept;
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;
    ~ExclusiveFile();

    // The file's size in bytes, or empty when it cannot be told.
    std::optional<std::uint64_t> size() const;

    // Reads exactly `size` bytes from the current position in one call.
    bool read(void *data, std::size_t size);

private:
    explicit ExclusiveFile(std::intptr_t handle) noexcept : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_;
};

// The configuration file read when SWSETTING_CONFIG is unset.
std::string defaultConfigurationPath();

}  // namespace swsetting::fs
