// The user database file "userdb.xml" and the record Userdb.
#pragma once

#include <swsetting/swsetting.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace swsetting {

// The bodies of createUserdb, readUserdb and writeUserdb.
std::int32_t createAndReadUserdb(Userdb &userdb, std::uint8_t &created);
std::int32_t readUserdbFile(Userdb &userdb, const std::string &path);
std::int32_t writeUserdbFile(const Userdb &userdb);

// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kUserdbTextSize = 256;
// Entries of Userdb::users.
constexpr std::size_t kUserdbMaxUsers = sizeof(Userdb::users) / sizeof(Userdb::users[0]);

// Stores one leaf of the overall section or of an account into the record;
// account leaves go to entry `user`. "(null)" is the empty text; a name the
// table does not know changes nothing.
void readUserdbField(std::string_view name, std::string_view text, Userdb &userdb,
                     std::size_t user);

// The text of one leaf of the overall section or of an account (of entry
// `user`), NUL-terminated in `text` and never empty: "(null)" for an empty
// value and for names the table does not know.
void writeUserdbField(std::string_view name, char (&text)[kUserdbTextSize], const Userdb &userdb,
                      std::size_t user);

// Writes the default file when there is none; `created` tells whether this
// call wrote it. Returns SWSETTING_E_CONFIG, writing nothing, when the file
// is missing and no valid initial administrator password is configured.
std::int32_t createUserdbFile(std::uint8_t &created);

}  // namespace swsetting
