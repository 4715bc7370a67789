#include "document_save.h"

#include "file_system.h"
#include "xml_document.h"

namespace swsetting {

bool saveSettingsDocument(xmlDoc *doc, const std::string &path) {
    xmlChar *raw = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    const XmlBuffer<xmlChar> bytes(raw);
    if (!bytes || size <= 0) return false;
    return fs::replaceFile(path, bytes.get(), static_cast<std::size_t>(size));
}

}  // namespace swsetting
