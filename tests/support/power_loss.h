// Power loss, simulated as LevelDB's fault-injection environment does it.
// While a PowerLoss lives, the file seam's system-call table is wrapped and
// every operation on the files of one folder is recorded: files created,
// bytes written, files flushed, renamed, linked and removed, the folder
// flushed. crashAfter(n) then rebuilds the folder as a power loss right
// after operation n could leave it: a file keeps only the bytes it had when
// it was last flushed (none for a new file never flushed), and a name made,
// changed or removed since the folder was last flushed is as it was then.
// On Windows a move with MOVEFILE_WRITE_THROUGH is on disk when it returns,
// and the rename of an open file (FileRenameInfoEx) once the file is flushed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace swsetting::test {

// The folder's files as the model holds them, by name.
using FolderContent = std::map<std::string, std::string>;

class DiskModel {
public:
    // Starts from `content`, all of it on disk.
    explicit DiskModel(const FolderContent &content);

    // A new, empty file under `name`; its id.
    int create(const std::string &name);
    // The id of the file under `name`, or -1.
    int fileOf(const std::string &name) const;
    void write(int file, std::size_t offset, const std::string &bytes);
    void truncate(int file, std::size_t size);
    void flush(int file);
    // Moves `from` to `to` (replacing it); `durable` when the system
    // promises the move is on disk when the call returns.
    void rename(const std::string &from, const std::string &to, bool durable = false);
    void link(const std::string &from, const std::string &to);
    void remove(const std::string &name);
    void flushFolder();

    // What the folder holds now, and what a power loss now would leave.
    FolderContent current() const;
    FolderContent afterPowerLoss() const;

private:
    struct File {
        std::string bytes, flushed;
    };
    std::vector<File> files_;
    std::map<std::string, int> names_, flushedNames_;
};

// What a recording holds: the folder as it was, and every operation since,
// each as the change it makes to the model (which follows along).
struct RecordedOperations {
    FolderContent start;
    std::vector<std::function<void(DiskModel &)>> operations;
    DiskModel model{{}};
    std::mutex mutex;

    void record(std::function<void(DiskModel &)> operation) {
        operation(model);
        operations.push_back(std::move(operation));
    }
};

// Records the saves made in one folder, one operation at a time.
class PowerLoss {
public:
    explicit PowerLoss(const std::string &folder);
    ~PowerLoss();
    PowerLoss(const PowerLoss &) = delete;
    PowerLoss &operator=(const PowerLoss &) = delete;

    // Operations recorded so far.
    int operations() const;
    // Stops recording and puts the system's calls back.
    void stop();
    // Replaces what the folder holds by what a power loss right after
    // operation `n` (0: before the first) leaves, and returns it.
    FolderContent crashAfter(int n);

    struct Recorder;

private:
    std::string folder_;
    std::unique_ptr<Recorder> recorder_;
    RecordedOperations *recorded_ = nullptr;  // the recorder's own
};

// The folder's files and their bytes (subfolders are passed over).
FolderContent folderContent(const std::string &folder);

}  // namespace swsetting::test
