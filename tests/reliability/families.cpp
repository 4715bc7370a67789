#include "families.h"

#include <libxml/parser.h>

#include <cstdio>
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

// ---- event logger settings --------------------------------------------------

EvtlogSetting evtlogRecord(int variant) {
    EvtlogSetting s{};
    s.logLocations = SWSETTING_EVTLOG_SYSTEM_LOGGER;
    s.numSettings = variant == 0 ? 1 : 20;
    auto source = [&](EvtlogSourceSetting &setting, int index) {
        std::snprintf(setting.WWN, sizeof setting.WWN, "%04x-0000-0000-%04x", variant, index);
        std::strcpy(setting.sourceName, "Vantrel Event Logger");
        setting.logLocations = SWSETTING_EVTLOG_FILE;
        std::strcpy(setting.filename, variantText(variant, sizeof setting.filename).c_str());
        setting.maxFileSize = variant == 0 ? 1024 : 2048;
        setting.eventFilterLevel = variant == 0 ? SWSETTING_EVTLOG_INFO : SWSETTING_EVTLOG_FATAL;
        setting.pollingInterval = 30;
    };
    source(s.defaultSetting, 99);
    for (int i = 0; i < s.numSettings; ++i) source(s.settings[i], i);
    s.httpForward.enabled = 1;
    s.httpForward.spec = SWSETTING_FORWARD_USERDEFINED;
    s.httpForward.filterLevel = SWSETTING_EVTLOG_MAJOR;
    s.httpForward.useAuth = 1;
    std::strcpy(s.httpForward.url, variantText(variant, sizeof s.httpForward.url).c_str());
    std::strcpy(s.httpForward.method, variant == 0 ? "POST" : "PUT");
    std::strcpy(s.httpForward.username,
                variantText(variant, sizeof s.httpForward.username).c_str());
    std::strcpy(s.httpForward.password,
                variantText(variant, sizeof s.httpForward.password).c_str());
    return s;
}

std::int32_t writeEvtlog(int variant) {
    const EvtlogSetting s = evtlogRecord(variant);
    return writeEvtlogSetting(&s);
}

std::int32_t readEvtlog(std::string &record) {
    EvtlogSetting s{};
    const std::int32_t status = readEvtlogSetting(&s);
    record.assign(reinterpret_cast<const char *>(&s), sizeof s);
    return status;
}

int heldEvtlog(const std::string &path) {
    if (!parses(path)) return -1;
    EvtlogSetting s{};
    if (readEvtlogSetting(&s) != SWSETTING_OK) return -1;
    for (int variant = 0; variant < 2; ++variant) {
        const EvtlogSetting expected = evtlogRecord(variant);
        const EvtlogSourceSetting &last = s.settings[expected.numSettings - 1];
        if (s.numSettings == expected.numSettings &&
            std::strcmp(last.WWN, expected.settings[expected.numSettings - 1].WWN) == 0 &&
            std::strcmp(last.filename, expected.settings[0].filename) == 0 &&
            std::strcmp(s.httpForward.url, expected.httpForward.url) == 0 &&
            std::strcmp(s.httpForward.password, expected.httpForward.password) == 0)
            return variant;
    }
    return -1;
}

}  // namespace

const std::vector<Family> &families() {
    static const std::vector<Family> all = {
        {"email", "emailsetting.xml", writeEmail, readEmail, heldEmail, nullptr},
        {"evtlog", "evtlogsetting.xml", writeEvtlog, readEvtlog, heldEvtlog, nullptr},
    };
    return all;
}

}  // namespace swsetting::reliability
