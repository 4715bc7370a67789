// The user database ("userdb.xml"): up to 16 accounts with their event
// notification filters. Accounts are known by their names.
#include <swsetting/swsetting.h>

#include <cstddef>
#include <cstring>

#include "family.h"

namespace swsettingctl {

namespace {

using S = Userdb;
using User = UserdbUser;

// A name is what an account is known by: never empty, never twice.
std::string nameRefusal(std::string_view, const unsigned char *user, const unsigned char *record) {
    const auto &account = *reinterpret_cast<const User *>(user);
    const auto &db = *reinterpret_cast<const S *>(record);
    if (account.name[0] == 0) return "an account needs a name";
    // An account is told from the others by its address, so `user` has to point into `record`
    // itself; a copy of an entry would meet its own name and be refused. Entries past numOfUser
    // are not looked at, so a name left there blocks nothing.
    for (int i = 0; i < db.numOfUser && i < 16; ++i)
        if (&db.users[i] != &account &&
            std::strncmp(db.users[i].name, account.name, sizeof account.name) == 0)
            return "another account is named '" + std::string(account.name) + "'";
    return "";
}

// A new account: disabled until it has a password, no notification.
void freshUser(unsigned char *entry) {
    auto &user = *reinterpret_cast<User *>(entry);
    user.enabled = 0;
    // 255 is the code for "none"; 0 is not among the codes of this field.
    user.eventFilters.severity = 255;
}

// Describes one entry, repeated up to 16 times at steps of sizeof(User). Offsets count from the
// structure next around a field: those in eventFilters from UserdbEventFilters, those beside it
// from User. numOfUser holds the count, and freshUser prepares a new entry.
Node accounts() {
    Node users = counted(
        array(
            "users", offsetof(S, users), 16, sizeof(User),
            {
                withRefusal(textField("name", offsetof(User, name), sizeof User::name),
                            nameRefusal),
                textField("fullName", offsetof(User, fullName), sizeof User::fullName),
                passwordField("password", offsetof(User, password), sizeof User::password, false),
                textField("email", offsetof(User, email), sizeof User::email),
                unsignedField("userGroupId", offsetof(User, userGroupId), 1),
                booleanField("enabled", offsetof(User, enabled)),
                group("eventFilters", offsetof(User, eventFilters),
                      {
                          booleanField("enableNotify", offsetof(UserdbEventFilters, enableNotify)),
                          codeField("severity", offsetof(UserdbEventFilters, severity), 1,
                                    {{2, "info"},
                                     {3, "warning"},
                                     {4, "minor"},
                                     {5, "major"},
                                     {6, "critical"},
                                     {7, "fatal"},
                                     {255, "none"}},
                                    true),
                      }),
            }),
        countAt<offsetof(S, numOfUser)>, "numOfUser", freshUser);
    // The name can serve as the key because nameRefusal turns away empty and repeated ones.
    users.matchKey = "name";
    return users;
}

const Node &userLayout() {
    // Built at the first call; later calls return a reference to the same tree.
    static const Node root =
        group("", 0,
              {
                  textField("version", offsetof(S, version), sizeof S::version),
                  unsignedField("maxUser", offsetof(S, maxUser), 1),
                  unsignedField("numOfUser", offsetof(S, numOfUser), 1, 16),
                  accounts(),
              });
    return root;
}

// The database is created with its default administrator when missing.
int32_t readUsers(unsigned char *record) {
    uint8_t created = 0;
    // The call wants a place for `created`, but only its return code goes on to the caller.
    return createUserdb(reinterpret_cast<S *>(record), &created);
}

}  // namespace

// Joins the layout, the reader and the writer of one record type. All three work on the bytes of
// an S, so a change to that structure has to be followed in userLayout.
const Family userFamily{"users",
                        "user database",
                        "userdb.xml",
                        sizeof(S),
                        true,
                        SWSETTING_USERDB_FILE_MAX_SIZE,
                        userLayout,
                        readUsers,
                        onRecord<const S, writeUserdb>};

}  // namespace swsettingctl
