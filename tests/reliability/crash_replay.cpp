/*
 * Rebuilds each crash point as a disk image, mounts it, lets the family read and save its settings
 * there, and then runs the file system's checker on the image. replay forks workers that share out
 * the points by stride; each has its own folder, images and environment, so they need no locks.
 * Verdicts come back through one text file per worker, which the parent reads after all have
 * ended. A point without a line there counts as failed, so a dead worker cannot pass unnoticed.
 */
#include "crash_replay.h"

#include <swsetting/swsetting.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk_image.h"
#include "loop_device.h"
#include "mount.h"
#include "test_support.h"

namespace swsetting::reliability {

namespace {

// Files in the settings folder besides the family's own.
std::vector<std::string> strayFiles(const std::string &folder, const std::string &own) {
    std::vector<std::string> stray;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name != own) stray.push_back(name);
    }
    return stray;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string variants(const std::set<int> &allowed) {
    std::string text;
    for (const int v : allowed) text += (text.empty() ? "" : " or ") + std::to_string(v);
    return text;
}

// An empty failure is the only sign of success. partialRecord is set by checkInPlace alone, and
// together with a failure.
struct Verdict {
    std::string failure;  // empty when the point passed
    bool partialRecord = false;
};

// The settings folder of a mounted crash image, for atomic saves: the old
// or the new record (the new one once its save returned), read whole, and
// a next save that works and leaves nothing behind.
void checkAtomic(const SaveRecording &r, const CrashPoint &point, const std::string &folder,
                 Verdict &verdict) {
    const Family &family = *r.family;
    const std::string path = folder + "/" + family.fileName;
    const std::set<int> allowed = allowedVariants(point, r.saves, r.startVariant);
    const int held = family.heldVariant(path);
    // A negative result has to be turned away here, because held is used below as an index into
    // the records.
    if (held < 0 || !allowed.contains(held)) {
        verdict.failure =
            "the file holds " +
            (held < 0 ? std::string("neither record") : "record " + std::to_string(held)) +
            ", where it may hold record " + variants(allowed);
        return;
    }
    std::string record;
    const std::int32_t status = family.read(record);
    if (status != SWSETTING_OK || record != r.records[held]) {
        verdict.failure = "the reader gave status " + std::to_string(status) +
                          (status == SWSETTING_OK ? " with another record" : "");
        return;
    }
    // The variants are 0 and 1, so this is the one not in the file. Saving the same record again
    // could not be told from a save that did nothing.
    const int next = 1 - held;
    const std::int32_t saved = family.write(next);
    if (saved != SWSETTING_OK || family.heldVariant(path) != next) {
        verdict.failure = "the next save gave status " + std::to_string(saved);
        return;
    }
    // Looked at only after this save: a leftover of the interrupted save is accepted as long as
    // the next save clears it.
    const auto stray = strayFiles(folder, family.fileName);
    if (!stray.empty()) verdict.failure = "stray files after the next save: " + joined(stray);
}

// For in-place saves, as the file's owner: never a partial record with
// status 0, and a file read whole still saved by the next save.
void checkInPlace(const SaveRecording &r, const std::string &folder, Verdict &verdict) {
    const Family &family = *r.family;
    const std::string path = folder + "/" + family.fileName;
    const ReadResult read = readAsNobody(family);
    // Stays -1 when the reader fails as well as when it succeeds with a record that matches
    // neither; the status tells the two apart below.
    int held = -1;
    for (int v = 0; v < 2; ++v)
        if (read.status == SWSETTING_OK && read.record == r.records[v]) held = v;
    if (read.status == SWSETTING_OK && held < 0) {
        verdict.partialRecord = true;
        verdict.failure = "the reader gave status 0 with a partial record";
        return;
    }
    // With no readable record there is nothing to differ from, so record 0 is saved. That save may
    // be refused, but if it reports success the file must hold the record.
    const int next = held < 0 ? 0 : 1 - held;
    const std::int32_t saved = writeAsNobody(family, next);
    if (held >= 0 && saved != SWSETTING_OK) {
        verdict.failure = "the next save of a whole file gave status " + std::to_string(saved);
        return;
    }
    if (saved == SWSETTING_OK && family.heldVariant(path) != next) {
        verdict.failure = "the next save gave status 0 but the file does not hold its record";
        return;
    }
    const auto stray = strayFiles(folder, family.fileName);
    if (!stray.empty()) verdict.failure = "stray files after the next save: " + joined(stray);
}

Verdict check(const SaveRecording &r, const CrashPoint &point, const std::string &image,
              const std::string &mounted) {
    Verdict verdict;
    try {
        // The mount is declared after the device and so is destroyed before it, also when a check
        // throws.
        test::LoopDevice device(image);
        test::Mount mount(device.path(), mounted, r.fs->type, r.fs->options);
        const std::string folder = mounted + "/settings";
        ::setenv("AGENT_SETTING_PATH", folder.c_str(), 1);
        // No configuration file: the test's environment says it all.
        ::setenv("SWSETTING_CONFIG", (r.work + "/none.conf").c_str(), 1);
        if (r.mode == SaveMode::Atomic)
            checkAtomic(r, point, folder, verdict);
        else
            checkInPlace(r, folder, verdict);
        // Unmounted by hand so that a failure can be reported. The message of an earlier failed
        // check is kept, as it is nearer to the cause.
        if (!mount.unmount() && verdict.failure.empty()) verdict.failure = "cannot unmount";
    } catch (const std::exception &e) {
        // An image that cannot be attached or mounted fails this point only, and the worker goes
        // on with its next one.
        verdict.failure = e.what();
        return verdict;
    }
    // Runs once the scope above has let go of the mount and the device. It sees the image after
    // the next save, so damage which that save brings about counts too.
    const CommandResult checked = runChecker(*r.fs, image);
    if (checked.exitCode != 0 && verdict.failure.empty())
        verdict.failure = r.fs->checker[0] + " found damage (exit " +
                          std::to_string(checked.exitCode) + "): " + checked.output.substr(0, 400);
    return verdict;
}

// One worker: every `workers`-th point from `first`, in the order of their
// prefixes, so that one image follows the log forward. Writes a line per
// point: its index, 1 when it gave a partial record, and the failure.
void work(const SaveRecording &r, const std::vector<CrashPoint> &points, std::size_t first,
          std::size_t workers, const std::string &results) {
    // The modes of both folders are set explicitly because the umask applies to create_directory,
    // and in-place checks reach the mounted files as another user.
    const std::string folder = r.work + "/worker-" + std::to_string(first);
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string progress = folder + "/progress.img", crashed = folder + "/crashed.img",
                      mounted = folder + "/mnt";
    std::filesystem::create_directory(mounted);
    ::chmod(mounted.c_str(), 0755);
    test::copyImage(r.baseline, progress);
    std::ofstream out(results);
    // Carries over from point to point, which is why the points must be ordered by prefix. With
    // three workers, worker 1 takes points 1, 4 and 7; if their prefixes are 5, 5 and 9, it
    // applies entries 0 to 4, then none, then 5 to 8.
    std::size_t applied = 0;
    {
        for (std::size_t i = first; i < points.size(); i += workers) {
            const CrashPoint &point = points[i];
            {
                test::ImageWriter writer(progress);
                for (; applied < point.prefix; ++applied) writer.apply(r.log[applied]);
            }
            // The extra writes and the check's own save change the image, so they go to a fresh
            // copy; progress must hold nothing but the plain prefix.
            test::copyImage(progress, crashed);
            {
                test::ImageWriter writer(crashed);
                for (const std::size_t e : point.extra) writer.apply(r.log[e]);
            }
            const Verdict verdict = check(r, point, crashed, mounted);
            std::string failure = verdict.failure;
            // The parent reads one line per point, so a message with line breaks, such as a
            // checker's output, has to be made flat.
            for (char &c : failure)
                if (c == '\n') c = ' ';
            out << i << ' ' << (verdict.partialRecord ? 1 : 0) << ' ' << failure << '\n';
            // Flushed per point so that a worker that dies later does not take finished verdicts
            // with it.
            out.flush();
        }
    }
    std::error_code ignored;
    std::filesystem::remove(progress, ignored);
    std::filesystem::remove(crashed, ignored);
}

}  // namespace

ReplaySummary replay(const SaveRecording &recording, const std::vector<CrashPoint> &points,
                     int workers) {
    std::vector<pid_t> children;
    std::vector<std::string> results;
    for (int w = 0; w < workers; ++w) {
        results.push_back(recording.work + "/results-" + std::to_string(w));
        const pid_t child = ::fork();
        if (child == 0) {
            // The child must not return or throw into the caller, where it would carry on as a
            // second copy of the test program.
            int code = 0;
            try {
                work(recording, points, static_cast<std::size_t>(w),
                     static_cast<std::size_t>(workers), results.back());
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        // When fork fails there is no worker, and its share of the points is reported below as not
        // replayed.
        if (child > 0) children.push_back(child);
    }
    // The exit statuses are not used: the missing lines show which points a worker did not reach.
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // A worker that died mid-check left its image mounted: let it go (its
    // loop device then detaches itself).
    for (int w = 0; w < workers; ++w)
        ::umount2((recording.work + "/worker-" + std::to_string(w) + "/mnt").c_str(), MNT_DETACH);
    ReplaySummary summary;
    std::vector<bool> seen(points.size(), false);
    for (const std::string &file : results) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::size_t index = 0;
            int partial = 0;
            fields >> index >> partial;
            std::string failure;
            // A passed point such as "12 0 " has nothing after its second number, so this read
            // fails and leaves the text empty, which counts as a pass.
            std::getline(fields >> std::ws, failure);
            // The range test comes first as it guards the access to seen; a point named twice
            // counts once.
            if (index >= points.size() || seen[index]) continue;
            seen[index] = true;
            ++summary.points;
            ++summary.byKind[static_cast<std::size_t>(points[index].kind)];
            if (failure.empty()) continue;
            ++summary.failed;
            if (partial) ++summary.partialRecords;
            // Only the first eight messages are kept, while the counts cover all failures.
            if (summary.failures.size() < 8)
                summary.failures.push_back(describe(points[index]) + ": " + failure);
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (seen[i]) continue;
        // Adds to failed but not to points, which counts only the points that were replayed.
        ++summary.failed;  // a worker died before it
        if (summary.failures.size() < 8)
            summary.failures.push_back(describe(points[i]) + ": not replayed (a worker stopped)");
    }
    return summary;
}

}  // namespace swsetting::reliability
