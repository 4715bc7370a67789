#include "families/email_setting.h"

#include <cstdio>
#include <cstring>

#include "document/document_save.h"
#include "document/settings_path.h"
#include "document/xml_document.h"
#include "os/file_system.h"
#include "secret/configuration.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr const char *kFileName = "emailsetting.xml";
constexpr const char *kRootName = "emailSetting";
// The file holds the SMTP password: a new one is for its owner alone.
constexpr fs::NewFileAccess kAccess = fs::NewFileAccess::OwnerOnly;
// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kTextLimit = 255;

// What the writer knows besides the record: the password's element text,
// worked out before the document is built because it needs the cipher key.
struct EmailWrite {
    const EmailSetting &setting;
    std::string passwordText;
};

bool noLogin(const EmailSetting &s) {
    return s.SMTPAuth == SWSETTING_SMTP_AUTH_NONE;
}

std::int32_t readVersion(EmailSetting &s, std::string_view text) {
    if (text.find('.') == std::string_view::npos) {
        s.versionMajor = numberFromText<std::uint32_t>(text);
        s.versionMinor = 0;
        return SWSETTING_OK;
    }
    // The minor number starts one character after the major number, or at
    // the second character when the text does not start with a number.
    const LeadingNumber major = parseLeadingNumber(text);
    s.versionMajor = static_cast<std::uint32_t>(major.value);
    s.versionMinor = numberFromText<std::uint32_t>(text.substr(major.end + 1));
    return SWSETTING_OK;
}

std::int32_t readSmtpAuth(EmailSetting &s, std::string_view text) {
    if (text == "login" || text == "yes") s.SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
    if (text == "plain" || text == "no") s.SMTPAuth = SWSETTING_SMTP_AUTH_NONE;
    return SWSETTING_OK;
}

// The password element, as PwdEncryptMethod stands in the record when the
// element is met: 0 in clear, 1 encrypted, anything else no password.
std::int32_t readPassword(EmailSetting &s, std::string_view text, PasswordKeySource &keys) {
    char password[sizeof s.password] = {};
    if (s.PwdEncryptMethod == 0) {
        copyToField(password, text);
    } else if (s.PwdEncryptMethod == 1 && !text.empty() && text.size() % 32 == 0) {
        const MailPasswordKey *key = keys.key();
        if (key == nullptr) return SWSETTING_E_CONFIG;
        const DecryptedPassword clear = decryptMailPassword(text, *key);
        const std::size_t length = clear.validPad ? clear.clearLength : clear.bytes.size();
        const char *bytes = reinterpret_cast<const char *>(clear.bytes.data());
        copyToField(password, std::string_view(bytes, strnlen(bytes, length)));
    }
    std::memcpy(s.password, password, sizeof password);
    secureZero(password, sizeof password);
    return SWSETTING_OK;
}

// The file's elements in the order the writer puts them, with the default
// file's texts, how each is read into the record and written from it.
struct EmailElement {
    const char *name;
    const char *defaultText;
    std::int32_t (*read)(EmailSetting &, std::string_view, PasswordKeySource &);
    ElementText (*write)(const EmailWrite &);
};

constexpr EmailElement kElements[] = {
    {"version", "3.0",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) { return readVersion(s, t); },
     [](const EmailWrite &w) { return contentText("3." + decimalText(w.setting.versionMinor)); }},
    {"PwdEncryptMethod", "1",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         s.PwdEncryptMethod = numberFromText<std::uint8_t>(t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &) { return contentText("1"); }},
    {"setByUser", "false",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         s.setByUser = isTrueText(t) ? 1 : 0;
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return contentText(booleanText(w.setting.setByUser != 0)); }},
    {"SMTPHost", "0.0.0.0",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         copyToField(s.SMTPHost, t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return literalText(fieldText(w.setting.SMTPHost)); }},
    {"SMTPEncryption", "0",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         s.SMTPEncryption = numberFromText<std::uint8_t>(t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return contentText(decimalText(w.setting.SMTPEncryption)); }},
    {"SMTPPort", "25",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         s.SMTPPort = numberFromText<std::int32_t>(t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return contentText(decimalText(w.setting.SMTPPort)); }},
    {"SMTPAuth", "no",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) { return readSmtpAuth(s, t); },
     [](const EmailWrite &w) { return contentText(noLogin(w.setting) ? "no" : "yes"); }},
    {"username", "(null)",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         copyToField(s.username, t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) {
         return noLogin(w.setting) ? contentText(std::string(kNullText))
                                   : literalText(fieldText(w.setting.username));
     }},
    {"password", "(null)", readPassword,
     [](const EmailWrite &w) { return contentText(w.passwordText); }},
    {"from", "(null)",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         copyToField(s.from, t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return literalText(fieldText(w.setting.from)); }},
    {"subject", "Event notification",
     [](EmailSetting &s, std::string_view t, PasswordKeySource &) {
         copyToField(s.subject, t);
         return SWSETTING_OK;
     },
     [](const EmailWrite &w) { return literalText(fieldText(w.setting.subject)); }},
};

std::optional<std::string> emailSettingPath() {
    return buildSettingPath(SettingsFamily::Email, kFileName);
}

// Settings of versions before 3 come up to version 3.0.
void upgradeEmailSetting(EmailSetting &s) {
    if (s.versionMajor < 2) s.SMTPEncryption = 0;
    if (s.versionMajor < 3) {
        s.versionMajor = 3;
        s.versionMinor = 0;
        s.PwdEncryptMethod = 1;
    }
}

// A file that does not parse is moved aside to its name with ".old" (never
// over an existing file) and replaced by the default file.
XmlDocument recoverEmailSettingFile(const std::string &path) {
    const std::string aside = path + ".old";
    std::printf("[E] XML parse error!!!!!\n");
    std::printf("[E] try to rename %s, %s\n", path.c_str(), aside.c_str());
    if (aside.size() < kSettingsPathSize) (void)fs::renameNoReplace(path, aside);
    std::printf("[E] create a new one with default\n");
    std::fflush(stdout);
    createEmailSettingFile();
    return readXmlDocument(path);
}

}  // namespace

// Fills `setting` from the file; on any failure it is left as it was.
std::int32_t readEmailSettingFile(EmailSetting &setting) {
    const std::optional<std::string> path = emailSettingPath();
    if (!path) return SWSETTING_E_PARSE;
    createEmailSettingFile();
    bool unreadable = false;
    XmlDocument doc = readXmlDocument(*path, 0, &unreadable);
    // A file that could not be read says nothing of its content: it is not
    // taken for damaged.
    if (!doc && !unreadable) doc = recoverEmailSettingFile(*path);
    if (!doc) return SWSETTING_E_PARSE;

    EmailSetting work = setting;
    PasswordKeySource keys;
    std::int32_t status = SWSETTING_OK;
    for (xmlNode *element : elementChildren(xmlDocGetRootElement(doc.get()))) {
        std::optional<std::string> text = elementText(element, kTextLimit);
        status = readEmailSettingField(elementName(element), text, work, keys);
        // The password may stand in clear: no copy of it outlives the call.
        if (text) secureZero(text->data(), text->size());
        if (elementName(element) == "password") wipeElementText(element);
        if (status != SWSETTING_OK) break;
    }
    if (status == SWSETTING_OK) {
        upgradeEmailSetting(work);
        setting = work;
    }
    secureZero(&work, sizeof work);
    return status;
}

std::int32_t writeEmailSettingFile(EmailSetting &setting) {
    const std::optional<std::string> path = emailSettingPath();
    if (!path) return SWSETTING_E_SAVE;

    EmailWrite write{setting, std::string(kNullText)};
    const std::string_view password = fieldText(setting.password);
    if (!noLogin(setting) && !password.empty()) {
        const std::optional<MailPasswordKey> key = configuredMailPasswordKey();
        if (!key) return SWSETTING_E_CONFIG;
        char hex[kMailCipherOutputSize];
        const int digits = encryptMailPassword(password, hex, *key);
        write.passwordText.assign(hex, static_cast<std::size_t>(digits));
    }

    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (const EmailElement &element : kElements)
        appendElement(root, element.name, element.write(write));
    if (!saveSettingsDocument(doc.get(), *path, kAccess)) return SWSETTING_E_SAVE;
    setting.versionMajor = 3;
    return SWSETTING_OK;
}

void createEmailSettingFile() {
    const std::optional<std::string> path = emailSettingPath();
    // Only a missing file gets the defaults: one that exists but cannot be
    // opened now (no read access, held, being replaced) is left alone.
    if (!path || !fs::fileIsMissing(*path)) return;
    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (const EmailElement &element : kElements)
        appendContentElement(root, element.name, element.defaultText);
    // Never over a file that a writer saved meanwhile; a failed save shows in
    // the parse that follows.
    saveDefaultSettingsDocument(doc.get(), *path, kAccess);
}

std::int32_t readEmailSettingField(std::string_view name, const std::optional<std::string> &text,
                                   EmailSetting &setting, PasswordKeySource &keys) {
    for (const EmailElement &element : kElements)
        if (name == element.name) return element.read(setting, withoutNullText(text), keys);
    return SWSETTING_OK;
}

}  // namespace swsetting
