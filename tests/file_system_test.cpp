// The file seam (file_system.h) on the real file system: atomic replacement,
// its temporary file, renaming without replacing, exclusive opening. Cases
// for one system alone check what only it promises (permission bits, readers
// during a replace; attributes, share modes, the default configuration
// path).
#include "os/file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#if defined(_WIN32)
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <regex>

#include "os/windows_calls.h"
#include "os/windows_path.h"
#include "os/windows_security.h"
#include "reparse_points.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#endif

namespace {

namespace fs = swsetting::fs;
namespace stdfs = std::filesystem;

// Bytes that a text-mode write or read would change: line ends, a NUL and
// the C runtime's end-of-file mark (Ctrl-Z).
const std::string kBinaryBytes("line\r\nnext\nnul\0eof\x1a tail", 24);

#if !defined(_WIN32)
constexpr uid_t kNobody = swsetting::test::kNobody;
#endif

using swsetting::test::readFile;
using swsetting::test::writeFile;

bool exists(const std::string &path) {
    return stdfs::exists(stdfs::path(path));
}

// Each test works in a fresh folder of its own.
class FileSystemTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return scratch_.file(name); }

    swsetting::test::ScratchFolder scratch_;
    const stdfs::path &folder_ = scratch_.path();
};

// ---- replaceFile and createFile -------------------------------------------

constexpr auto kShared = fs::NewFileAccess::Shared;
constexpr auto kOwnerOnly = fs::NewFileAccess::OwnerOnly;

bool replace(const std::string &target, const std::string &content,
             fs::NewFileAccess access = kShared) {
    return fs::replaceFile(target, content.data(), content.size(), access).ok();
}
bool create(const std::string &target, const std::string &content) {
    return fs::createFile(target, content.data(), content.size(), kShared).ok();
}

// An exclusive hold of `file`, or none at once when another holds it.
std::optional<fs::ExclusiveFile> hold(const std::string &file) {
    fs::ExclusiveFile held;
    if (!fs::ExclusiveFile::open(file, held, std::chrono::milliseconds(0)).ok())
        return std::nullopt;
    return held;
}

// The temporary files of saves of `target` that are still there.
std::vector<std::string> temporaries(const std::string &target) {
    std::vector<std::string> found;
    const std::string prefix = stdfs::path(fs::temporaryFilePrefix(target)).filename().string();
    for (const auto &entry : stdfs::directory_iterator(stdfs::path(target).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(entry.path().string());
    }
    return found;
}

struct ReplaceCase {
    const char *name;
    std::optional<std::string> before;  // the target's content; empty: no target
    std::string after;
};

class ReplaceFileTest : public FileSystemTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceFileTest, PutsExactlyTheNewBytesInPlaceAndLeavesNoTemporary) {
    const std::string target = path("settings.xml");
    if (GetParam().before) writeFile(target, *GetParam().before);

    ASSERT_TRUE(replace(target, GetParam().after));

    EXPECT_EQ(readFile(target), GetParam().after);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_), stdfs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReplaceFileTest,
    ::testing::Values(ReplaceCase{"CreatesMissingFile", std::nullopt, "<a/>\n"},
                      ReplaceCase{"ShrinksLongerFile", std::string(5000, 'x'), "<b/>\n"},
                      ReplaceCase{"GrowsShorterFile", "<c/>\n", std::string(70000, 'y')},
                      ReplaceCase{"EmptiesFile", "<d/>\n", ""},
                      ReplaceCase{"KeepsBytesAsTheyAre", "<e/>\n", kBinaryBytes}),
    [](const ::testing::TestParamInfo<ReplaceCase> &info) { return info.param.name; });

// A writer that died midway left its temporary file: the next save removes
// it. One that a live writer holds stays, and does not hold the save up.
TEST_F(FileSystemTest, ReplaceFileRemovesOnlyTheTemporariesOfDeadWriters) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    const std::string dead = fs::temporaryFilePrefix(target) + "1-dead";
    const std::string live = fs::temporaryFilePrefix(target) + "2-live";
    writeFile(dead, std::string(4096, 'z'));
    writeFile(live, "partial");
    {
        auto writer = hold(live);  // a save under way
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(replace(target, "new"));
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(temporaries(target), std::vector<std::string>{live});
    }
    ASSERT_TRUE(replace(target, "newer"));
    EXPECT_TRUE(temporaries(target).empty());
    EXPECT_EQ(readFile(target), "newer");
}

TEST_F(FileSystemTest, ReplaceFileFailsInAMissingFolder) {
    const std::string target = path("missing") + fs::kPathSeparator + "settings.xml";
    EXPECT_FALSE(replace(target, "new"));
    EXPECT_FALSE(exists(path("missing")));
}

// A default file never replaces one that is there, and a file that appears
// while it is being written wins.
TEST_F(FileSystemTest, CreateFileNeverReplaces) {
    const std::string target = path("settings.xml");
    ASSERT_TRUE(create(target, "default"));
    EXPECT_EQ(readFile(target), "default");
    EXPECT_FALSE(create(target, "second default"));
    EXPECT_EQ(readFile(target), "default");
    EXPECT_TRUE(temporaries(target).empty());

    const std::string saved = path("raced.xml");
    std::atomic<bool> lost{false};
    for (int round = 0; round < 200 && !lost; ++round) {
        stdfs::remove(saved);
        std::thread writer([&] {
            if (replace(saved, "saved") && readFile(saved) != "saved") lost = true;
        });
        create(saved, "default");
        writer.join();
        if (readFile(saved) != "saved") lost = true;
    }
    EXPECT_FALSE(lost);
}

#if defined(_WIN32)
TEST_F(FileSystemTest, ReplaceFileKeepsTheAttributesOfTheReplacedFile) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), kept));

    ASSERT_TRUE(replace(target, "new"));

    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & kept, kept);
}

// What keeps the target from being replaced: a read-only attribute, or
// another open of it without sharing (a host reading it, a virus scanner
// that does not let go). The file stays as it was and no temporary remains.
TEST_F(FileSystemTest, ReplaceFileLeavesAFileThatCannotBeReplacedAsItWas) {
    const std::string target = path("settings.xml");

    writeFile(target, "read-only");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(replace(target, "new"));
    EXPECT_EQ(readFile(target), "read-only");
    EXPECT_TRUE(temporaries(target).empty());
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));

    writeFile(target, "held");
    {
        auto reader = hold(target);
        ASSERT_TRUE(reader.has_value());
        EXPECT_FALSE(replace(target, "new"));
    }
    EXPECT_EQ(readFile(target), "held");
    EXPECT_TRUE(temporaries(target).empty());
}
#endif

#if !defined(_WIN32)
mode_t modeOf(const std::string &file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using swsetting::test::ScopedUmask;

TEST_F(FileSystemTest, ModesOfNewAndReplacedFiles) {
    ScopedUmask mask(027);
    const std::string shared = path("shared.xml"), secret = path("secret.xml");
    ASSERT_TRUE(replace(shared, "new", kShared));
    ASSERT_TRUE(replace(secret, "new", kOwnerOnly));
    EXPECT_EQ(modeOf(shared), 0640u);
    EXPECT_EQ(modeOf(secret), 0600u);

    ASSERT_EQ(::chmod(secret.c_str(), 0664), 0);
    ASSERT_TRUE(replace(secret, "newer", kOwnerOnly));
    EXPECT_EQ(modeOf(secret), 0660u);  // a secret keeps its mode, but not for others
    ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
    ASSERT_TRUE(replace(shared, "newer", kShared));
    EXPECT_EQ(modeOf(shared), 0664u);  // any other file keeps its mode
}

// While saves of an owner-only file run under umask 0, no temporary file is
// ever open to others, from its creation on.
TEST_F(FileSystemTest, TemporaryFilesAreNeverOpenToOthers) {
    ScopedUmask mask(0);
    const std::string target = path("secret.xml");
    ASSERT_TRUE(replace(target, "first", kOwnerOnly));
    ASSERT_EQ(modeOf(target), 0600u);
    std::atomic<bool> done{false}, exposed{false};
    std::atomic<int> seen{0};
    std::thread watcher([&] {
        while (!done) {
            std::error_code error;
            for (const auto &entry : stdfs::directory_iterator(folder_, error)) {
                struct stat st;
                if (entry.path().string() == target || ::lstat(entry.path().c_str(), &st) != 0)
                    continue;
                ++seen;
                if (st.st_mode & 077) exposed = true;
            }
        }
    });
    const std::string content(20000, 's');
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(replace(target, content, kOwnerOnly));
    done = true;
    watcher.join();
    EXPECT_FALSE(exposed);
    EXPECT_GT(seen.load(), 0) << "the watcher never saw a temporary file";
    EXPECT_EQ(modeOf(target), 0600u);
}

// A link stays a link: the file it names is replaced, or created when the
// link dangles, in its own folder.
TEST_F(FileSystemTest, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    stdfs::create_directory(folder_ / "real");
    const std::string link = path("settings.xml");
    const std::string named = path("real/settings.xml");
    stdfs::create_symlink("real/settings.xml", link);  // relative to the link's folder

    ASSERT_TRUE(replace(link, "created through a dangling link"));
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(readFile(named), "created through a dangling link");

    ASSERT_TRUE(replace(link, "replaced through the link"));
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(readFile(named), "replaced through the link");
    EXPECT_TRUE(temporaries(named).empty());
    EXPECT_TRUE(temporaries(link).empty());
}

// In a folder that others may write, a link may have been planted to make a
// privileged writer replace a file of the planter's choice: no save.
TEST_F(FileSystemTest, ALinkInAFolderOthersMayWriteIsRefused) {
    const std::string other = path("other.xml");
    writeFile(other, "not yours");
    stdfs::create_directory(folder_ / "shared");
    const std::string link = path("shared/settings.xml");
    stdfs::create_symlink(other, link);
    ASSERT_EQ(::chmod((folder_ / "shared").c_str(), 01777), 0);

    EXPECT_FALSE(replace(link, "planted"));
    EXPECT_FALSE(create(link, "planted"));
    EXPECT_EQ(readFile(other), "not yours");
    EXPECT_TRUE(stdfs::is_symlink(link));
}

// ---- Saves by and among other users (root only) --------------------------

using swsetting::test::asNobody;

// A process id that no process has now.
pid_t deadProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class OtherUserTest : public FileSystemTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as and for another user";
    }
};

// Root rewriting a file that another user owns gives it back to that user,
// with its mode: the user's next read still works.
TEST_F(OtherUserTest, AReplacedFileKeepsItsOwnerAndMode) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    ASSERT_TRUE(replace(target, "new"));

    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(asNobody([&] { return readFile(target) == "new"; }));
}

// A user who can give the new file neither the old owner nor the old group
// keeps the old mode for the owner alone: the user's own group, which is
// not the one the mode was meant for, gets no access.
TEST_F(OtherUserTest, AReplacedFileWhoseGroupCannotBeKeptGivesItsGroupNothing) {
    stdfs::create_directory(folder_ / "nobody");
    ASSERT_EQ(::chown((folder_ / "nobody").c_str(), kNobody, kNobody), 0);
    const std::string target = path("nobody/settings.xml");
    writeFile(target, "root's");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    EXPECT_TRUE(asNobody([&] { return replace(target, "nobody's"); }));

    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(readFile(target), "nobody's");
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A writer running as root died and left its owner-only temporary file in a
// folder of another user: that user's saves go on and reclaim it, and leave
// a live writer's file alone.
TEST_F(OtherUserTest, ATemporaryOfAnotherUsersDeadWriterIsReclaimed) {
    stdfs::create_directory(folder_ / "nobody");
    ASSERT_EQ(::chown((folder_ / "nobody").c_str(), kNobody, kNobody), 0);
    const std::string target = path("nobody/settings.xml");
    const std::string dead =
        fs::temporaryFilePrefix(target) + std::to_string(deadProcessId()) + "-root";
    const std::string live = fs::temporaryFilePrefix(target) + std::to_string(::getpid()) + "-root";
    for (const std::string &file : {dead, live}) {
        writeFile(file, "root's partial save");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }

    EXPECT_TRUE(asNobody([&] { return replace(target, "nobody's"); }));

    EXPECT_EQ(readFile(target), "nobody's");
    EXPECT_EQ(temporaries(target), std::vector<std::string>{live});
}

// In a folder that others may add files to, a file that another account
// planted there (or root's own that others may write) fails every operation
// at the trust rule, and stays as it was; root's own private file there is
// opened and renamed as anywhere.
TEST_F(OtherUserTest, AFilePlantedInAFolderOthersMayWriteIsRefusedByEveryOperation) {
    stdfs::create_directory(folder_ / "shared");
    ASSERT_EQ(::chmod((folder_ / "shared").c_str(), 01777), 0);
    const std::string planted = path("shared/planted.xml");
    const std::string writable = path("shared/writable.xml");
    const std::string roots = path("shared/roots.xml");
    for (const std::string &file : {planted, writable, roots}) writeFile(file, "as it was");
    ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);

    for (const std::string &file : {planted, writable}) {
        fs::InputFile input;
        fs::ExclusiveFile held;
        EXPECT_EQ(fs::InputFile::open(file, input).step, fs::Step::Untrusted) << file;
        EXPECT_EQ(fs::ExclusiveFile::open(file, held).step, fs::Step::Untrusted) << file;
        EXPECT_EQ(fs::replaceFile(file, "new", 3, kShared).step, fs::Step::Untrusted) << file;
        EXPECT_EQ(fs::renameNoReplace(file, file + ".old").step, fs::Step::Untrusted) << file;
        EXPECT_EQ(readFile(file), "as it was") << file;
        EXPECT_FALSE(exists(file + ".old")) << file;
    }
    fs::InputFile input;
    EXPECT_TRUE(fs::InputFile::open(roots, input).ok());
    EXPECT_TRUE(fs::renameNoReplace(roots, roots + ".old").ok());
}

// Readers never see a partial file, however writers interleave. (On
// Windows an open reader holds a replace off instead; see above.)
TEST_F(FileSystemTest, ReplaceFileShowsReadersOnlyWholeFiles) {
    const std::string target = path("settings.xml");
    const std::string contents[] = {std::string(40000, 'a'), std::string(70000, 'b')};
    ASSERT_TRUE(replace(target, contents[0]));
    std::atomic<bool> failed{false}, done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i)
                if (!replace(target, contents[(w + i) % 2])) failed = true;
        });
    std::thread reader([&] {
        while (!done) {
            const auto seen = readFile(target);
            if (!seen || (*seen != contents[0] && *seen != contents[1])) failed = true;
        }
    });
    for (auto &writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(temporaries(target).empty());
}
#endif

// ---- renameNoReplace --------------------------------------------------------

struct RenameCase {
    const char *name;
    std::optional<std::string> from, to;  // contents before; empty: no file
    bool renamed;
};

class RenameNoReplaceTest : public FileSystemTest,
                            public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameNoReplaceTest, RenamesOnlyOntoAFreeName) {
    const RenameCase &c = GetParam();
    const std::string from = path("emailsetting.xml");
    const std::string to = path("emailsetting.xml.old");
    if (c.from) writeFile(from, *c.from);
    if (c.to) writeFile(to, *c.to);

    EXPECT_EQ(fs::renameNoReplace(from, to).ok(), c.renamed);

    if (c.renamed) {
        EXPECT_EQ(readFile(from), std::nullopt);
        EXPECT_EQ(readFile(to), c.from);
    } else {
        EXPECT_EQ(readFile(from), c.from);
        EXPECT_EQ(readFile(to), c.to);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, RenameNoReplaceTest,
    ::testing::Values(RenameCase{"FreeName", "damaged", std::nullopt, true},
                      RenameCase{"ExistingTarget", "damaged", "older", false},
                      RenameCase{"MissingSource", std::nullopt, std::nullopt, false},
                      RenameCase{"MissingSourceExistingTarget", std::nullopt, "older", false}),
    [](const ::testing::TestParamInfo<RenameCase> &info) { return info.param.name; });

// ---- ExclusiveFile ----------------------------------------------------------

TEST_F(FileSystemTest, ExclusiveFileReadsTheWholeFileInOneRead) {
    const std::string file = path("userdb.xml");
    writeFile(file, kBinaryBytes);

    auto opened = hold(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size(), kBinaryBytes.size());
    std::vector<char> buffer(kBinaryBytes.size());
    std::size_t got = 0;
    ASSERT_TRUE(opened->read(buffer.data(), buffer.size(), got).ok());
    EXPECT_EQ(got, buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), kBinaryBytes);
}

TEST_F(FileSystemTest, AReadOfMoreThanTheFileStopsAtItsEnd) {
    const std::string file = path("userdb.xml");
    writeFile(file, "short");
    auto opened = hold(file);
    ASSERT_TRUE(opened.has_value());
    char buffer[16];
    std::size_t got = 0;
    ASSERT_TRUE(opened->read(buffer, sizeof buffer, got).ok());
    EXPECT_EQ(got, 5u);
}

TEST_F(FileSystemTest, ExclusiveFileCannotBeOpenedAgainWhileHeld) {
    const std::string file = path("userdb.xml");
    writeFile(file, "x");

    auto first = hold(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(hold(file).has_value());
    first.reset();
    EXPECT_TRUE(hold(file).has_value());
}

// A move hands the hold over: the moved-from object releases nothing, and
// an assignment releases the file its target held before.
TEST_F(FileSystemTest, ExclusiveFileMoveHandsTheHoldOver) {
    const std::string a = path("a.xml");
    const std::string b = path("b.xml");
    writeFile(a, "a");
    writeFile(b, "b");

    auto heldA = hold(a);
    ASSERT_TRUE(heldA.has_value());
    std::optional<fs::ExclusiveFile> moved(std::move(*heldA));
    heldA.reset();
    EXPECT_FALSE(hold(a).has_value());

    auto heldB = hold(b);
    ASSERT_TRUE(heldB.has_value());
    *heldB = std::move(*moved);
    moved.reset();
    EXPECT_TRUE(hold(b).has_value());
    EXPECT_FALSE(hold(a).has_value());
    EXPECT_EQ(heldB->size(), 1u);

    heldB.reset();
    EXPECT_TRUE(hold(a).has_value());
}

TEST_F(FileSystemTest, ExclusiveFileDoesNotOpenAMissingFile) {
    EXPECT_FALSE(hold(path("missing.xml")).has_value());
    EXPECT_FALSE(exists(path("missing.xml")));
}

// A held file is replaced without letting another exclusive open in first;
// afterwards the hold is gone and the new file opens.
TEST_F(FileSystemTest, ReplaceHeldFileReplacesTheFileItHolds) {
    const std::string file = path("userdb.xml");
    writeFile(file, "old");
    auto held = hold(file);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(hold(file).has_value());
    ASSERT_TRUE(fs::replaceHeldFile(*held, "new", 3, kOwnerOnly).ok());
    EXPECT_EQ(readFile(file), "new");
    EXPECT_TRUE(temporaries(file).empty());
    auto again = hold(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 3u);
}

#if !defined(_WIN32)
// (On Windows the failing save of the test support holds the file itself.)
TEST_F(FileSystemTest, AFailedReplaceOfAHeldFileLeavesItAndLetsGo) {
    const std::string file = path("userdb.xml");
    writeFile(file, "old");
    {
        auto held = hold(file);
        ASSERT_TRUE(held.has_value());
        swsetting::test::SavesFail failing(file);
        EXPECT_FALSE(fs::replaceHeldFile(*held, "new", 3, kOwnerOnly).ok());
    }
    EXPECT_EQ(readFile(file), "old");
    EXPECT_TRUE(temporaries(file).empty());
    EXPECT_TRUE(hold(file).has_value());
}
#endif

#if defined(_WIN32)
// ---- Paths, security and renames on Windows ---------------------------------

namespace windows = swsetting::fs::windows;

std::string narrow(const std::wstring &text) {
    return std::string(text.begin(), text.end());  // the tests' paths are ASCII
}

TEST(WindowsPathTest, LongPathsAreAbsoluteNormalisedAndPrefixed) {
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::string here = narrow(current);
    if (here.back() != '\\') here += '\\';
    const struct {
        const char *path;
        std::string expected;  // empty: no long path
    } cases[] = {
        {"C:\\agent\\settings\\userdb.xml", "\\\\?\\C:\\agent\\settings\\userdb.xml"},
        {"C:/agent/./old/../settings//userdb.xml", "\\\\?\\C:\\agent\\settings\\userdb.xml"},
        {"\\\\server\\share\\settings\\userdb.xml",
         "\\\\?\\UNC\\server\\share\\settings\\userdb.xml"},
        {"\\\\?\\C:\\kept\\..\\as\\given", "\\\\?\\C:\\kept\\..\\as\\given"},
        {"userdb.xml", "\\\\?\\" + here + "userdb.xml"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const std::optional<std::wstring> full = windows::longPath(c.path);
        EXPECT_EQ(full ? narrow(*full) : std::string(), c.expected) << c.path;
    }
    EXPECT_EQ(narrow(windows::folderOf(L"\\\\?\\C:\\settings\\userdb.xml")), "\\\\?\\C:\\settings");
    EXPECT_EQ(narrow(windows::folderOf(L"\\\\?\\C:\\userdb.xml")), "\\\\?\\C:\\");
    EXPECT_EQ(narrow(windows::folderOf(L"\\\\?\\UNC\\server\\share\\userdb.xml")),
              "\\\\?\\UNC\\server\\share\\");
}

// FileRenameInfoEx, which MinGW's headers declare only for some targets.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// How the rename of an open file answers the seam.
enum class RenameAnswer {
    System,                 // as the system does (Wine: ERROR_INVALID_PARAMETER)
    Done,                   // done, as on NTFS since Windows 10 version 1607
    NotSupported,           // ERROR_NOT_SUPPORTED, as on FAT
    RefusedThriceThenDone,  // ERROR_ACCESS_DENIED while a scanner holds the file
};

// What the seam asked of the system: the descriptor of each new file, the
// DACLs and owners it set, its renames of open files and its moves, the
// flags of the clean-up's opens.
struct SeamCalls {
    std::vector<std::string> created;  // SDDL of each new file's DACL; "" for none given
    std::vector<std::string> daclsSet, ownersSet;
    struct Rename {
        DWORD flags;
        std::wstring name;
    };
    std::vector<Rename> renames;
    DWORD systemRenameError = ERROR_SUCCESS;
    std::vector<DWORD> moves;
    std::vector<DWORD> cleanUpOpens;
    RenameAnswer answer = RenameAnswer::System;
    int refused = 0;
} seam;

const windows::SystemCalls &realCalls() {
    return windows::originalSystemCalls();
}

std::string daclTextOf(PSECURITY_DESCRIPTOR descriptor) {
    char *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return "?";
    const std::string result = text;
    LocalFree(text);
    return result;
}

HANDLE WINAPI recordCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
    if (disposition == CREATE_NEW)
        seam.created.push_back(security != nullptr ? daclTextOf(security->lpSecurityDescriptor)
                                                   : "");
    if (disposition == OPEN_EXISTING && (access & DELETE) && share == 0)
        seam.cleanUpOpens.push_back(flags);
    return realCalls().CreateFileW(path, access, share, security, disposition, flags, model);
}

DWORD WINAPI recordSetSecurity(HANDLE object, SE_OBJECT_TYPE kind, SECURITY_INFORMATION what,
                               PSID owner, PSID group, PACL dacl, PACL sacl) {
    if (what & DACL_SECURITY_INFORMATION) {
        SECURITY_DESCRIPTOR descriptor;
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
        if (what & PROTECTED_DACL_SECURITY_INFORMATION)
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        seam.daclsSet.push_back(daclTextOf(&descriptor));
    }
    if (what & OWNER_SECURITY_INFORMATION) {
        char *text = nullptr;
        seam.ownersSet.push_back(ConvertSidToStringSidA(owner, &text) ? text : "?");
        LocalFree(text);
    }
    return realCalls().SetSecurityInfo(object, kind, what, owner, group, dacl, sacl);
}

BOOL WINAPI recordSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                 DWORD size) {
    if (kind != kRenameInfoEx)
        return realCalls().SetFileInformationByHandle(file, kind, information, size);
    const auto *rename = static_cast<const FILE_RENAME_INFO *>(information);
    DWORD flags = 0;
    std::memcpy(&flags, information, sizeof flags);  // where ReplaceIfExists is in FileRenameInfo
    const std::wstring name(rename->FileName, rename->FileNameLength / sizeof(WCHAR));
    seam.renames.push_back({flags, name});
    switch (seam.answer) {
        case RenameAnswer::System: {
            const BOOL done = realCalls().SetFileInformationByHandle(file, kind, information, size);
            seam.systemRenameError = done ? ERROR_SUCCESS : GetLastError();
            SetLastError(seam.systemRenameError);
            return done;
        }
        case RenameAnswer::NotSupported:
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        case RenameAnswer::RefusedThriceThenDone:
            if (++seam.refused <= 3) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            break;
        case RenameAnswer::Done:
            break;
    }
    // Done as a system that offers it does: the open file takes the name.
    wchar_t from[4096];
    if (GetFinalPathNameByHandleW(file, from, 4096, VOLUME_NAME_DOS) == 0) return FALSE;
    return realCalls().MoveFileExW(from, name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL WINAPI recordMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    seam.moves.push_back(flags);
    return realCalls().MoveFileExW(from, to, flags);
}

// Each test sees the seam's calls through the recorder, and gets the
// system's table back.
class SeamCallsTest : public FileSystemTest {
protected:
    void SetUp() override {
        seam = SeamCalls{};
        windows::SystemCalls &calls = windows::systemCalls();
        calls.CreateFileW = recordCreate;
        calls.SetSecurityInfo = recordSetSecurity;
        calls.SetFileInformationByHandle = recordSetInformation;
        calls.MoveFileExW = recordMove;
    }
    void TearDown() override { windows::systemCalls() = realCalls(); }

    static std::string me() { return narrow(windows::CurrentUser().text()); }
    static std::string privateDacl() { return "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + me() + ")"; }
    // The DACL of a file as the system reports it.
    static std::string daclOf(const std::string &file) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return "?";
        const std::string text = daclTextOf(descriptor);
        LocalFree(descriptor);
        return text;
    }
    // The SID of a file's owner, as S-1-5-...
    static std::string ownerOf(const std::string &file) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PSID owner = nullptr;
        char *text = nullptr;
        std::string result = "?";
        if (GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
            ConvertSidToStringSidA(owner, &text)) {
            result = text;
            LocalFree(text);
        }
        LocalFree(descriptor);
        return result;
    }
    static void setDacl(const std::string &file, const std::string &sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL dacl = nullptr;
        BOOL present = FALSE, defaulted = FALSE;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        EXPECT_EQ(
            SetNamedSecurityInfoA(const_cast<char *>(file.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
        LocalFree(descriptor);
    }
};

// The accounts the entries of a DACL (in SDDL) name.
std::vector<std::string> accountsIn(const std::string &dacl) {
    std::vector<std::string> accounts;
    const std::regex entry(";;;([^)]+)\\)");
    for (auto it = std::sregex_iterator(dacl.begin(), dacl.end(), entry);
         it != std::sregex_iterator(); ++it)
        accounts.push_back((*it)[1]);
    return accounts;
}

// A new file that holds a secret is its saver's, SYSTEM's and the
// Administrators' alone from its creation on; any other new file takes
// what its folder passes on. (Wine keeps a DACL as mode bits: it shows the
// saver and SYSTEM, and nobody else.)
TEST_F(SeamCallsTest, ANewSecretGetsAProtectedDaclOfSystemAdministratorsAndTheSaver) {
    const std::string secret = path("userdb.xml"), shared = path("bgasetting.xml");
    ASSERT_TRUE(replace(secret, "<secret/>", kOwnerOnly));
    ASSERT_EQ(seam.created.size(), 1u);
    EXPECT_EQ(seam.created[0], privateDacl());
    EXPECT_TRUE(seam.daclsSet.empty()) << "no replaced file to take a DACL from";
    for (const std::string &account : accountsIn(daclOf(secret)))
        EXPECT_TRUE(account == "SY" || account == "BA" || account == me())
            << account << " in " << daclOf(secret);

    ASSERT_TRUE(replace(shared, "<shared/>", kShared));
    ASSERT_EQ(seam.created.size(), 2u);
    EXPECT_EQ(seam.created[1], "") << "a shared file takes its folder's";
}

// A replaced file's DACL, as an administrator set it, and its owner go to
// the file that replaces it, set on the temporary file (created private)
// before its first byte; read back, the DACL is the one it had. A file
// that holds a secret keeps it without what it allowed others, protected.
// (Wine keeps a DACL as mode bits: what a secret's replacement reads back
// is not what was set.)
TEST_F(SeamCallsTest, AReplacedFileKeepsItsDaclAndOwner) {
    for (const fs::NewFileAccess access : {kShared, kOwnerOnly}) {
        const std::string target = path(access == kShared ? "bgasetting.xml" : "emailsetting.xml");
        writeFile(target, "old");
        setDacl(target, "D:P(A;;FA;;;SY)(A;;FA;;;" + me() + ")(A;;0x1301bf;;;WD)");
        const std::string before = daclOf(target);
        const std::string owner = ownerOf(target);
        seam = SeamCalls{};

        ASSERT_TRUE(replace(target, "new", access));

        EXPECT_EQ(readFile(target), "new");
        ASSERT_EQ(seam.created.size(), 1u);
        EXPECT_EQ(seam.created[0], privateDacl());
        ASSERT_EQ(seam.daclsSet.size(), 1u);
        ASSERT_EQ(seam.ownersSet.size(), 1u);
        EXPECT_EQ(seam.ownersSet[0], owner);
        if (access == kShared) {
            EXPECT_EQ(seam.daclsSet[0], before);
            EXPECT_EQ(daclOf(target), before);
        } else {
            EXPECT_EQ(seam.daclsSet[0], "D:P(A;;FA;;;SY)(A;;FA;;;" + me() + ")")
                << "Everyone's entry dropped from " << before;
        }
    }
}

struct OpenRenameCase {
    const char *name;
    RenameAnswer answer;
    std::size_t renames;  // tries of the rename of the open file
    bool moved;           // whether MoveFileExW put the file in place
};

class RenameOfTheOpenFileTest : public SeamCallsTest,
                                public ::testing::WithParamInterface<OpenRenameCase> {};

// Every replace first renames the open temporary file with POSIX
// semantics, over the target's long path, and moves it only where the
// system does not offer that; a refusal of a moment is tried again.
TEST_P(RenameOfTheOpenFileTest, IsTriedFirstAndMovedOnlyWhereTheSystemLacksIt) {
    const OpenRenameCase &c = GetParam();
    const std::string target = path("evtlogsetting.xml");
    writeFile(target, "old");
    seam.answer = c.answer;

    ASSERT_TRUE(replace(target, "new", kOwnerOnly));

    EXPECT_EQ(readFile(target), "new");
    EXPECT_TRUE(temporaries(target).empty());
    ASSERT_FALSE(seam.renames.empty());
    EXPECT_EQ(seam.renames[0].flags, 0x3u) << "REPLACE_IF_EXISTS | POSIX_SEMANTICS";
    EXPECT_EQ(narrow(seam.renames[0].name), narrow(*windows::longPath(target)));
    const bool systemLacksIt =
        c.answer == RenameAnswer::System && (seam.systemRenameError == ERROR_INVALID_PARAMETER ||
                                             seam.systemRenameError == ERROR_NOT_SUPPORTED);
    EXPECT_EQ(seam.renames.size(), c.renames);
    EXPECT_EQ(seam.moves.size(), c.moved || systemLacksIt ? 1u : 0u);
    if (!seam.moves.empty()) {
        EXPECT_EQ(seam.moves[0],
                  static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    }

    // So too for the held user database.
    seam.renames.clear();
    seam.refused = 0;
    auto held = hold(target);
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(fs::replaceHeldFile(*held, "newer", 5, kOwnerOnly).ok());
    EXPECT_EQ(readFile(target), "newer");
    EXPECT_EQ(seam.renames.size(), c.renames);
    EXPECT_TRUE(temporaries(target).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RenameOfTheOpenFileTest,
    ::testing::Values(OpenRenameCase{"AsTheSystemAnswers", RenameAnswer::System, 1, false},
                      OpenRenameCase{"Done", RenameAnswer::Done, 1, false},
                      OpenRenameCase{"NotSupported", RenameAnswer::NotSupported, 1, true},
                      OpenRenameCase{"RefusedThriceThenDone", RenameAnswer::RefusedThriceThenDone,
                                     4, false}),
    [](const ::testing::TestParamInfo<OpenRenameCase> &info) { return info.param.name; });

// A junction put in place of the folder after the walk checked it: the
// file a rename would move is then another's, and is left where it is.
TEST_F(SeamCallsTest, ARenameThroughAJunctionSwappedInAfterTheCheckMovesNothing) {
    const stdfs::path settings = folder_ / "settings", elsewhere = folder_ / "elsewhere";
    stdfs::create_directory(settings);
    stdfs::create_directory(elsewhere);
    writeFile((settings / "emailsetting.xml").string(), "mine");
    writeFile((elsewhere / "emailsetting.xml").string(), "theirs");
    {
        swsetting::test::SwappedJunction swapped(settings.string(), elsewhere.string());
        const fs::Status status = fs::renameNoReplace((settings / "emailsetting.xml").string(),
                                                      (settings / "emailsetting.xml.old").string());
        EXPECT_EQ(status.step, fs::Step::UntrustedLink);
    }
    EXPECT_EQ(readFile((settings / "emailsetting.xml").string()), "mine");
    EXPECT_EQ(readFile((elsewhere / "emailsetting.xml").string()), "theirs");
    EXPECT_FALSE(exists((elsewhere / "emailsetting.xml.old").string()));
    EXPECT_FALSE(exists((settings / "emailsetting.xml.old").string()));
}

// A link planted under a dead writer's temporary name, or swapped in after
// the clean-up listed the folder, is never deleted (nor what it names): the
// clean-up opens without following links and passes over reparse points.
TEST_F(SeamCallsTest, TheCleanUpOfDeadWritersFilesLeavesReparsePointsAlone) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    const std::string dead = fs::temporaryFilePrefix(target) + "1-dead";
    const std::string listedAsLink = fs::temporaryFilePrefix(target) + "2-link";
    const std::string linkOnceOpen = fs::temporaryFilePrefix(target) + "3-swapped";
    for (const std::string &file : {dead, listedAsLink, linkOnceOpen}) writeFile(file, "partial");
    swsetting::test::ReparsePoints links;
    links.mark(listedAsLink);
    links.markOnceOpen(linkOnceOpen);

    ASSERT_TRUE(replace(target, "new"));

    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(exists(dead));
    EXPECT_EQ(readFile(listedAsLink), "partial");
    EXPECT_EQ(readFile(linkOnceOpen), "partial");
    ASSERT_EQ(seam.cleanUpOpens.size(), 2u) << "the link listed as one is not even opened";
    for (const DWORD flags : seam.cleanUpOpens) {
        EXPECT_TRUE(flags & FILE_FLAG_OPEN_REPARSE_POINT);
        EXPECT_FALSE(flags & FILE_FLAG_DELETE_ON_CLOSE);
    }
}
#endif

// ---- defaultConfigurationPath -----------------------------------------------

#if defined(_WIN32)
TEST(DefaultConfigurationPathTest, IsUnderTheProgramDataFolder) {
    struct Case {
        const char *programData;  // nullptr: unset
        const char *expected;
    };
    const Case cases[] = {
        {"D:\\Shared Data", "D:\\Shared Data\\Vantrel\\swsetting\\swsetting.conf"},
        {"E:\\", "E:\\Vantrel\\swsetting\\swsetting.conf"},
        {nullptr, "C:\\ProgramData\\Vantrel\\swsetting\\swsetting.conf"},
    };
    char saved[MAX_PATH];
    const DWORD savedLength = GetEnvironmentVariableA("ProgramData", saved, sizeof saved);
    for (const Case &c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableA("ProgramData", c.programData));
        EXPECT_EQ(fs::defaultConfigurationPath(), c.expected)
            << "ProgramData=" << (c.programData ? c.programData : "(unset)");
    }
    SetEnvironmentVariableA("ProgramData",
                            savedLength > 0 && savedLength < sizeof saved ? saved : nullptr);
}
#endif

}  // namespace
