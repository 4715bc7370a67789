// Win32 side of the file seam.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "file_system.h"

namespace swsetting::fs {

namespace {

// INVALID_HANDLE_VALUE as ExclusiveFile stores it.
constexpr std::intptr_t kNoHandle = -1;

HANDLE toHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Tries at a fresh temporary name before a save gives up.
constexpr int kTemporaryAttempts = 16;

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

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + 1 == path.size() ? slash + 1 : slash);
}

// Characters that make a temporary name of this process its own: its id,
// and a count and the clock, so that names taken at once differ.
std::string uniqueSuffix() {
    static std::atomic<unsigned long long> counter{0};
    const unsigned long long mix = (GetTickCount64() << 20) ^ ++counter;
    char text[48];
    std::snprintf(text, sizeof text, "%lu-%llx", GetCurrentProcessId(), mix);
    return text;
}

// A temporary file of a save, created new and held open for the whole save:
// no other open may read or write it (it shares only deletion, which the
// move needs), so a later save tells a dead writer's file by being able to
// open it exclusively.
class Temporary {
public:
    explicit Temporary(const std::string &target) {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            path_ = temporaryFilePrefix(target) + uniqueSuffix();
            handle_ = CreateFileA(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return;
        }
    }
    ~Temporary() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        if (!placed_) {
            // Deleted once the handle closes; nobody else can have it open.
            FILE_DISPOSITION_INFO dispose{TRUE};
            SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose, sizeof dispose);
        }
        CloseHandle(handle_);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    HANDLE handle() const { return handle_; }
    const std::string &path() const { return path_; }
    void placed() { placed_ = true; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;
    bool placed_ = false;
};

// Removes what saves of `target` that died midway left beside it: a file
// that opens without sharing has no live writer.
void removeAbandonedTemporaries(const std::string &target) {
    const std::string pattern = temporaryFilePrefix(target) + "*";
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::string folder = folderOf(target);
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string path = folder + found.cFileName;
        const HANDLE file = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool moveIntoPlace(const std::string &temporary, const std::string &path, DWORD flags) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(temporary.c_str(), path.c_str(), flags | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (attempt == kRenameAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return false;
        Sleep(kRenamePauseMs * static_cast<DWORD>(attempt));
    }
}

enum class Placing { Replace, OnlyWhenAbsent };

// Writes the bytes to a temporary file beside `path` and hands its path to
// `place`, which puts it in place of `path`.
template <typename Place>
bool save(const std::string &path, const void *data, std::size_t size, Placing placing,
          Place &&place) {
    // A read-only file or a folder cannot be replaced: fail before writing.
    const DWORD target = GetFileAttributesA(path.c_str());
    if (target != INVALID_FILE_ATTRIBUTES) {
        if (placing == Placing::OnlyWhenAbsent) return false;
        if (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        FILE_ATTRIBUTE_ARCHIVE | (target == INVALID_FILE_ATTRIBUTES ? 0 : target & kKeptAttributes);

    removeAbandonedTemporaries(path);
    Temporary temporary(path);
    const HANDLE file = temporary.handle();
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!writeAll(file, data, size) || !FlushFileBuffers(file) ||
        !SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    if (!place(temporary.path())) return false;
    temporary.placed();
    return true;
}

bool save(const std::string &path, const void *data, std::size_t size, Placing placing) {
    const DWORD flags = placing == Placing::Replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return save(path, data, size, placing, [&](const std::string &temporary) {
        return moveIntoPlace(temporary, path, flags);
    });
}

// Which file an open handle is: its volume and its index there.
struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool operator==(const FileIdentity &) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

bool fileIsMissing(const std::string &path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

OpenedForReading openForReading(const std::string &path, Waiting waiting) {
    OpenedForReading opened;
    for (int attempt = 1;; ++attempt) {
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const int fd =
                _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
            if (fd < 0) {
                CloseHandle(file);
                return opened;
            }
            opened.file.reset(_fdopen(fd, "rb"));
            if (!opened.file) _close(fd);
            return opened;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            opened.absent = true;
            return opened;
        }
        // Another open without sharing, or a replace under way (the old file
        // is then pending deletion and denies access), lasts a moment.
        if (waiting == Waiting::None || attempt == kOpenAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return opened;
        Sleep(kOpenPauseMs);
    }
}

bool replaceFile(const std::string &path, const void *data, std::size_t size, NewFileAccess) {
    return save(path, data, size, Placing::Replace);
}

bool createFile(const std::string &path, const void *data, std::size_t size, NewFileAccess) {
    return save(path, data, size, Placing::OnlyWhenAbsent);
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

// Windows replaces no file that is open, whatever its share mode, so the
// hold is let go for the move alone. An open that gets in meanwhile makes the
// move fail; it is tried again only once the file is held again and is still
// the file held before, not one that another writer put in place meanwhile.
bool replaceHeldFile(ExclusiveFile &held, const std::string &path, const void *data,
                     std::size_t size, NewFileAccess) {
    const std::optional<FileIdentity> identity = identityOf(toHandle(held.handle_));
    if (!identity) return false;
    return save(path, data, size, Placing::Replace, [&](const std::string &temporary) {
        for (int attempt = 1;; ++attempt) {
            if (held.handle_ != kNoHandle) {
                held.close();
                if (MoveFileExA(temporary.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    return true;
                const DWORD error = GetLastError();
                if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
            }
            if (attempt == kRenameAttempts) return false;
            Sleep(kRenamePauseMs * static_cast<DWORD>(attempt));
            std::optional<ExclusiveFile> again = ExclusiveFile::openForReading(path);
            if (!again) continue;
            if (identityOf(toHandle(again->handle_)) != identity) return false;
            held = std::move(*again);
        }
    });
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
