#include "document/document_save.h"

#include <libxml/globals.h>

#include "document/xml_document.h"

namespace swsetting {

namespace {

// Sets libxml2's indentation to one element a line, two spaces a level, for
// the length of a serialisation, and puts the caller's setting back. In a
// threaded libxml2 (as 2.9.14 is built) both live in the calling thread's
// own state, so other threads of the host never see the change.
class StandardIndentation {
public:
    StandardIndentation() : indent_(xmlIndentTreeOutput), indentString_(xmlTreeIndentString) {
        xmlIndentTreeOutput = 1;
        xmlTreeIndentString = "  ";
    }
    ~StandardIndentation() {
        xmlIndentTreeOutput = indent_;
        xmlTreeIndentString = indentString_;
    }
    StandardIndentation(const StandardIndentation &) = delete;
    StandardIndentation &operator=(const StandardIndentation &) = delete;

private:
    int indent_;
    const char *indentString_;
};

}  // namespace

XmlBuffer<xmlChar> serialiseSettingsDocument(xmlDoc *doc, int &size) {
    const StandardIndentation indentation;
    xmlChar *raw = nullptr;
    size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    XmlBuffer<xmlChar> bytes(raw);
    if (size <= 0) bytes.reset();
    return bytes;
}

bool saveSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialiseSettingsDocument(doc, size);
    return bytes && fs::replaceFile(path, bytes.get(), static_cast<std::size_t>(size), access).ok();
}

bool saveDefaultSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialiseSettingsDocument(doc, size);
    return bytes && fs::createFile(path, bytes.get(), static_cast<std::size_t>(size), access).ok();
}

}  // namespace swsetting
