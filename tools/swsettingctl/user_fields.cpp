// The user database ("userdb.xml"): up to 16 accounts with their event
// notification filters.
#include <swsetting/swsetting.h>

#include <cstddef>

#include "family.h"

namespace swsettingctl {

namespace {

using S = Userdb;
using User = UserdbUser;

Node accounts() {
    return counted(
        array(
            "users", offsetof(S, users), 16, sizeof(User),
            {
                textField("name", offsetof(User, name), sizeof User::name),
                textField("fullName", offsetof(User, fullName), sizeof User::fullName),
                passwordField("password", offsetof(User, password), sizeof User::password),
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
        countAt<offsetof(S, numOfUser)>, "numOfUser");
}

const Node &userLayout() {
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
    return createUserdb(reinterpret_cast<S *>(record), &created);
}

}  // namespace

const Family userFamily{"users",
                        "user database",
                        "userdb.xml",
                        sizeof(S),
                        userLayout,
                        readUsers,
                        onRecord<const S, writeUserdb>};

}  // namespace swsettingctl
