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

// Who may read a file that a save creates. A replaced file keeps its own
// permission bits instead (and, where the process may, its owner and group).
// On Windows a new file takes the permissions of its folder either way.
enum class NewFileAccess {
    OwnerOnly,  // read and write for the owner alone, whatever the umask: files with a secret
    Shared,     // 0666 less the process's umask, as any new file
};

// Puts `size` bytes at `data` in place of the file at `path` in one step:
// they are written to a new temporary file in the same folder, flushed to
// disk, and the temporary file is renamed over `path`. Returns false when
// that fails; then `path` is as it was and the temporary file is gone.
// A symbolic link at `path` stays: the file it names is replaced (created
// when the link dangles), unless the folder that holds the link is writable
// by others than its owner, which fails the save. A hard link to the old
// file keeps the old content. Temporary files that writers which died left
// beside the target are removed by the next save of it.
bool replaceFile(const std::string &path, const void *data, std::size_t size, NewFileAccess access);

// Like replaceFile, but never replaces a file: the bytes are put in place
// only while there is no file at `path`. Returns false when a file was there
// (or appeared meanwhile) or the save failed; the file at `path`, if any, is
// then untouched.
bool createFile(const std::string &path, const void *data, std::size_t size, NewFileAccess access);

// Temporary files of saves of `path` are named this prefix followed by
// characters of their own.
inline std::string temporaryFilePrefix(const std::string &path) {
    return path + ".swsave-";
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

// Whether an open waits for a file that is being replaced.
enum class Waiting {
    WhileReplaced,  // a settings file, which saves replace
    None,           // a file no save replaces, such as the configuration file
};

// Opens `path` for reading in binary mode. On Windows an open that another
// process's open or a replace under way refuses for a moment is tried again
// briefly (with Waiting::WhileReplaced), so that a file being replaced is
// never taken for a missing or unreadable one.
OpenedForReading openForReading(const std::string &path, Waiting waiting = Waiting::WhileReplaced);

// Whether there is no file (nor folder) at `path`. A file that exists but
// cannot be opened now is not missing.
bool fileIsMissing(const std::string &path);

// Renames `from` to `to`, never replacing an existing `to`. Returns false
// when the rename did not happen.
bool renameNoReplace(const std::string &from, const std::string &to);

class ExclusiveFile;

// Puts `size` bytes at `data` in place of the file that `held` holds at
// `path`, as replaceFile does, so that no other exclusive open gets in
// between: one that meets the file before the replace fails, one after it
// opens the new file. The hold ends with the call. Returns false when the
// file could not be replaced; then it is as it was.
bool replaceHeldFile(ExclusiveFile &held, const std::string &path, const void *data,
                     std::size_t size, NewFileAccess access);

// A file opened with no sharing: while one ExclusiveFile holds a file, every
// other exclusive open of it fails (share mode 0 on Windows; an advisory
// lock taken without waiting elsewhere).
class ExclusiveFile {
public:
    // Opens an existing file for reading. Empty when it does not exist, cannot
    // be opened or is held by another exclusive open. The file held is the
    // one at `path` when the hold began, never one that a replace took away.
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
    friend bool replaceHeldFile(ExclusiveFile &, const std::string &, const void *, std::size_t,
                                NewFileAccess);
    explicit ExclusiveFile(std::intptr_t handle) noexcept : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_;
};

// The configuration file read when SWSETTING_CONFIG is unset.
std::string defaultConfigurationPath();

}  // namespace swsetting::fs
