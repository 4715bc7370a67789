/*
 * Puts wrappers into the Windows system-call table that record successful changes to one folder's
 * files as closures over DiskModel. CreateFileW ties a handle to a name, and the calls that take a
 * handle find the file through it. Paths are compared as text, so the constructor and nameOf bring
 * them to the same form. Names become durable in two ways: at once by a write-through move, or by
 * flushing a file that was renamed through its handle.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "os/windows_calls.h"
#include "power_loss.h"
#include "test_support.h"

namespace swsetting::test {

namespace windows = swsetting::fs::windows;

struct PowerLoss::Recorder : RecordedOperations {
    std::string folder;  // lower case, backslashes, no trailing one
    // State of one open handle; wrappers for renames change the name in each entry that had the
    // old one.
    struct Open {
        std::string name;
        std::size_t offset = 0;
        // Set by FILE_FLAG_DELETE_ON_CLOSE or FileDispositionInfo; the removal is recorded when
        // the handle is closed, not when it is asked for.
        bool removeOnClose = false;
        bool renamed = false;  // by FileRenameInfoEx, lasting once the file is flushed
    };
    std::map<HANDLE, Open> files;

    // The name in the folder that `path` (a long path, or any other) stands
    // for, or "".
    std::string nameOf(const wchar_t *path) const {
        std::string p;
        for (const wchar_t *c = path; *c != L'\0'; ++c) p += static_cast<char>(*c);
        // Drops the long-path prefix, which the stored folder does not have.
        if (p.compare(0, 4, "\\\\?\\") == 0) p.erase(0, 4);
        std::replace(p.begin(), p.end(), '/', '\\');
        // The lower-case copy serves the comparison alone; the name returned keeps the case it was
        // given in.
        std::string lower = p;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The backslash check keeps out folders that merely begin alike. With folder c:\t\a, the
        // path C:\T\a\Save.txt gives Save.txt, while C:\T\ab\x gives "" because a "b" follows the
        // folder's text.
        if (lower.size() <= folder.size() + 1 || lower.compare(0, folder.size(), folder) != 0 ||
            lower[folder.size()] != '\\')
            return {};
        const std::string name = p.substr(folder.size() + 1);
        // A further backslash means a file in a subfolder, which the model does not hold.
        return name.find('\\') == std::string::npos ? name : std::string();
    }
};

namespace {

// Reaches the recording from the wrappers, whose signatures the system fixes; null when none is
// running.
PowerLoss::Recorder *recorder = nullptr;

// FileRenameInfoEx, which MinGW's headers declare only for some targets.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

const windows::SystemCalls &real() {
    return windows::originalSystemCalls();
}

HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model) {
    const HANDLE file =
        real().CreateFileW(path, access, share, security, disposition, flags, model);
    if (file == INVALID_HANDLE_VALUE || recorder == nullptr) return file;
    std::lock_guard lock(recorder->mutex);
    const std::string name = recorder->nameOf(path);
    if (name.empty()) return file;
    const bool creates =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // OPEN_ALWAYS and CREATE_ALWAYS succeed for new and existing files alike, so the model tells
    // which it was. CREATE_ALWAYS on a known name is recorded as emptying it, OPEN_ALWAYS as
    // nothing.
    if (creates && recorder->model.fileOf(name) < 0)
        recorder->record([name](DiskModel &m) { m.create(name); });
    else if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
             recorder->model.fileOf(name) >= 0)
        recorder->record([name](DiskModel &m) { m.truncate(m.fileOf(name), 0); });
    if (recorder->model.fileOf(name) >= 0)
        recorder->files[file] = {name, 0, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0};
    return file;
}

BOOL WINAPI closeHandle(HANDLE file) {
    if (recorder != nullptr) {
        // All of this comes before the real close, after which the system may hand the same handle
        // value to another open.
        std::lock_guard lock(recorder->mutex);
        const auto open = recorder->files.find(file);
        if (open != recorder->files.end()) {
            if (open->second.removeOnClose) {
                const std::string name = open->second.name;
                // Takes away the current name only: until the names are flushed, a power loss
                // brings the file back.
                recorder->record([name](DiskModel &m) { m.remove(name); });
            }
            recorder->files.erase(open);
        }
    }
    return real().CloseHandle(file);
}

BOOL WINAPI writeFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    // A count of its own, because the caller may pass no `written` and the recording needs the
    // number.
    DWORD count = 0;
    const BOOL ok = real().WriteFile(file, data, size, &count, overlapped);
    if (written != nullptr) *written = count;
    if (!ok || count == 0 || recorder == nullptr) return ok;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(file);
    if (open == recorder->files.end()) return ok;
    const std::string name = open->second.name,
                      bytes(static_cast<const char *>(data), static_cast<std::size_t>(count));
    // A write at an offset of its own moves the file pointer there too.
    const std::size_t offset =
        overlapped != nullptr
            ? static_cast<std::size_t>(overlapped->Offset | std::uint64_t{overlapped->OffsetHigh}
                                                                << 32)
            : open->second.offset;
    // 5 bytes at an Offset of 100 leave 105, where the next write without an OVERLAPPED goes on.
    open->second.offset = offset + bytes.size();
    recorder->record([=](DiskModel &m) { m.write(m.fileOf(name), offset, bytes); });
    return ok;
}

BOOL WINAPI flushFileBuffers(HANDLE file) {
    const BOOL ok = real().FlushFileBuffers(file);
    if (!ok || recorder == nullptr) return ok;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(file);
    if (open != recorder->files.end()) {
        const std::string name = open->second.name;
        // Bytes first, names second, as two operations: crashAfter can stop between them, with the
        // new content on disk but the names still as they were. The names' flush covers every
        // pending name change in the model, and clearing the mark keeps the next flush from
        // recording it again.
        recorder->record([=](DiskModel &m) { m.flush(m.fileOf(name)); });
        // NTFS writes its log, which holds the rename, with the file.
        if (std::exchange(open->second.renamed, false))
            recorder->record([](DiskModel &m) { m.flushFolder(); });
    }
    return ok;
}

// The name FileRenameInfoEx gives the file, from its FILE_RENAME_INFO.
std::wstring renamedTo(const void *information) {
    const auto *rename = static_cast<const FILE_RENAME_INFO *>(information);
    // FileNameLength counts bytes, so 20 means 10 characters. The copy also gives the name the
    // terminating null that nameOf reads up to.
    return std::wstring(rename->FileName, rename->FileNameLength / sizeof(WCHAR));
}

BOOL WINAPI setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                               DWORD size) {
    const BOOL ok = real().SetFileInformationByHandle(file, kind, information, size);
    if (!ok || recorder == nullptr) return ok;
    std::lock_guard lock(recorder->mutex);
    const auto open = recorder->files.find(file);
    if (open == recorder->files.end()) return ok;
    if (kind == FileDispositionInfo) {
        // Assigned, not just set, since a DeleteFile of FALSE takes back an earlier request.
        open->second.removeOnClose = static_cast<FILE_DISPOSITION_INFO *>(information)->DeleteFile;
    } else if (kind == kRenameInfoEx) {
        const std::string from = open->second.name,
                          to = recorder->nameOf(renamedTo(information).c_str());
        if (to.empty()) return ok;
        recorder->record([=](DiskModel &m) { m.rename(from, to); });
        // Other handles open on the same file must follow too, or their next write would look for
        // a name that is gone.
        for (auto &[handle, other] : recorder->files)
            if (other.name == from) other.name = to;
        // Not durable yet: the rename above changed only the current names, and this handle's next
        // flush saves them.
        open->second.renamed = true;
    }
    return ok;
}

BOOL WINAPI moveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const BOOL ok = real().MoveFileExW(from, to, flags);
    if (!ok || recorder == nullptr) return ok;
    std::lock_guard lock(recorder->mutex);
    const std::string a = recorder->nameOf(from), b = recorder->nameOf(to);
    if (a.empty() || b.empty()) return ok;
    // With the flag both name tables change at once. The bytes are still those of the last flush,
    // so a new file moved before any flush comes back empty under its new name.
    const bool durable = (flags & MOVEFILE_WRITE_THROUGH) != 0;
    recorder->record([=](DiskModel &m) { m.rename(a, b, durable); });
    for (auto &[handle, open] : recorder->files)
        if (open.name == a) open.name = b;
    return ok;
}

}  // namespace

PowerLoss::PowerLoss(const std::string &folder)
    : folder_(folder), recorder_(std::make_unique<Recorder>()) {
    recorded_ = recorder_.get();
    recorder_->start = folderContent(folder);
    recorder_->model = DiskModel(recorder_->start);
    // Made absolute because nameOf compares whole paths from their start.
    std::string normal = std::filesystem::absolute(folder).string();
    // Before the trimming, which removes only backslashes: C:/Temp/Save/ ends up as c:\temp\save.
    // A trailing one left in place would make nameOf look for a second backslash after it.
    std::replace(normal.begin(), normal.end(), '/', '\\');
    while (!normal.empty() && normal.back() == '\\') normal.pop_back();
    std::transform(normal.begin(), normal.end(), normal.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    recorder_->folder = normal;
    recorder = recorder_.get();
    // Handles opened earlier are not in `files`, so what is done through them goes unrecorded.
    windows::SystemCalls &calls = windows::systemCalls();
    calls.CreateFileW = createFile;
    calls.CloseHandle = closeHandle;
    calls.WriteFile = writeFile;
    calls.FlushFileBuffers = flushFileBuffers;
    calls.SetFileInformationByHandle = setFileInformation;
    calls.MoveFileExW = moveFile;
}

PowerLoss::~PowerLoss() {
    stop();
}

void PowerLoss::stop() {
    // Only the instance now recording restores the table, so the destructor does nothing after an
    // explicit stop().
    if (recorder == recorder_.get()) {
        windows::systemCalls() = real();
        recorder = nullptr;
    }
}

}  // namespace swsetting::test
