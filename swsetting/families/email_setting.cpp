#include "families/email_setting.h"

#include <cstdio>
#include <cstring>

#include "document/field_table.h"
#include "document/settings_file.h"
#include "families/password_record.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// The file holds the SMTP password; its texts are handled up to 255 bytes
// (longer ones are cut).
const SettingsFileKind kFile = settingsFileKind("emailsetting.xml", SettingsFamily::Email,
                                                SWSETTING_EMAIL_FILE_MAX_SIZE, 255, "password");
constexpr const char *kRootName = "emailSetting";

using EmailRead = PasswordRecordRead<EmailSetting>;
using EmailWrite = PasswordRecordWrite<EmailSetting>;

bool noLogin(const EmailSetting &s) {
    return s.SMTPAuth == SWSETTING_SMTP_AUTH_NONE;
}

std::int32_t readVersion(EmailRead &r, FieldValue value) {
    EmailSetting &s = r.record;
    const std::string_view text = value.value_or(std::string_view());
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
void writeVersion(ElementSink &out, const char *name, const EmailWrite &w) {
    out.append(name, contentText("3." + decimalText(w.record.versionMinor)));
}

std::int32_t readSmtpAuth(EmailRead &r, FieldValue value) {
    const std::string_view text = value.value_or(std::string_view());
    if (text == "login" || text == "yes") r.record.SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
    if (text == "plain" || text == "no") r.record.SMTPAuth = SWSETTING_SMTP_AUTH_NONE;
    return SWSETTING_OK;
}
void writeSmtpAuth(ElementSink &out, const char *name, const EmailWrite &w) {
    out.append(name, contentText(noLogin(w.record) ? "no" : "yes"));
}

// The password element, as PwdEncryptMethod stands in the record when the
// element is met: 0 in clear, 1 encrypted, anything else no password.
std::int32_t readPassword(EmailRead &r, FieldValue value) {
    EmailSetting &s = r.record;
    const std::string_view text = value.value_or(std::string_view());
    char password[sizeof s.password] = {};
    if (s.PwdEncryptMethod == 0) {
        copyToField(password, text);
    } else if (s.PwdEncryptMethod == 1 && !text.empty() && text.size() % 32 == 0) {
        const std::optional<DecryptedPassword> clear = r.passwords.decrypt(text);
        if (!clear) return SWSETTING_E_CONFIG;
        copyToField(password, clear->text());
    }
    std::memcpy(s.password, password, sizeof password);
    secureZero(password, sizeof password);
    return SWSETTING_OK;
}
void writePassword(ElementSink &out, const char *name, const EmailWrite &w) {
    out.append(name, contentText(w.passwordText));
}

// "(null)" in place of the user name when there is no login.
void writeUsername(ElementSink &out, const char *name, const EmailWrite &w) {
    if (noLogin(w.record))
        out.append(name, contentText(kNullText));
    else
        writeText<&EmailSetting::username>(out, name, w);
}

void writeFixedMethod(ElementSink &out, const char *name, const EmailWrite &) {
    out.append(name, contentText("1"));
}

// The default file's text of each element.
struct DefaultText {
    const char *defaultText;
};
using EmailField = FieldRow<EmailRead, EmailWrite, DefaultText>;

// The file's elements in the order the writer puts them.
constexpr EmailField kFields[] = {
    {"version", readVersion, writeVersion, {"3.0"}},
    {"PwdEncryptMethod", readNumber<&EmailSetting::PwdEncryptMethod>, writeFixedMethod, {"1"}},
    {"setByUser",
     readFlag<&EmailSetting::setByUser>,
     writeFlag<&EmailSetting::setByUser>,
     {"false"}},
    {"SMTPHost",
     readText<&EmailSetting::SMTPHost>,
     writeText<&EmailSetting::SMTPHost>,
     {"0.0.0.0"}},
    {"SMTPEncryption",
     readNumber<&EmailSetting::SMTPEncryption>,
     writeNumber<&EmailSetting::SMTPEncryption>,
     {"0"}},
    {"SMTPPort", readNumber<&EmailSetting::SMTPPort>, writeNumber<&EmailSetting::SMTPPort>, {"25"}},
    {"SMTPAuth", readSmtpAuth, writeSmtpAuth, {"no"}},
    {"username", readText<&EmailSetting::username>, writeUsername, {"(null)"}},
    {"password", readPassword, writePassword, {"(null)"}},
    {"from", readText<&EmailSetting::from>, writeText<&EmailSetting::from>, {"(null)"}},
    {"subject",
     readText<&EmailSetting::subject>,
     writeText<&EmailSetting::subject>,
     {"Event notification"}},
};

std::int32_t buildDefault(XmlDocument &doc) {
    doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (const EmailField &field : kFields)
        appendContentElement(root, field.name, field.extra.defaultText);
    return SWSETTING_OK;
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

// A file that does not parse (or that is not there after the default was
// written) is moved aside to its name with ".old", never over an existing
// file, and replaced by the default file.
Opened recover(SettingsFile &file) {
    const std::string aside = file.path() + ".old";
    std::printf("[E] XML parse error!!!!!\n");
    std::printf("[E] try to rename %s, %s\n", file.path().c_str(), aside.c_str());
    (void)file.moveAside(".old");
    std::printf("[E] create a new one with default\n");
    std::fflush(stdout);
    file.createIfMissing(buildDefault);
    return file.open();
}

}  // namespace

// Fills `setting` from the file; on any failure it is left as it was.
std::int32_t readEmailSettingFile(EmailSetting &setting) {
    SettingsFile file(kFile);
    if (!file.located()) return SWSETTING_E_PARSE;
    Opened opened = file.openOrCreate(buildDefault);
    // A file that could not be read says nothing of its content: it is not
    // taken for damaged.
    if (opened == Opened::Missing || opened == Opened::Damaged) opened = recover(file);
    if (opened != Opened::Document) return SWSETTING_E_PARSE;

    EmailSetting work = setting;
    StoredPasswords passwords;
    std::int32_t status = SWSETTING_OK;
    for (xmlNode *element : elementChildren(xmlDocGetRootElement(file.document()))) {
        std::optional<std::string> text = file.text(element);
        status = readEmailSettingField(elementName(element), text, work, passwords);
        // The password may stand in clear: no copy of it outlives the call.
        if (text) secureZero(text->data(), text->size());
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
    SettingsFile file(kFile);
    if (!file.located()) return SWSETTING_E_SAVE;
    EmailWrite write{setting, std::string(kNullText)};
    const std::string_view password = fieldText(setting.password);
    if (!noLogin(setting) && !password.empty()) {
        StoredPasswords passwords;
        if (!passwords.encrypt(password, write.passwordText)) return SWSETTING_E_CONFIG;
    }
    XmlDocument doc = newSettingsDocument(kRootName);
    ChildElements out(xmlDocGetRootElement(doc.get()));
    for (const EmailField &field : kFields) field.write(out, field.name, write);
    if (!file.commit(doc.get()).ok()) return SWSETTING_E_SAVE;
    setting.versionMajor = 3;
    return SWSETTING_OK;
}

void createEmailSettingFile() {
    SettingsFile(kFile).createIfMissing(buildDefault);
}

std::int32_t readEmailSettingField(std::string_view name, const std::optional<std::string> &text,
                                   EmailSetting &setting, StoredPasswords &passwords) {
    const EmailField *field = findRow(kFields, name);
    if (field == nullptr) return SWSETTING_OK;
    EmailRead target{setting, passwords};
    return field->read(target, withoutNullText(text));
}

}  // namespace swsetting
