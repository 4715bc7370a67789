/*
 * Turns a settings document into UTF-8 bytes in memory and hands them to the file layer, either to
 * replace a file or to create one. Both savers stop before they touch the file when serialisation
 * gives nothing.
 */
#include "document_save.h"

#include "xml_document.h"

namespace swsetting {

XmlBuffer<xmlChar> serialiseSettingsDocument(xmlDoc *doc, int &size) {
    xmlChar *raw = nullptr;
    size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    XmlBuffer<xmlChar> bytes(raw);
    // A dump without bytes becomes a null buffer, the failure sign both savers test.
    if (size <= 0) bytes.reset();
    return bytes;
}

bool saveSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialiseSettingsDocument(doc, size);
    return bytes && fs::replaceFile(path, bytes.get(), static_cast<std::size_t>(size), access);
}

bool saveDefaultSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialiseSettingsDocument(doc, size);
    return bytes && fs::createFile(path, bytes.get(), static_cast<std::size_t>(size), access);
}

}  // namespace swsetting
