// Whether the passwords a read gave are the ones stored. The library gives
// back what decryption under the configured key yields, also under another
// key (bytes of no meaning, or the stored hexadecimal text itself); written
// back, such a password would replace the real one for good. The tool
// tells by looking at the stored text (libxml2) and encrypting what the
// read gave with the library in a scratch folder: under the right key that
// gives the stored text again.
#pragma once

#include <string>
#include <vector>

#include "family.h"

namespace swsettingctl {

// Paths of the record's passwords that are set but do not decrypt with the
// configured key.
std::vector<std::string> undecryptablePasswords(const Family &family, const RecordBuffer &record);

extern const char *const kUndecryptable;  // "the stored password does not decrypt ..."

}  // namespace swsettingctl
