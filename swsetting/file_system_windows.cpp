// Win32 side of the file seam.
#include <windows.h>

#include <cerrno>
#include <utility>

#include "file_system.h"

namespace swsetting::fs {

namespace {

// INVALID_HANDLE_VALUE as ExclusiveFile stores it.
constexpr std::intptr_t kNoHandle = -1;

HANDLE toHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// How long a save waits for another live save of the same file, whose open
// temporary file (share mode 0) fails the open with a sharing violation.
constexpr int kTemporaryAttempts = 500;
constexpr DWORD kTemporaryPauseMs = 10;

// Indexers and virus scanners open files for a moment; a rename that meets
// one fails with a sharing violation or an access denial. It is tried again a
// few times, with a growing pause, before the save counts as failed.
constexpr int kRenameAttempts = 5;
constexpr DWORD kRenamePauseMs = 20;

// A read that meets the file held without sharing, or in the middle of its
// replacement, waits this long for it before the file counts as unreadable.
constexpr int kOpenAttempts = 25;
constexpr DWORD kOpenPauseMs = 20;

// The attributes that the replaced file keeps. Read-only is not among them:
// a read-only target cannot be replaced. Archive is always set, as on any
// file that was written.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool writeAll(HANDLE file, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// Opens the target's temporary file for writing with no sharing. A file left
// by a writer that died is reused; one that a live writer holds makes the
// open fail with a sharing violation, and is waited for.
HANDLE openTemporary(const std::string &temporary) {
    for (int attempt = 1;; ++attempt) {
        const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || attempt == kTemporaryAttempts ||
            GetLastError() != ERROR_SHARING_VIOLATION)
            return file;
        Sleep(kTemporaryPauseMs);
    }
}

bool moveIntoPlace(const std::string &temporary, const std::string &path) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (attempt == kRenameAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return false;
        Sleep(kRenamePauseMs * static_cast<DWORD>(attempt));
    }
}

}  // namespace

bool fileIsMissing(const std::string &path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

OpenedForReading openForReading(const std::string &path) {
    OpenedForReading opened;
    for (int attempt = 1;; ++attempt) {
        opened.file.reset(std::fopen(path.c_str(), "rb"));
        if (opened.file) return opened;
        // The C runtime reports a sharing violation, and a file whose
        // replacement is under way, as EACCES.
        if (errno != EACCES || attempt == kOpenAttempts) break;
        Sleep(kOpenPauseMs);
    }
    opened.absent = errno == ENOENT;
    return opened;
}

bool replaceFile(const std::string &path, const void *data, std::size_t size) {
    // A read-only file or a folder cannot be replaced: fail before writing.
    const DWORD target = GetFileAttributesA(path.c_str());
    if (target != INVALID_FILE_ATTRIBUTES &&
        (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const DWORD attributes =
        FILE_ATTRIBUTE_ARCHIVE | (target == INVALID_FILE_ATTRIBUTES ? 0 : target & kKeptAttributes);

    const std::string temporary = replaceFileTemporaryPath(path);
    const HANDLE file = openTemporary(temporary);
    // Not opened: either it could not be created or another writer holds
    // it; in both cases there is nothing of ours to remove.
    if (file == INVALID_HANDLE_VALUE) return false;

    // SetEndOfFile cuts what a dead writer's longer file had beyond ours.
    bool ok = writeAll(file, data, size) && SetEndOfFile(file) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && SetFileAttributesA(temporary.c_str(), attributes) && moveIntoPlace(temporary, path);
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool renameNoReplace(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

std::optional<ExclusiveFile> ExclusiveFile::openForReading(const std::string &path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return ExclusiveFile(reinterpret_cast<std::intptr_t>(file));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    close();
}

void ExclusiveFile::close() noexcept {
    if (handle_ != kNoHandle) CloseHandle(toHandle(handle_));
    handle_ = kNoHandle;
}

std::optional<std::uint64_t> ExclusiveFile::size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(toHandle(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool ExclusiveFile::read(void *data, std::size_t size) {
    if (size > MAXDWORD) return false;
    DWORD got = 0;
    return ReadFile(toHandle(handle_), data, static_cast<DWORD>(size), &got, nullptr) &&
           got == size;
}

// %ProgramData%\Vantrel\swsetting\swsetting.conf: the machine's folder for
// application data shared by all users (C:\ProgramData when the variable is
// unset).
std::string defaultConfigurationPath() {
    std::string folder;
    const DWORD needed = GetEnvironmentVariableA("ProgramData", nullptr, 0);
    if (needed > 1) {
        folder.resize(needed);
        const DWORD length = GetEnvironmentVariableA("ProgramData", folder.data(), needed);
        folder.resize(length < needed ? length : 0);
    }
    if (folder.empty()) folder = "C:\\ProgramData";
    if (folder.back() != '\\') folder += '\\';
    return folder + "Vantrel\\swsetting\\swsetting.conf";
}

}  // namespace swsetting::fs
