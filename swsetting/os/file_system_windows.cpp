// Win32 side of the file seam.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "os/backoff.h"
#include "os/file_system.h"
#include "os/windows_calls.h"

namespace swsetting::fs {

namespace windows {

namespace {

const SystemCalls kSystemCalls = {
    ::CreateFileA,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::SetEndOfFile,
    ::SetFileInformationByHandle,
    ::GetFileInformationByHandle,
    ::GetFileAttributesA,
    ::MoveFileExA,
};

SystemCalls calls = kSystemCalls;

}  // namespace

SystemCalls &systemCalls() {
    return calls;
}

const SystemCalls &originalSystemCalls() {
    return kSystemCalls;
}

}  // namespace windows

namespace {

windows::SystemCalls &sys() {
    return windows::calls;
}

// INVALID_HANDLE_VALUE as ExclusiveFile stores it.
constexpr std::intptr_t kNoHandle = -1;

HANDLE toHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Tries at a fresh temporary name before a save gives up.
constexpr int kTemporaryAttempts = 16;

// Indexers, virus scanners and other readers open files for a moment; a
// rename that meets one fails with a sharing violation or an access denial.
// It is tried again, with growing pauses, for as long as an exclusive open
// waits for a held file, before the save counts as failed.
constexpr std::chrono::milliseconds kMoveWait = kHeldFileWait;

// A read that meets the file held without sharing, or in the middle of its
// replacement, waits this long for it before the file counts as unreadable.
constexpr int kOpenAttempts = 25;
constexpr DWORD kOpenPauseMs = 20;

// The attributes that the replaced file keeps. Read-only is not among them:
// a read-only target cannot be replaced. Archive is always set, as on any
// file that was written.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Status failure(Step step, DWORD error = GetLastError()) {
    return Status::failed(step, static_cast<std::uint32_t>(error));
}

bool writeAll(HANDLE file, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!sys().WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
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
            handle_ = sys().CreateFileA(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            error_ = GetLastError();
            if (error_ != ERROR_FILE_EXISTS) return;
        }
    }
    ~Temporary() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        if (!placed_) {
            // Deleted once the handle closes; nobody else can have it open.
            FILE_DISPOSITION_INFO dispose{TRUE};
            sys().SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose,
                                             sizeof dispose);
        }
        sys().CloseHandle(handle_);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    HANDLE handle() const { return handle_; }
    DWORD error() const { return error_; }
    const std::string &path() const { return path_; }
    void placed() { placed_ = true; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;
    DWORD error_ = ERROR_FILE_EXISTS;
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
        const HANDLE file = sys().CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) sys().CloseHandle(file);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Whether an error is another opener's hold of a moment.
bool heldForAMoment(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// The status of a move that failed with `error`.
Status moveFailure(DWORD error) {
    return failure(
        error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Step::Exists : Step::Place,
        error);
}

Status moveIntoPlace(const std::string &temporary, const std::string &path, DWORD flags) {
    Backoff backoff(kMoveWait);
    for (;;) {
        if (sys().MoveFileExA(temporary.c_str(), path.c_str(), flags | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = GetLastError();
        if (!heldForAMoment(error) || !backoff.pause()) return moveFailure(error);
    }
}

enum class Placing { Replace, OnlyWhenAbsent };

// Writes the bytes to a temporary file beside `path` and hands its path to
// `place`, which puts it in place of `path` and says how that went.
// Whether a temporary file could not be made because the folder may not be
// written by this process.
bool folderRefusesWriting(DWORD error) {
    return error == ERROR_ACCESS_DENIED;
}

// Which file an open handle is: its volume and its index there.
struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool operator==(const FileIdentity &) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys().GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A handle, closed when dropped.
struct OwnedHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~OwnedHandle() {
        if (handle != INVALID_HANDLE_VALUE) sys().CloseHandle(handle);
    }
};

// Writes the bytes over the file itself, from its start, cuts it to their
// length and flushes it: for a file this process may write in a folder it
// may not. Not atomic: a failure or a kill midway may leave a damaged file.
// The file keeps its security and attributes. A held file is let go and
// opened for writing alone, and written only while it is still the file
// held before (Step::Held otherwise).
Status saveInPlace(const std::string &path, const void *data, std::size_t size,
                   const std::optional<FileIdentity> &held) {
    Backoff backoff(kMoveWait);
    OwnedHandle file;
    for (;;) {
        file.handle = sys().CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || !backoff.pause()) return failure(Step::Open, error);
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK)
        return failure(Step::NotRegular, ERROR_BAD_FILE_TYPE);
    if (held && identityOf(file.handle) != held)
        return failure(Step::Held, ERROR_SHARING_VIOLATION);
    if (!writeAll(file.handle, data, size) || !sys().SetEndOfFile(file.handle))
        return failure(Step::Write);
    if (!sys().FlushFileBuffers(file.handle)) return failure(Step::Flush);
    return {};
}

template <typename Place, typename InPlace>
Status save(const std::string &path, const void *data, std::size_t size, Placing placing,
            Place &&place, InPlace &&inPlace) {
    // A read-only file or a folder cannot be replaced: fail before writing.
    const DWORD target = sys().GetFileAttributesA(path.c_str());
    if (target != INVALID_FILE_ATTRIBUTES) {
        if (placing == Placing::OnlyWhenAbsent) return failure(Step::Exists, ERROR_FILE_EXISTS);
        if (target & FILE_ATTRIBUTE_DIRECTORY) return failure(Step::NotRegular, ERROR_DIRECTORY);
        if (target & FILE_ATTRIBUTE_READONLY) return failure(Step::Open, ERROR_ACCESS_DENIED);
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        FILE_ATTRIBUTE_ARCHIVE | (target == INVALID_FILE_ATTRIBUTES ? 0 : target & kKeptAttributes);

    removeAbandonedTemporaries(path);
    Temporary temporary(path);
    const HANDLE file = temporary.handle();
    if (file == INVALID_HANDLE_VALUE) {
        // A folder this process may not write holds no temporary file: an
        // existing file it may write is written in place instead.
        if (folderRefusesWriting(temporary.error()) && placing == Placing::Replace &&
            target != INVALID_FILE_ATTRIBUTES)
            return inPlace();
        return failure(Step::CreateTemporary, temporary.error());
    }
    if (!writeAll(file, data, size)) return failure(Step::Write);
    if (!sys().FlushFileBuffers(file)) return failure(Step::Flush);
    if (!sys().SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return failure(Step::SetMode);
    if (const Status placed = place(temporary.path()); !placed.ok()) return placed;
    temporary.placed();
    return {};
}

Status save(const std::string &path, const void *data, std::size_t size, Placing placing) {
    const DWORD flags = placing == Placing::Replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return save(
        path, data, size, placing,
        [&](const std::string &temporary) { return moveIntoPlace(temporary, path, flags); },
        [&] { return saveInPlace(path, data, size, std::nullopt); });
}

// Whether `path` is a folder: an open of one for reading is refused as an
// access denial, which is not to be waited out.
bool isFolder(const std::string &path) {
    const DWORD attributes = sys().GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens `path` for reading with `share`, waiting out a moment's refusal when
// `waiting` says so; only a disk file is kept.
Status openForReading(const std::string &path, DWORD share, Waiting waiting, HANDLE &opened) {
    opened = INVALID_HANDLE_VALUE;
    for (int attempt = 1;; ++attempt) {
        const HANDLE file = sys().CreateFileA(path.c_str(), GENERIC_READ, share, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Pipes, consoles and devices are no settings files.
            if (GetFileType(file) != FILE_TYPE_DISK) {
                sys().CloseHandle(file);
                return failure(Step::NotRegular, ERROR_BAD_FILE_TYPE);
            }
            opened = file;
            return {};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return failure(Step::Missing, error);
        if (error == ERROR_ACCESS_DENIED && isFolder(path))
            return failure(Step::NotRegular, ERROR_DIRECTORY);
        // Another open without sharing, or a replace under way (the old file
        // is then pending deletion and denies access), lasts a moment.
        const bool held = error == ERROR_SHARING_VIOLATION;
        if (waiting == Waiting::None || attempt == kOpenAttempts ||
            (!held && error != ERROR_ACCESS_DENIED))
            return failure(held ? Step::Held : Step::Open, error);
        Sleep(kOpenPauseMs);
    }
}

}  // namespace

// ---- InputFile ------------------------------------------------------------

Status InputFile::open(const std::string &path, InputFile &file, Owner, Waiting waiting) {
    file.close();
    HANDLE opened;
    const Status status = openForReading(
        path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, waiting, opened);
    if (status.ok()) file.handle_ = reinterpret_cast<std::intptr_t>(opened);
    return status;
}

InputFile::InputFile(InputFile &&other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile &InputFile::operator=(InputFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ != kNoHandle) sys().CloseHandle(toHandle(handle_));
    handle_ = kNoHandle;
}

std::optional<std::uint64_t> InputFile::size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(toHandle(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status InputFile::read(void *data, std::size_t size, std::size_t &got) {
    char *p = static_cast<char *>(data);
    got = 0;
    while (got < size) {
        const std::size_t rest = size - got;
        const DWORD chunk = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!sys().ReadFile(toHandle(handle_), p + got, chunk, &n, nullptr))
            return failure(Step::Read);
        if (n == 0) break;
        got += n;
    }
    return {};
}

// ---- Saves -----------------------------------------------------------------

bool fileIsMissing(const std::string &path) {
    if (sys().GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Status replaceFile(const std::string &path, const void *data, std::size_t size, NewFileAccess) {
    return save(path, data, size, Placing::Replace);
}

Status createFile(const std::string &path, const void *data, std::size_t size, NewFileAccess) {
    return save(path, data, size, Placing::OnlyWhenAbsent);
}

Status renameNoReplace(const std::string &from, const std::string &to) {
    if (sys().MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    return failure(
        error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Step::Exists : Step::Place,
        error);
}

// ---- ExclusiveFile ---------------------------------------------------------

Status ExclusiveFile::open(const std::string &path, ExclusiveFile &file,
                           std::chrono::milliseconds wait) {
    file.release();
    Backoff backoff(wait);
    HANDLE opened;
    for (;;) {
        const Status status = openForReading(path, 0, Waiting::None, opened);
        if (status.ok()) break;
        // Held by another open, or the old file of a replace under way.
        const bool moment = status.step == Step::Held ||
                            (status.step == Step::Open && status.error == ERROR_ACCESS_DENIED);
        if (!moment || !backoff.pause()) return status;
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(opened);
    file.name_ = path;
    return {};
}

// Windows replaces no file that is open, whatever its share mode, so the
// hold is let go for the move alone. An open that gets in meanwhile makes the
// move fail; it is tried again only once the file is held again and is still
// the file held before, not one that another writer put in place meanwhile.
Status replaceHeldFile(ExclusiveFile &held, const void *data, std::size_t size, NewFileAccess) {
    const std::string path = held.name_;
    const std::optional<FileIdentity> identity = identityOf(toHandle(held.handle_));
    if (!identity) return failure(Step::Open);
    const Status saved = save(
        path, data, size, Placing::Replace,
        [&](const std::string &temporary) -> Status {
            const auto deadline = std::chrono::steady_clock::now() + kMoveWait;
            for (;;) {
                held.close();
                if (sys().MoveFileExA(temporary.c_str(), path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    return {};
                const DWORD error = GetLastError();
                if (!heldForAMoment(error)) return moveFailure(error);
                // Another opener got in between: hold the file again, waiting
                // for it as every exclusive opener does (on equal terms with
                // the readers that keep opening it), and move at once.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                ExclusiveFile again;
                if (left.count() <= 0 || !ExclusiveFile::open(path, again, left).ok())
                    return failure(Step::Held, ERROR_SHARING_VIOLATION);
                // Another writer's file is in place now: this document was
                // made from the file it replaced, and must not replace it.
                if (identityOf(toHandle(again.handle_)) != identity)
                    return failure(Step::Held, ERROR_SHARING_VIOLATION);
                held = std::move(again);
            }
        },
        [&] {
            held.close();
            return saveInPlace(path, data, size, identity);
        });
    held.release();
    return saved;
}

ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept
    : InputFile(std::move(other)), name_(std::move(other.name_)) {}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    if (this != &other) {
        release();
        InputFile::operator=(std::move(other));
        name_ = std::move(other.name_);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    release();
}

void ExclusiveFile::release() noexcept {
    close();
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
