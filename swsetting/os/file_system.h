// The operating system's file operations that the library needs beyond the
// standard library's: the one seam between the settings families and the
// platform. file_system_posix.cpp and file_system_windows.cpp implement it,
// each calling the system through a table of its calls (posix_calls.h,
// windows_calls.h) that tests replace at run time.
//
// NOTES ON THE SAVE PROTOCOL. Every save, of every family, keeps these; the
// reliability tests name the one they check.
//
// (1) A settings file is not written in place. A save writes a new
//     temporary file in the target's folder and renames it over the target
//     in one step, so that a reader opens the old file or the new one,
//     whole, and never a part of either. The one exception: where the
//     process may not make a file in the folder but may write the target,
//     the target is written in place, which keeps none of the invariants
//     below but (7) and (9), and keeps these instead:
//     (1a) the writer holds the file exclusively for the whole write (an
//          advisory flock on POSIX, no sharing on Windows), waiting for it
//          up to kHeldFileWait; readers hold it shared while they read, so
//          no reader sees a part of a write;
//     (1b) the writes are ordered so that a crash or a failure at any point
//          leaves the old document, the new one, or a file that no reader
//          takes for a document: the first byte becomes a NUL, flush; the
//          rest of the new bytes are written and the file cut to their
//          length, flush; the new first byte is written, flush.
// (2) The temporary file is open to nobody but its writer from the moment
//     it exists: created exclusively (never through a link) and owner-only,
//     it gets its final permission bits, owner and group before its first
//     byte is written.
// (3) The new bytes are flushed to disk before the rename, and (on POSIX)
//     the folder is flushed after it. A power loss at any moment therefore
//     leaves the old document or the new one, whole: never an empty or a
//     short file, and never a rename the disk forgot after the save said it
//     succeeded.
// (4) A save that fails removes its temporary file and leaves the target
//     byte for byte as it was, and says so. The one failure after the
//     rename, of the folder's flush, leaves the new file in place and is
//     not the save's failure.
// (5) A writer holds its temporary file (a lock on POSIX, no sharing on
//     Windows) from its creation until it is renamed or removed. A later
//     save removes the temporary files whose writer is gone, never a live
//     writer's, so stray files never pile up however often writers die.
// (6) A default file is put in place only while there is no file at all,
//     by a rename that never replaces: a default never overwrites a file
//     that another writer saved meanwhile.
// (7) Links are followed only by the trust rule below; the target of any
//     other link is never opened, created or replaced. Only regular files
//     are read or replaced.
// (8) An exclusive hold lasts from the load until the replacement is in
//     place, so that no other exclusive open reads content that is about to
//     be superseded.
// (9) Every failure names the step at which it happened and the system's
//     error there (Status).
//
// Trust: the library often runs as root over folders that other accounts
// may reach. A symbolic link is followed (every hop of a chain, in every
// folder of a path) only when root or the running user owns it and owns the
// folder that holds it, and that folder is writable by neither group nor
// others; any other link fails the operation (Step::UntrustedLink) and its
// target is never touched. Only regular files are read or replaced: a FIFO,
// device, socket or folder fails (Step::NotRegular) before a byte is read,
// and no open ever waits for a writer of a FIFO.
//
// Planted files, one rule for both systems: in a folder that an account
// other than root (SYSTEM, Administrators, TrustedInstaller), the running
// user and the folder's owner may add files to or rename files in, a file
// is read, replaced or renamed only when root (SYSTEM, Administrators,
// TrustedInstaller) or the running user owns it and nobody else may write
// it; any other file there fails the operation (Step::Untrusted) before a
// byte is read, and it is neither replaced, renamed nor written. In a folder
// that only its owner (and root) may add files to, a file is used whoever
// owns it: the agent's account may own its folder and files. On POSIX a
// folder counts as open to others when group or others may write it (a
// sticky 1777 folder too, since others still add files to it, and any
// group-writable folder, whatever its group's members: the group is not
// looked up), and a file when group or others may write it; a link is
// judged by its owner alone.
//
// On Windows the same rule reads (windows_security.h): a folder or file is
// trusted when SYSTEM, Administrators, TrustedInstaller or the running
// account owns it and no other account may create, write or remove
// entries in it or change its DACL or owner. A reparse point (symbolic
// link, junction), at the file or on its path, is followed only out of a
// trusted folder; a file is created or replaced, and a file renamed, only
// in a trusted folder (Step::Untrusted otherwise); and the temporary files
// that the clean-up removes are never reparse points. Windows decides on
// handles: a path is walked folder by folder, each opened as itself
// relative to the one before; a folder that cannot be looked at fails the
// call (Step::Resolve); and every file later opened, made or moved in the
// folder found must be in that very folder (Step::UntrustedLink otherwise),
// so that a junction put on the way after the check is never followed. In
// a folder that others may add files to, a settings file is opened only
// when it is trusted itself (Step::Untrusted otherwise). Trust is decided
// for the process's account, never a thread's impersonated one.
#pragma once

#include <swsetting/swsetting.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace swsetting::fs {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The step at which a file operation failed.
enum class Step : std::uint8_t {
    None,             // no failure
    Resolve,          // a folder on the way to the file could not be looked up
    UntrustedLink,    // a link the trust rule does not follow
    Missing,          // there is no file
    NotRegular,       // not a regular file
    Untrusted,        // a file another account may have planted (the trust rule above), or
                      // one the caller trusts only when it is private (see Owner); on
                      // Windows also a folder that a save may not create files in
    Open,             // the file could not be opened
    Held,             // another exclusive open holds the file
    Read,             // reading failed, or the file grew while it was read
    TooLarge,         // the file is larger than the caller reads
    Exists,           // a file is there, and the operation puts one only where there is none
    CreateTemporary,  // no temporary file could be created beside the target
    SetMode,          // the temporary file could not get its permission bits
    Write,            // writing the bytes failed
    Flush,            // flushing them to disk failed
    Place,            // the temporary file could not be put in place of the target
};

// What an operation came to: Step::None, or the step that failed and the
// system's error at that step (errno, or GetLastError() on Windows).
struct Status {
    Step step = Step::None;
    std::uint32_t error = 0;

    bool ok() const { return step == Step::None; }
    static Status failed(Step step, std::uint32_t error) { return {step, error}; }
};

// Who may read a file that a save creates. A replaced file keeps its owner,
// group and permission bits, except that a secret is never left to others,
// and a file whose group the saver cannot keep gives its new group nothing.
// On Windows a new owner-only file gets a protected DACL of SYSTEM,
// Administrators and the saver (windows_security.h), a new shared one what
// its folder passes on, and a replaced file's DACL and (where the process
// may) owner go to the file that replaces it; an owner-only file's DACL
// without the allowing entries for anyone but SYSTEM, Administrators, its
// owner and the saver, and protected.
enum class NewFileAccess {
    OwnerOnly,  // read and write for the owner alone: files with a secret; a replaced
                // one loses whatever it allowed others
    Shared,     // 0644 less the process's umask: never writable by group or others
};

// Puts `size` bytes at `data` in place of the file at `path` in one step:
// they are written to a new temporary file in the same folder, flushed to
// disk, and the temporary file is renamed over `path`. On failure `path` is
// as it was and the temporary file is gone. Where the folder takes no new
// file from this process but the file may be written, it is written in
// place instead (invariant 1). A trusted symbolic link at
// `path` stays: the file it names is replaced (created when the link
// dangles; on Windows a link that leads nowhere fails, Step::Resolve). A
// hard link to the old file keeps the old content. Temporary
// files that writers which died left beside the target are removed by the
// next save of it.
Status replaceFile(const std::string &path, const void *data, std::size_t size,
                   NewFileAccess access);

// Like replaceFile, but never replaces a file: the bytes are put in place
// only while there is no file at `path` (Step::Exists otherwise, also when
// one appeared meanwhile).
Status createFile(const std::string &path, const void *data, std::size_t size,
                  NewFileAccess access);

// Temporary files of saves of `path` are named this prefix followed by
// characters of their own.
inline std::string temporaryFilePrefix(const std::string &path) {
    return path + ".swsave-";
}

// Whether an open waits for a file that is being replaced.
enum class Waiting {
    WhileReplaced,  // a settings file, which saves replace
    None,           // a file no save replaces, such as the configuration file
};

// Which owners a file that is read may have.
enum class Owner {
    Anyone,   // a settings file: whoever owns it, but by the planted-file rule above
    Private,  // root or the running user, and neither the file nor its folder
              // writable by group or others (a configuration file; on Windows
              // both trusted by the rule above); otherwise Step::Untrusted
};

// A regular file open for reading, closed when dropped.
class InputFile {
public:
    // Opens the file at `path`, by the trust rule above. With
    // Waiting::WhileReplaced the file is held shared until it is closed, so
    // that no save in place writes it meanwhile (1a): a save in place under
    // way is waited for, up to kHeldFileWait (then Step::Held); on Windows
    // so is an open that another process's open or a replace under way
    // refuses for a moment, so that a file being replaced or scanned is
    // never taken for a missing or unreadable one.
    static Status open(const std::string &path, InputFile &file, Owner owner = Owner::Anyone,
                       Waiting waiting = Waiting::WhileReplaced);

    InputFile() = default;
    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&other) noexcept;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile();

    // The file's size in bytes, or empty when it cannot be told.
    std::optional<std::uint64_t> size() const;

    // Reads from the current position until `size` bytes are in or the
    // file ends; `got` is how many came.
    Status read(void *data, std::size_t size, std::size_t &got);

    // Renames the file at `from`, which must be this open file, to `to`,
    // never over a file there, as renameNoReplace does. Step::Held when
    // `from` names another file (one that a save put there); a file that a
    // save put at `from` during the rename is put back.
    Status moveAside(const std::string &from, const std::string &to) const;

    // Reads the whole file, at most `limit` bytes, into `bytes`, whose room
    // is taken once and never reallocated (so that a caller who wipes it
    // wipes every copy). Step::TooLarge when the file is larger than
    // `limit` (nothing is read); Step::Read when its size cannot be told or
    // it grew while it was read.
    Status readWhole(std::vector<char> &bytes, std::uint64_t limit);

protected:
    void close() noexcept;
    std::intptr_t handle_ = -1;
};

// Whether there is no file (nor folder) at `path`, reached by trusted
// links alone. A file that exists but cannot be opened now is not missing,
// and neither is one behind a link that is not followed.
bool fileIsMissing(const std::string &path);

// Renames `from` to `to`, never replacing an existing `to`. A link at
// `from` is renamed itself; links on the way to either are followed by the
// trust rule.
Status renameNoReplace(const std::string &from, const std::string &to);

class ExclusiveFile;

// Puts `size` bytes at `data` in place of the file that `held` holds, as
// replaceFile does, so that no other exclusive open gets in between: one
// that meets the file before the replace waits, one after it opens the new
// file. The hold ends with the call. On failure the file is as it was.
// Windows replaces no open file, so the hold is let go for the move alone;
// Step::Held says that the file could not be held again in time, or that
// another writer's file took its place meanwhile: the bytes, made from the
// file held before, are then not put in place, and the caller may make
// them again from the file as it is now.
Status replaceHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                       NewFileAccess access);

// Whether the file at `path` already holds exactly the `size` bytes at
// `data`, so that a save of them may leave it in place: then it is flushed
// to disk once (fdatasync; FlushFileBuffers), since another program may
// have written it without flushing, and the call succeeds with the file
// untouched (no temporary file, no rename, no flush of the folder: its
// entry is the one every reader already sees). Any other result says why
// it is not kept: Step::Write (with error 0) when its bytes differ, or the
// step at which it could not be looked at, trusted (as a save would trust
// it) or flushed; on POSIX also a file with a secret (OwnerOnly) that others
// may use, which only a replace takes from them (Step::SetMode). The caller
// then replaces it. A kept file's folder loses the temporary files that
// dead writers left, as after a replace.
Status keepIdenticalFile(const std::string &path, const void *data, std::size_t size,
                         NewFileAccess access);

// The same for the file that `held` holds, compared from its start. When it
// is kept, the hold ends; when it is not, the hold stays, for
// replaceHeldFile. On Windows the hold is let go to flush the file through
// a handle that may write; Step::Held then says that it could not be held
// again, unchanged, in time: the hold is gone and the caller makes its
// bytes again from the file as it is now, as after replaceHeldFile.
Status keepIdenticalHeldFile(ExclusiveFile &held, const void *data, std::size_t size,
                             NewFileAccess access);

// How long an exclusive open waits for a file that another holds.
constexpr std::chrono::milliseconds kHeldFileWait{SWSETTING_HELD_FILE_WAIT_MS};

// A regular file opened with no sharing: while one ExclusiveFile holds a
// file, no other exclusive open of it gets in (share mode 0 on Windows; an
// advisory lock elsewhere).
class ExclusiveFile : public InputFile {
public:
    // Opens an existing file for reading, by the trust rule above. A file
    // that another exclusive open holds is waited for, trying again after
    // short pauses that grow (with a random part, so that no waiter keeps
    // losing to the others), for up to `wait`; then Step::Held. The file
    // held is the one at `path` when the hold began, never one that a
    // replace took away.
    static Status open(const std::string &path, ExclusiveFile &file,
                       std::chrono::milliseconds wait = kHeldFileWait);

    ExclusiveFile() = default;
    ExclusiveFile(ExclusiveFile &&other) noexcept;
    ExclusiveFile &operator=(ExclusiveFile &&other) noexcept;
    ~ExclusiveFile();

private:
    friend Status replaceHeldFile(ExclusiveFile &, const void *, std::size_t, NewFileAccess);
    friend Status keepIdenticalHeldFile(ExclusiveFile &, const void *, std::size_t, NewFileAccess);
    void release() noexcept;
#if defined(_WIN32)
    // Where the file was found: its long path, reparse points resolved.
    std::wstring path_;
#else
    // Where the file was found: the open folder and the name in it.
    std::intptr_t folder_ = -1;
    std::string name_;
#endif
};

// The configuration file read when SWSETTING_CONFIG is unset.
std::string defaultConfigurationPath();

}  // namespace swsetting::fs
