// Documents loaded from a file of bounded size held without sharing, parsed
// from memory, and saved as a whole file: the user database's file access.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>

#include "document/xml_document.h"
#include "os/file_system.h"

namespace swsetting {

// Files larger than this are never read.
constexpr std::uint64_t kMaxLoadedDocumentSize = 1048576;

// Reads the whole file that `file` holds (at most kMaxLoadedDocumentSize
// bytes, in one read into one buffer of the file's size) and parses it in
// recovering mode, dropping blank text between elements, as UTF-8 whatever
// it declares. Empty when the file is too large, cannot be read, is empty or
// holds nothing the parser can build on. The hold stays.
XmlDocument loadXmlDocument(fs::ExclusiveFile &file);

// The same for the file at `path`, held only while it is read.
XmlDocument loadXmlDocument(const std::string &path);

// Serialises `doc` as every settings file is saved (serialiseSettingsDocument)
// and puts the bytes in place of the file that `held` holds
// (fs::replaceHeldFile). The hold ends. Returns false when the file could
// not be saved; it is then as it was.
bool saveXmlDocument(fs::ExclusiveFile &held, xmlDoc *doc, fs::NewFileAccess access);

}  // namespace swsetting
