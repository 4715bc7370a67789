#include "document_save.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <filesystem>

#include "file_system.h"
#include "test_support.h"
#include "xml_document.h"

namespace swsetting {
namespace {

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
    ASSERT_TRUE(saveSettingsDocument(doc.get(), folder.file("ours.xml")));
    ASSERT_GT(xmlSaveFormatFileEnc(folder.file("theirs.xml").c_str(), doc.get(), "UTF-8", 1), 0);
    EXPECT_EQ(test::readFile(folder.file("ours.xml")), test::readFile(folder.file("theirs.xml")));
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
    // A folder where the temporary file would go makes the save fail, for
    // root too.
    std::filesystem::create_directories(fs::replaceFileTemporaryPath(path) + "/held");
    XmlDocument doc = sampleDocument();
    EXPECT_FALSE(saveSettingsDocument(doc.get(), path));
    EXPECT_EQ(test::readFile(path), "previous");
    EXPECT_FALSE(saveSettingsDocument(doc.get(), folder.file("no-such-folder/settings.xml")));
}

}  // namespace
}  // namespace swsetting
