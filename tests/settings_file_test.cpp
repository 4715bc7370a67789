// The settings-file lifecycle: what open() finds, the bytes commit() writes,
// the step a failed save names, default documents that never replace a
// file, moving a file aside, and the hold of an exclusive file.
#include "document/settings_file.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <iterator>

#include "document/xml_document.h"
#include "os/file_system.h"
#include "save_faults.h"
#include "test_support.h"

namespace swsetting {
namespace {

// A file of each kind the families have: shared and parsed as declared, or
// secret, exclusive and recovering (as the user database).
const SettingsFileKind kShared = {"shared.xml", SettingsFamily::Schedule, 255,  nullptr,
                                  kAsDeclared,  kMaxSettingsFileSize,     false};
const SettingsFileKind kHeld = {
    "held.xml", SettingsFamily::UserDatabase, 255, "password", kRecovering, 64, true};

XmlDocument sampleDocument() {
    XmlDocument doc = newSettingsDocument("emailSetting");
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendContentElement(root, "version", "3.0");
    appendTextElement(root, "subject", "a & <b> \"c\"");
    appendTextElement(root, "empty", "");
    appendContentElement(root, "none", "");
    xmlNode *list = appendContentElement(root, "list", "");
    appendContentElement(list, "item", "1");
    return doc;
}

std::size_t filesIn(const test::ScratchFolder &folder) {
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()));
}

class SettingsFileTest : public ::testing::Test {
protected:
    test::SettingsFolder folder;
};

TEST_F(SettingsFileTest, CommitWritesTheBytesOfLibxml2sFormattedSave) {
    SettingsFile file(kShared);
    ASSERT_TRUE(file.located());
    XmlDocument doc = sampleDocument();
    ASSERT_TRUE(file.commit(doc.get()).ok());
    ASSERT_GT(xmlSaveFormatFileEnc(folder.file("theirs.xml").c_str(), doc.get(), "UTF-8", 1), 0);
    EXPECT_EQ(test::readFile(file.path()), test::readFile(folder.file("theirs.xml")));
    EXPECT_EQ(test::readFile(file.path()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<emailSetting>\n"
              "  <version>3.0</version>\n"
              "  <subject>a &amp; &lt;b&gt; \"c\"</subject>\n"
              "  <empty></empty>\n"
              "  <none/>\n"
              "  <list>\n"
              "    <item>1</item>\n"
              "  </list>\n"
              "</emailSetting>\n");
}

TEST_F(SettingsFileTest, OpenTellsWhatItFound) {
    struct Case {
        const char *name;
        std::optional<std::string> bytes;
        Parsing parsing;
        Opened opened;
    };
    const Case cases[] = {
        {"no file", std::nullopt, kAsDeclared, Opened::Missing},
        {"a document", "<r><a>1</a></r>", kAsDeclared, Opened::Document},
        {"a damaged one", "<r><a>1</a>", kAsDeclared, Opened::Damaged},
        {"labelled UTF-16, in UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xc3\xa9</r>",
         kAsDeclared, Opened::Damaged},
        {"the same, UTF-8 forced", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xc3\xa9</r>",
         kWithoutBlanks, Opened::Document},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(folder.file(kShared.name));
        if (c.bytes) test::writeFile(folder.file(kShared.name), *c.bytes);
        SettingsFile file(kShared);
        EXPECT_EQ(file.open(c.parsing), c.opened) << c.name;
        EXPECT_EQ(file.document() != nullptr, c.opened == Opened::Document) << c.name;
    }
}

// An exclusive file: one read of a file of at most its limit, recovering
// what the parser could build, and nothing from an empty or larger file.
TEST_F(SettingsFileTest, AnExclusiveFileIsReadWithinItsLimit) {
    struct Case {
        const char *name;
        std::string bytes;
        Opened opened;
    };
    const Case cases[] = {
        {"cut off", "<r><a>1</a><b>", Opened::Document},
        {"empty", "", Opened::Unreadable},
        {"at the limit", "<r>" + std::string(64 - 8, 'x') + "</r>\n", Opened::Document},
        {"past the limit", "<r>" + std::string(64 - 7, 'x') + "</r>\n", Opened::Unreadable},
    };
    for (const Case &c : cases) {
        test::writeFile(folder.file(kHeld.name), c.bytes);
        SettingsFile file(kHeld);
        EXPECT_EQ(file.open(), c.opened) << c.name;
    }
}

// A failed save names the step that failed and the system's error, and
// leaves the previous file whole and no temporary file behind.
TEST_F(SettingsFileTest, AFailedCommitNamesItsStepAndLeavesThePreviousFile) {
    const std::string path = folder.file(kShared.name);
    test::writeFile(path, "previous");
    XmlDocument doc = sampleDocument();
    // The operations of a save in their order, and the step each names.
#if defined(_WIN32)
    // The replaced file's DACL before the bytes, its attributes after them.
    const fs::Step steps[] = {fs::Step::CreateTemporary, fs::Step::SetMode, fs::Step::Write,
                              fs::Step::Flush,           fs::Step::SetMode, fs::Step::Place};
#else
    const fs::Step steps[] = {fs::Step::CreateTemporary, fs::Step::SetMode, fs::Step::Write,
                              fs::Step::Flush, fs::Step::Place};
#endif
    test::SaveFaults faults;
    int n = 0;
    for (const fs::Step step : steps) {
        faults.failAt(++n);
        const fs::Status status = SettingsFile(kShared).commit(doc.get());
        EXPECT_EQ(status.step, step) << "operation " << n;
        EXPECT_NE(status.error, 0u) << "operation " << n;
        EXPECT_EQ(test::readFile(path), "previous") << "operation " << n;
        EXPECT_EQ(filesIn(folder), 1u) << "operation " << n;
    }
    faults.failAt(0);
    EXPECT_TRUE(SettingsFile(kShared).commit(doc.get()).ok());
}

TEST_F(SettingsFileTest, ADefaultDocumentGoesOnlyWhereThereIsNoFile) {
    int built = 0;
    const auto build = [&](XmlDocument &doc) {
        ++built;
        doc = sampleDocument();
        return 0;
    };
    SettingsFile file(kShared);
    bool created = false;
    EXPECT_EQ(file.createIfMissing(build, &created), 0);
    EXPECT_TRUE(created);
    test::writeFile(file.path(), "saved meanwhile");
    EXPECT_EQ(file.createIfMissing(build, &created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(built, 1) << "a file that is there needs no default built";
    EXPECT_EQ(test::readFile(file.path()), "saved meanwhile");

    // A builder that declines creates nothing and says why.
    std::filesystem::remove(file.path());
    EXPECT_EQ(file.createIfMissing([](XmlDocument &) { return 7; }, &created), 7);
    EXPECT_FALSE(created);
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST_F(SettingsFileTest, MoveAsideNeverReplacesAFile) {
    SettingsFile file(kShared);
    test::writeFile(file.path(), "damaged");
    ASSERT_TRUE(file.moveAside(".old").ok());
    EXPECT_EQ(test::readFile(file.path() + ".old"), "damaged");
    test::writeFile(file.path(), "damaged again");
    EXPECT_EQ(file.moveAside(".old").step, fs::Step::Exists);
    EXPECT_EQ(test::readFile(file.path()), "damaged again");
    EXPECT_EQ(test::readFile(file.path() + ".old"), "damaged");
}

// A held file keeps other exclusive opens out from open() to commit(), and
// lets them in afterwards; one opened only to be read is let go at once.
TEST_F(SettingsFileTest, AHeldFileIsHeldUntilCommit) {
    test::writeFile(folder.file(kHeld.name), "<r/>");
    {
        SettingsFile reading(kHeld);
        ASSERT_EQ(reading.open(Hold::WhileReading), Opened::Document);
        EXPECT_EQ(SettingsFile(kHeld).open(), Opened::Document);
    }
    SettingsFile writer(kHeld);
    ASSERT_EQ(writer.open(Hold::UntilCommit), Opened::Document);
    EXPECT_EQ(SettingsFile(kHeld).open(), Opened::Unreadable);
    ASSERT_TRUE(writer.commit().ok());
    EXPECT_EQ(SettingsFile(kHeld).open(), Opened::Document);
}

}  // namespace
}  // namespace swsetting
