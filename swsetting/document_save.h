// Saving a settings document: libxml2's formatted UTF-8 serialisation, put in
// place of the file in one step.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace swsetting {

// Serialises `doc` exactly as libxml2's formatted save in UTF-8 writes it
// (XML declaration, one element a line, indented by nesting) and replaces
// the file at `path` with it atomically. Returns false when the document
// could not be saved; the previous file is then unchanged.
bool saveSettingsDocument(xmlDoc *doc, const std::string &path);

}  // namespace swsetting
