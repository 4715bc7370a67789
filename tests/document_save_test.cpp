/*
 * Saves small settings documents into a scratch folder and checks both the bytes written and the
 * files left behind. A sample document built with the element helpers goes through
 * saveSettingsDocument, and the result must equal libxml2's own formatted save and a literal text.
 * The other tests make a save fail, or put a file where a default document would go, and check
 * that what was there survives. Each test builds its own folder and document, so no state passes
 * between them.
 */
#include "document/document_save.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <iterator>

#include "document/xml_document.h"
#include "os/file_system.h"
#include "test_support.h"

namespace swsetting {
namespace {

constexpr auto kShared = fs::NewFileAccess::Shared;

// The document owns its nodes: root and list are borrowed pointers that end with it.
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

TEST(DocumentSave, WritesTheBytesOfLibxml2sFormattedSave) {
    test::ScratchFolder folder;
    XmlDocument doc = sampleDocument();
    ASSERT_TRUE(saveSettingsDocument(doc.get(), folder.file("ours.xml"), kShared));
    ASSERT_GT(xmlSaveFormatFileEnc(folder.file("theirs.xml").c_str(), doc.get(), "UTF-8", 1), 0);
    EXPECT_EQ(test::readFile(folder.file("ours.xml")), test::readFile(folder.file("theirs.xml")));
    // The comparison above would still pass if both saves changed alike, so the form itself is
    // pinned here.
    EXPECT_EQ(test::readFile(folder.file("ours.xml")),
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

TEST(DocumentSave, AFailedSaveLeavesThePreviousFile) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    test::writeFile(path, "previous");
    XmlDocument doc = sampleDocument();
    {
        // The block ends the forced failure before the folder is looked at.
        test::SavesFail failing(path);
        EXPECT_FALSE(saveSettingsDocument(doc.get(), path, kShared));
    }
    EXPECT_EQ(test::readFile(path), "previous");
    // One entry means that the failed save left no half-written file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(
        saveSettingsDocument(doc.get(), folder.file("no-such-folder/settings.xml"), kShared));
}

// A default document goes only where there is no file yet.
TEST(DocumentSave, ADefaultDocumentNeverReplacesAFile) {
    test::ScratchFolder folder;
    const std::string path = folder.file("settings.xml");
    XmlDocument doc = sampleDocument();
    EXPECT_TRUE(saveDefaultSettingsDocument(doc.get(), path, kShared));
    // Different bytes make a replacement by the second call visible.
    test::writeFile(path, "saved meanwhile");
    EXPECT_FALSE(saveDefaultSettingsDocument(doc.get(), path, kShared));
    EXPECT_EQ(test::readFile(path), "saved meanwhile");
}

}  // namespace
}  // namespace swsetting
