#include "file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace swsetting::fs {
namespace {

bool replaceWith(const std::string &path, const std::string &bytes) {
    return replaceFile(path, bytes.data(), bytes.size());
}

TEST(ReplaceFile, CreatesAndReplacesLeavingNoTemporaryFile) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    ASSERT_TRUE(replaceWith(path, "first"));
    EXPECT_EQ(test::readFile(path), "first");
    ASSERT_TRUE(replaceWith(path, "second, longer"));
    ASSERT_TRUE(replaceWith(path, "third"));
    EXPECT_EQ(test::readFile(path), "third");
    EXPECT_FALSE(std::filesystem::exists(replaceFileTemporaryPath(path)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A writer that died midway leaves its temporary file; the next save takes
// it over, and no stray file is left.
TEST(ReplaceFile, ReusesADeadWritersTemporaryFile) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    test::writeFile(path, "old");
    test::writeFile(replaceFileTemporaryPath(path), "half-written by a dead writer, and long");
    ASSERT_TRUE(replaceWith(path, "new"));
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_FALSE(std::filesystem::exists(replaceFileTemporaryPath(path)));
}

TEST(ReplaceFile, FailsIntoAMissingFolder) {
    test::ScratchFolder folder;
    EXPECT_FALSE(replaceWith(folder.file("missing/settings.xml"), "x"));
}

#if !defined(_WIN32)
TEST(ReplaceFile, KeepsThePermissionBits) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    test::writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replaceWith(path, "new"));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

// Readers never see a partial file, however writers interleave.
TEST(ReplaceFile, ReadersSeeOnlyWholeFiles) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    const std::string contents[] = {std::string(40000, 'a'), std::string(70000, 'b')};
    ASSERT_TRUE(replaceWith(path, contents[0]));
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i)
                if (!replaceWith(path, contents[(w + i) % 2])) failed = true;
        });
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto seen = test::readFile(path);
            if (!seen || (*seen != contents[0] && *seen != contents[1])) failed = true;
        }
    });
    for (auto &writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_FALSE(std::filesystem::exists(replaceFileTemporaryPath(path)));
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    test::ScratchFolder folder;
    const std::string from = folder.file("a.xml"), to = folder.file("a.xml.old");
    test::writeFile(from, "damaged");
    ASSERT_TRUE(renameNoReplace(from, to));
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(test::readFile(to), "damaged");

    test::writeFile(from, "damaged again");
    EXPECT_FALSE(renameNoReplace(from, to));
    EXPECT_EQ(test::readFile(from), "damaged again");
    EXPECT_EQ(test::readFile(to), "damaged");

    EXPECT_FALSE(renameNoReplace(folder.file("missing.xml"), folder.file("other.xml")));
}

TEST(ExclusiveFile, ASecondOpenFailsWhileTheFirstIsHeld) {
    test::ScratchFolder folder;
    const std::string path = folder.file("userdb.xml");
    test::writeFile(path, "0123456789");
    {
        std::optional<ExclusiveFile> first = ExclusiveFile::openForReading(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(ExclusiveFile::openForReading(path));
        EXPECT_EQ(first->size(), 10u);
        char bytes[10];
        ASSERT_TRUE(first->read(bytes, sizeof bytes));
        EXPECT_EQ(std::string(bytes, sizeof bytes), "0123456789");
        EXPECT_FALSE(first->read(bytes, 1));
    }
    EXPECT_TRUE(ExclusiveFile::openForReading(path));
    EXPECT_FALSE(ExclusiveFile::openForReading(folder.file("missing.xml")));
}

}  // namespace
}  // namespace swsetting::fs
