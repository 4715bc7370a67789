// A family's saves recorded on a real file system: the file system is
// made on an image, mounted on a loop device over the WriteLogFileSystem,
// the family's file put in its settings folder, and four saves made that
// alternate between the family's two records; the log holds every write
// and flush that reached the image meanwhile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crash_points.h"
#include "families.h"
#include "mount.h"
#include "real_file_systems.h"
#include "write_log.h"

namespace swsetting::reliability {

enum class SaveMode {
    Atomic,   // root saves in root's folder: a temporary file renamed into place
    InPlace,  // nobody saves its own file in root's folder, which it may not add to
};

// A flush that a test build leaves out of every recorded save (through the
// file seam's system-call table), to show that the check catches it.
enum class LeftOut { Nothing, TemporaryFileFlush, FolderFlush };

const char *leftOutName(LeftOut leftOut);

struct SaveRecording {
    const RealFileSystem *fs = nullptr;
    const Family *family = nullptr;
    SaveMode mode = SaveMode::Atomic;
    // A folder of its own with a memory file system on it (in this
    // process's mount namespace alone), removed with the recording.
    std::string work;
    std::unique_ptr<test::Mount> memory;
    std::string baseline;  // the image as mkfs left it, before the log's first entry
    std::vector<test::LogEntry> log;
    std::size_t from = 0, to = 0;  // the saves' entries
    std::vector<RecordedSave> saves;
    int startVariant = 0;
    std::string records[2];  // the bytes each record reads as

    SaveRecording() = default;
    SaveRecording(const SaveRecording &) = delete;
    SaveRecording &operator=(const SaveRecording &) = delete;
    ~SaveRecording();
};

// Whether this process can record here (root, FUSE, loop devices, the file
// system's programs); else why not.
bool canRecord(const RealFileSystem &fs, std::string &why);

// Records the saves; throws test::Unavailable when the machine cannot
// (no loop device, FUSE mount or mount of the file system), and
// std::runtime_error when a step of the recording does not work.
void recordSaves(const RealFileSystem &fs, const Family &family, SaveMode mode, LeftOut leftOut,
                 SaveRecording &recording);

// The family's reader and writer run as nobody in a child process.
struct ReadResult {
    std::int32_t status = -1;
    std::string record;
};
ReadResult readAsNobody(const Family &family);
std::int32_t writeAsNobody(const Family &family, int variant);

}  // namespace swsetting::reliability
