// Saving a settings document: libxml2's formatted UTF-8 serialisation, put in
// place of the file in one step.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "document/xml_document.h"
#include "os/file_system.h"

namespace swsetting {

// The document as libxml2's formatted UTF-8 save writes it, one element a
// line and indented two spaces a level whatever the host set for libxml2's
// indentation on this thread (its setting is put back), in one block of
// `size` bytes; empty when it cannot be serialised.
XmlBuffer<xmlChar> serialiseSettingsDocument(xmlDoc *doc, int &size);

// Serialises `doc` exactly as libxml2's formatted save in UTF-8 writes it
// (XML declaration, one element a line, indented by nesting) and replaces
// the file at `path` with it atomically (fs::replaceFile). A new file gets
// `access`. Returns false when the document could not be saved; the
// previous file is then unchanged.
bool saveSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access);

// The same for a family's default document: it is put at `path` only while
// no file is there (fs::createFile), so a default never replaces a file that
// another call saved meanwhile. Returns whether this call put it there.
bool saveDefaultSettingsDocument(xmlDoc *doc, const std::string &path, fs::NewFileAccess access);

}  // namespace swsetting
