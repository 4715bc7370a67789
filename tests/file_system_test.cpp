// The file seam (file_system.h) on the real file system: atomic replacement,
// its temporary file, renaming without replacing, exclusive opening. Cases
// for one system alone check what only it promises (permission bits, readers
// during a replace; attributes, share modes, the default configuration
// path).
#include "file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = swsetting::fs;
namespace stdfs = std::filesystem;

// Bytes that a text-mode write or read would change: line ends, a NUL and
// the C runtime's end-of-file mark (Ctrl-Z).
const std::string kBinaryBytes("line\r\nnext\nnul\0eof\x1a tail", 24);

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

// ---- replaceFile ------------------------------------------------------------

struct ReplaceCase {
    const char *name;
    std::optional<std::string> before;  // the target's content; empty: no target
    std::string after;
};

class ReplaceFileTest : public FileSystemTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceFileTest, PutsExactlyTheNewBytesInPlaceAndLeavesNoTemporary) {
    const std::string target = path("settings.xml");
    if (GetParam().before) writeFile(target, *GetParam().before);

    ASSERT_TRUE(fs::replaceFile(target, GetParam().after.data(), GetParam().after.size()));

    EXPECT_EQ(readFile(target), GetParam().after);
    EXPECT_FALSE(exists(fs::replaceFileTemporaryPath(target)));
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

TEST_F(FileSystemTest, ReplaceFileTemporaryIsBesideTheTarget) {
    const std::string target = path("settings.xml");
    const std::string temporary = fs::replaceFileTemporaryPath(target);
    EXPECT_NE(temporary, target);
    EXPECT_EQ(stdfs::path(temporary).parent_path(), stdfs::path(target).parent_path());
    EXPECT_EQ(fs::replaceFileTemporaryPath(target), temporary);
}

TEST_F(FileSystemTest, ReplaceFileReusesTheTemporaryOfADeadWriter) {
    const std::string target = path("settings.xml");
    const std::string temporary = fs::replaceFileTemporaryPath(target);
    writeFile(target, "old");
    writeFile(temporary, std::string(4096, 'z'));  // left by a writer that died midway

    const std::string content = "new";
    ASSERT_TRUE(fs::replaceFile(target, content.data(), content.size()));

    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(exists(temporary));
}

TEST_F(FileSystemTest, ReplaceFileLeavesTheTemporaryOfALiveWriterAlone) {
    const std::string target = path("settings.xml");
    const std::string temporary = fs::replaceFileTemporaryPath(target);
    writeFile(target, "old");
    writeFile(temporary, "partial");
    {
        auto writer = fs::ExclusiveFile::openForReading(temporary);  // a save under way
        ASSERT_TRUE(writer.has_value());

        const std::string content = "new";
        EXPECT_FALSE(fs::replaceFile(target, content.data(), content.size()));
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(readFile(temporary), "partial");
}

TEST_F(FileSystemTest, ReplaceFileFailsInAMissingFolder) {
    const std::string target = path("missing") + fs::kPathSeparator + "settings.xml";
    const std::string content = "new";
    EXPECT_FALSE(fs::replaceFile(target, content.data(), content.size()));
    EXPECT_FALSE(exists(path("missing")));
}

#if defined(_WIN32)
TEST_F(FileSystemTest, ReplaceFileKeepsTheAttributesOfTheReplacedFile) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), kept));

    const std::string content = "new";
    ASSERT_TRUE(fs::replaceFile(target, content.data(), content.size()));

    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & kept, kept);
}

// What keeps the target from being replaced: a read-only attribute, or
// another open of it without sharing (a host reading it, a virus scanner
// that does not let go). The file stays as it was and no temporary remains.
TEST_F(FileSystemTest, ReplaceFileLeavesAFileThatCannotBeReplacedAsItWas) {
    const std::string target = path("settings.xml");
    const std::string temporary = fs::replaceFileTemporaryPath(target);
    const std::string content = "new";

    writeFile(target, "read-only");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(fs::replaceFile(target, content.data(), content.size()));
    EXPECT_EQ(readFile(target), "read-only");
    EXPECT_FALSE(exists(temporary));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));

    writeFile(target, "held");
    {
        auto reader = fs::ExclusiveFile::openForReading(target);
        ASSERT_TRUE(reader.has_value());
        EXPECT_FALSE(fs::replaceFile(target, content.data(), content.size()));
    }
    EXPECT_EQ(readFile(target), "held");
    EXPECT_FALSE(exists(temporary));
}
#endif

#if !defined(_WIN32)
TEST_F(FileSystemTest, ReplaceFileKeepsThePermissionBits) {
    const std::string target = path("settings.xml");
    writeFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string content = "new";
    ASSERT_TRUE(fs::replaceFile(target, content.data(), content.size()));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Readers never see a partial file, however writers interleave. (On
// Windows an open reader holds a replace off instead; see above.)
TEST_F(FileSystemTest, ReplaceFileShowsReadersOnlyWholeFiles) {
    const std::string target = path("settings.xml");
    const std::string contents[] = {std::string(40000, 'a'), std::string(70000, 'b')};
    ASSERT_TRUE(fs::replaceFile(target, contents[0].data(), contents[0].size()));
    std::atomic<bool> failed{false}, done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                const std::string &c = contents[(w + i) % 2];
                if (!fs::replaceFile(target, c.data(), c.size())) failed = true;
            }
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
    EXPECT_FALSE(exists(fs::replaceFileTemporaryPath(target)));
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

    EXPECT_EQ(fs::renameNoReplace(from, to), c.renamed);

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

    auto opened = fs::ExclusiveFile::openForReading(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size(), kBinaryBytes.size());
    std::vector<char> buffer(kBinaryBytes.size());
    ASSERT_TRUE(opened->read(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), kBinaryBytes);
}

TEST_F(FileSystemTest, ExclusiveFileReadOfMoreThanTheFileFails) {
    const std::string file = path("userdb.xml");
    writeFile(file, "short");
    auto opened = fs::ExclusiveFile::openForReading(file);
    ASSERT_TRUE(opened.has_value());
    char buffer[16];
    EXPECT_FALSE(opened->read(buffer, sizeof buffer));
}

TEST_F(FileSystemTest, ExclusiveFileCannotBeOpenedAgainWhileHeld) {
    const std::string file = path("userdb.xml");
    writeFile(file, "x");

    auto first = fs::ExclusiveFile::openForReading(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(fs::ExclusiveFile::openForReading(file).has_value());
    first.reset();
    EXPECT_TRUE(fs::ExclusiveFile::openForReading(file).has_value());
}

// A move hands the hold over: the moved-from object releases nothing, and
// an assignment releases the file its target held before.
TEST_F(FileSystemTest, ExclusiveFileMoveHandsTheHoldOver) {
    const std::string a = path("a.xml");
    const std::string b = path("b.xml");
    writeFile(a, "a");
    writeFile(b, "b");

    auto heldA = fs::ExclusiveFile::openForReading(a);
    ASSERT_TRUE(heldA.has_value());
    std::optional<fs::ExclusiveFile> moved(std::move(*heldA));
    heldA.reset();
    EXPECT_FALSE(fs::ExclusiveFile::openForReading(a).has_value());

    auto heldB = fs::ExclusiveFile::openForReading(b);
    ASSERT_TRUE(heldB.has_value());
    *heldB = std::move(*moved);
    moved.reset();
    EXPECT_TRUE(fs::ExclusiveFile::openForReading(b).has_value());
    EXPECT_FALSE(fs::ExclusiveFile::openForReading(a).has_value());
    EXPECT_EQ(heldB->size(), 1u);

    heldB.reset();
    EXPECT_TRUE(fs::ExclusiveFile::openForReading(a).has_value());
}

TEST_F(FileSystemTest, ExclusiveFileDoesNotOpenAMissingFile) {
    EXPECT_FALSE(fs::ExclusiveFile::openForReading(path("missing.xml")).has_value());
    EXPECT_FALSE(exists(path("missing.xml")));
}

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
