// The e-mail notification settings ("emailsetting.xml").
#include <swsetting/swsetting.h>

#include <cstddef>

#include "family.h"

namespace swsettingctl {

namespace {

const Node &emailLayout() {
    using S = EmailSetting;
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
            textField("username", offsetof(S, username), sizeof S::username),
            passwordField("password", offsetof(S, password), sizeof S::password),
            textField("from", offsetof(S, from), sizeof S::from),
            textField("subject", offsetof(S, subject), sizeof S::subject),
            booleanField("setByUser", offsetof(S, setByUser)),
            unsignedField("versionMajor", offsetof(S, versionMajor), 4),
            unsignedField("versionMinor", offsetof(S, versionMinor), 4),
            codeField("PwdEncryptMethod", offsetof(S, PwdEncryptMethod), 1,
                      {{0, "in clear"}, {1, "encrypted"}}, true),
        });
    return root;
}

}  // namespace

const Family emailFamily{"email",
                         "e-mail settings",
                         "emailsetting.xml",
                         sizeof(EmailSetting),
                         emailLayout,
                         onRecord<EmailSetting, readEmailSetting>,
                         onRecord<EmailSetting, writeEmailSetting>};

}  // namespace swsettingctl
