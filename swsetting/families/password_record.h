// The record of a family whose file holds a password encrypted, as its
// field rows see it (the e-mail settings, the forwarding block): what a
// read changes is the record and the call's stored passwords, and what a
// write reads is the record and the password's element text, worked out
// before the document is built because it needs the cipher key.
#pragma once

#include <string>

#include "secret/stored_password.h"

namespace swsetting {

template <typename Record>
struct PasswordRecordRead {
    Record &record;
    StoredPasswords &passwords;
    template <typename Part>
    Part &part() {
        return record;
    }
};

template <typename Record>
struct PasswordRecordWrite {
    const Record &record;
    std::string passwordText;
    template <typename Part>
    const Part &part() const {
        return record;
    }
};

}  // namespace swsetting
