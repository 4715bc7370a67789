/*
 * Records four saves of a settings file, with the disk writes and flushes they cause. recordSaves
 * stacks a mounted file system on a loop device on a logging FUSE disk, saves through that stack,
 * and notes log positions around each save. In-place saves run in a forked child that has dropped
 * to nobody and reports back over a pipe. A flush can be left out by swapping the fsync entry of
 * the system-call table while the saves run. canRecord should pass first, and the recording's
 * destructor clears its work folder.
 */
#include "save_recording.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "disk_image.h"
#include "loop_device.h"
#include "mount.h"
#include "os/posix_calls.h"
#include "test_support.h"
#include "write_log_fuse.h"

namespace swsetting::reliability {

namespace posix = swsetting::fs::posix;

namespace {

constexpr unsigned kNobody = test::kNobody;

// Reads errno, so it must be called straight after the call that failed.
std::runtime_error failed(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs `body` as nobody in a child process and brings back what it wrote
// to the pipe.
std::optional<std::string> asNobodyWithOutput(const std::function<std::string()> &body) {
    // Only the bytes that body returns reach the parent; other changes it makes in memory stay in
    // the child. A failed pipe, fork, drop of rights or write gives nullopt, which differs from an
    // empty output.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // Groups go first, then the group id, then the user id: once the user id is dropped, the
        // process may no longer change the other two.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(1);
        const std::string out = body();
        std::size_t at = 0;
        // A write to a pipe may take only part of the bytes, so the rest is sent from where it
        // stopped.
        while (at < out.size()) {
            const ssize_t put = ::write(pipe[1], out.data() + at, out.size() - at);
            if (put <= 0) ::_exit(1);
            at += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    // The exit code is checked even when bytes arrived, so a partial output is not taken for a
    // whole one.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// What fsync is named for: the temporary file of a save, or a folder.
bool isTemporaryFile(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating zero, hence the view built from the returned size. If the path
    // cannot be read the answer is false, and the flush is then really made.
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0) return false;
    return std::string_view(target, static_cast<std::size_t>(size)).find(".swsave-") !=
           std::string_view::npos;
}

bool isFolder(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Returning 0 without flushing makes the save carry on as if the data were durable. Other
// descriptors go to the original table, because the current entry points at this function and
// would call it again without end.
int fsyncWithoutTemporaryFiles(int fd) {
    return isTemporaryFile(fd) ? 0 : posix::originalSystemCalls().fsync(fd);
}

int fsyncWithoutFolders(int fd) {
    return isFolder(fd) ? 0 : posix::originalSystemCalls().fsync(fd);
}

// The system-call table with one flush left out, for as long as it lives.
class FlushLeftOut {
public:
    // LeftOut::Nothing changes no entry. A child forked while this object lives inherits the
    // changed table, so the flush is missing from in-place saves as well.
    explicit FlushLeftOut(LeftOut leftOut) {
        if (leftOut == LeftOut::TemporaryFileFlush)
            posix::systemCalls().fsync = fsyncWithoutTemporaryFiles;
        if (leftOut == LeftOut::FolderFlush) posix::systemCalls().fsync = fsyncWithoutFolders;
    }
    ~FlushLeftOut() { posix::systemCalls().fsync = posix::originalSystemCalls().fsync; }
    FlushLeftOut(const FlushLeftOut &) = delete;
    FlushLeftOut &operator=(const FlushLeftOut &) = delete;
};

std::int32_t save(const Family &family, SaveMode mode, int variant) {
    return mode == SaveMode::InPlace ? writeAsNobody(family, variant) : family.write(variant);
}

}  // namespace

const char *leftOutName(LeftOut leftOut) {
    switch (leftOut) {
        case LeftOut::Nothing:
            return "nothing";
        case LeftOut::TemporaryFileFlush:
            return "the temporary file's flush";
        case LeftOut::FolderFlush:
            return "the folder's flush";
    }
    return "?";
}

// The child sends the status's four bytes, then the record: a 10-byte record arrives as 14 bytes
// and is cut at offset 4. With no output, or fewer than four bytes, the result keeps status -1 and
// an empty record.
ReadResult readAsNobody(const Family &family) {
    const auto out = asNobodyWithOutput([&] {
        std::string record;
        const std::int32_t status = family.read(record);
        return std::string(reinterpret_cast<const char *>(&status), sizeof status) + record;
    });
    ReadResult result;
    if (!out || out->size() < sizeof result.status) return result;
    std::memcpy(&result.status, out->data(), sizeof result.status);
    result.record = out->substr(sizeof result.status);
    return result;
}

// Gives the writer's own status, or -1 when the child did not deliver exactly one status.
std::int32_t writeAsNobody(const Family &family, int variant) {
    const auto out = asNobodyWithOutput([&] {
        const std::int32_t status = family.write(variant);
        return std::string(reinterpret_cast<const char *>(&status), sizeof status);
    });
    std::int32_t status = -1;
    if (out && out->size() == sizeof status) std::memcpy(&status, out->data(), sizeof status);
    return status;
}

bool canRecord(const RealFileSystem &fs, std::string &why) {
    if (::geteuid() != 0) {
        why = "needs root to make loop devices and mount file systems";
        return false;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "no /dev/fuse";
        return false;
    }
    if (!test::LoopDevice::available(why)) return false;
    if (!toolsInstalled(fs, why)) return false;
    // Last, so that a process failing an earlier test does not get as far as changing its mount
    // namespace.
    if (!test::useOwnMountNamespace(why)) return false;
    // A kernel without the file system, or a mount refused, shows when the
    // recording mounts (test::Unavailable).
    return true;
}

SaveRecording::~SaveRecording() {
    if (!work.empty()) {
        // The mount has to go before remove_all, since a folder in use as a mount point cannot be
        // removed. Members are otherwise destroyed only after this body has run.
        memory.reset();
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    }
}

void recordSaves(const RealFileSystem &fs, const Family &family, SaveMode mode, LeftOut leftOut,
                 SaveRecording &recording) {
    // Only pointers are kept, so fs and family must outlive the recording.
    recording.fs = &fs;
    recording.family = &family;
    recording.mode = mode;
    // In memory, reachable by nobody on the way to the settings folder.
    // The images in memory, whatever room /dev/shm has here; reachable by
    // nobody on the way to the settings folder.
    char work[] = "/tmp/swsetting-crash-XXXXXX";
    if (::mkdtemp(work) == nullptr) throw failed("cannot make a work folder");
    // Set as soon as the folder exists, so that the destructor removes it even if a later step
    // throws.
    recording.work = work;
    recording.memory = std::make_unique<test::Mount>("swsetting-crash", recording.work, "tmpfs",
                                                     "mode=0755,size=4g");
    const std::string image = recording.work + "/recorded.img";
    const std::string fuseFolder = recording.work + "/fuse", mounted = recording.work + "/mnt";
    std::filesystem::create_directory(fuseFolder);
    std::filesystem::create_directory(mounted);
    ::chmod(mounted.c_str(), 0755);
    recording.baseline = recording.work + "/baseline.img";
    makeFileSystem(fs, image);
    // Copied before the first mount, while the image holds nothing but what mkfs wrote.
    test::copyImage(image, recording.baseline);

    const std::string settings = mounted + "/settings";
    const std::string file = settings + "/" + family.fileName;
    test::ScopedEnvironment path("AGENT_SETTING_PATH", settings);
    test::ScopedEnvironment config("SWSETTING_CONFIG", recording.work + "/none.conf");
    {
        // Each layer uses the one declared before it. Destruction runs in reverse, so the mount
        // goes before the loop device and the device before the log's disk, also when a step
        // throws.
        test::WriteLogFileSystem logged(image, fuseFolder);
        test::LoopDevice device(logged.disk());
        test::Mount mount(device.path(), mounted, fs.type, fs.options);
        if (::mkdir(settings.c_str(), 0755) != 0) throw failed("cannot make " + settings);
        // The two records as the family's reader gives them, then the first in place.
        if (family.prepare) family.prepare();
        // Variant 1 goes first so that the file is left holding variant 0, which is startVariant
        // and the first recorded save's old variant.
        for (const int variant : {1, 0}) {
            if (family.write(variant) != 0) throw std::runtime_error("the first saves failed");
            if (family.read(recording.records[variant]) != 0)
                throw std::runtime_error("the first reads failed");
        }
        if (mode == SaveMode::InPlace && ::chown(file.c_str(), kNobody, kNobody) != 0)
            throw failed("cannot give the file to nobody");
        ::sync();
        // Taken after sync, so that the set-up's pending writes fall before the recorded range.
        recording.from = logged.log().size();
        {
            const FlushLeftOut flushLeftOut(leftOut);
            for (int i = 0; i < 4; ++i) {
                RecordedSave saved;
                // The saves go 0 to 1, 1 to 0, 0 to 1, 1 to 0, each starting from what the one
                // before left.
                saved.oldVariant = i % 2;
                saved.newVariant = 1 - saved.oldVariant;
                saved.start = logged.log().size();
                const std::int32_t status = save(family, mode, saved.newVariant);
                // The save's entries are start up to but not including end: 40 and 52 mean entries
                // 40 to 51. Writes the kernel makes after the save returns come at or after end.
                saved.end = logged.log().size();
                if (status != 0)
                    throw std::runtime_error("save " + std::to_string(i) + " returned " +
                                             std::to_string(status));
                recording.saves.push_back(saved);
            }
        }
        // Read before unmounting, so what the unmount writes is in the copied log but outside from
        // and to.
        recording.to = logged.log().size();
        if (!mount.unmount()) throw failed("cannot unmount the recorded file system");
        recording.log = logged.log().entries();
    }
    findDurablePoints(recording.log, recording.saves);
}

}  // namespace swsetting::reliability
