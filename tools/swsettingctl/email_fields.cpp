// The e-mail notification settings ("emailsetting.xml").
#include <swsetting/swsetting.h>

#include <cstddef>

#include "family.h"

namespace swsettingctl {

namespace {

using S = EmailSetting;

// The writer keeps the user name and password only for a login.
bool withLogin(const unsigned char *record) {
    // A view's condition gets the start of the record that holds the field, here the whole
    // EmailSetting, and reads the one byte of SMTPAuth.
    return record[offsetof(S, SMTPAuth)] != SWSETTING_SMTP_AUTH_NONE;
}

const Node &emailLayout() {
    // Built at the first call and kept for the life of the process, so the reference returned
    // stays valid. The offsets count from the start of EmailSetting and each size comes from the
    // member itself, so a changed struct carries through, while a new member needs its own line
    // here. SMTPPort is a signed four-byte number held to 0 to 65535.
    static const Node root = group(
        "", 0,
        {
            textField("SMTPHost", offsetof(S, SMTPHost), sizeof S::SMTPHost),
            signedField("SMTPPort", offsetof(S, SMTPPort), 4, 0, 65535),
            codeField(
                "SMTPAuth", offsetof(S, SMTPAuth), 1,
                {{SWSETTING_SMTP_AUTH_NONE, "no login"}, {SWSETTING_SMTP_AUTH_LOGIN, "login"}},
                true),
            codeField("SMTPEncryption", offsetof(S, SMTPEncryption), 1,
                      {{0, "none"}, {1, "SSL/TLS"}, {2, "STARTTLS"}}, false),
            viewOf(textField("username", offsetof(S, username), sizeof S::username), withLogin,
                   "SMTPAuth is 4 (login)"),
            viewOf(passwordField("password", offsetof(S, password), sizeof S::password, true),
                   withLogin, "SMTPAuth is 4 (login)"),
            textField("from", offsetof(S, from), sizeof S::from),
            textField("subject", offsetof(S, subject), sizeof S::subject),
            booleanField("setByUser", offsetof(S, setByUser)),
            // The writer always writes version 3 and the password encrypted.
            readOnly(unsignedField("versionMajor", offsetof(S, versionMajor), 4),
                     "the library always writes 3"),
            unsignedField("versionMinor", offsetof(S, versionMinor), 4),
            readOnly(codeField("PwdEncryptMethod", offsetof(S, PwdEncryptMethod), 1,
                               {{0, "in clear"}, {1, "encrypted"}}, true),
                     "the library always writes the password encrypted, 1"),
        });
    return root;
}

}  // namespace

// The values stand in the order of Family's members: `true` is nullText, so the text "(null)" in
// this file counts as empty. The layout is given as a function, not as a built tree, so this
// object does not depend on the order in which other files' globals are set up.
const Family emailFamily{"email",
                         "e-mail settings",
                         "emailsetting.xml",
                         sizeof(EmailSetting),
                         true,
                         SWSETTING_EMAIL_FILE_MAX_SIZE,
                         emailLayout,
                         onRecord<EmailSetting, readEmailSetting>,
                         onRecord<EmailSetting, writeEmailSetting>};

}  // namespace swsettingctl
