#include "families.h"

#include <libxml/parser.h>

#include <cstring>
#include <string>

#include "swsetting.h"

namespace swsetting::reliability {

namespace {

// Whether the file at `path` is a whole, well-formed document.
bool parses(const std::string &path) {
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

// The texts that tell the two records apart; the second is much longer, so
// that the two files differ in size too.
std::string variantText(int variant, std::size_t width) {
    std::string text = variant == 0 ? "first" : "second-record";
    if (variant == 1) text.append(width, 'x');
    return text.substr(0, width - 1);
}

// ---- e-mail settings --------------------------------------------------------

EmailSetting emailRecord(int variant) {
    EmailSetting s{};
    s.SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
    s.SMTPPort = variant == 0 ? 25 : 587;
    std::strcpy(s.SMTPHost, variantText(variant, sizeof s.SMTPHost).c_str());
    std::strcpy(s.username, variantText(variant, sizeof s.username).c_str());
    std::strcpy(s.password, variantText(variant, sizeof s.password).c_str());
    std::strcpy(s.from, variantText(variant, sizeof s.from).c_str());
    std::strcpy(s.subject, variantText(variant, sizeof s.subject).c_str());
    return s;
}

std::int32_t writeEmail(int variant) {
    EmailSetting s = emailRecord(variant);
    return writeEmailSetting(&s);
}

std::int32_t readEmail(std::string &record) {
    EmailSetting s{};
    const std::int32_t status = readEmailSetting(&s);
    record.assign(reinterpret_cast<const char *>(&s), sizeof s);
    return status;
}

int heldEmail(const std::string &path) {
    if (!parses(path)) return -1;
    EmailSetting s{};
    if (readEmailSetting(&s) != SWSETTING_OK) return -1;
    for (int variant = 0; variant < 2; ++variant) {
        const EmailSetting expected = emailRecord(variant);
        if (std::strcmp(s.SMTPHost, expected.SMTPHost) == 0 &&
            std::strcmp(s.password, expected.password) == 0 &&
            std::strcmp(s.subject, expected.subject) == 0 && s.SMTPPort == expected.SMTPPort)
            return variant;
    }
    return -1;
}

}  // namespace

const std::vector<Family> &families() {
    static const std::vector<Family> all = {
        {"email", "emailsetting.xml", writeEmail, readEmail, heldEmail, nullptr},
    };
    return all;
}

}  // namespace swsetting::reliability
