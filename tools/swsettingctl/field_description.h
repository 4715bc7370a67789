// A field's type, limits, codes and when it is stored, in words: the
// listing of `fields` and the descriptions of the document's schema.
#pragma once

#include <string>

#include "record_field.h"

namespace swsettingctl {

// "text, at most 63 bytes; stored only while SMTPAuth is 4 (login)".
std::string describeField(const Node &node);

}  // namespace swsettingctl
