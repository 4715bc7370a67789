// JSON documents from users, read defensively: nesting, numbers and
// repeated keys that would crash the tool or change a value silently are
// refused with a short message that quotes nothing of the document.
#pragma once

#include <string>

#include "record_field.h"

namespace swsettingctl {

// The document `text` (named `name` in messages); throws RejectedValue for
// text that is not JSON, nests deeper than 32 levels, holds a number out
// of range or repeats a key in an object. Lines beginning with "//" and
// /* */ comments are ignored.
Json parseDocument(const std::string &text, const std::string &name);

// The bytes of a file, or of standard input for "-"; throws RejectedValue.
std::string readInput(const std::string &file);

// Overwrites every "password" text of the document.
void wipePasswords(Json &document);

}  // namespace swsettingctl
