#include "families.h"

#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// ---- background-activity schedules -------------------------------------------

BGASchdSetting scheduleRecord(int variant) {
    BGASchdSetting s{};
    std::strcpy(s.version, variant == 0 ? "1.0" : "2.5");
    s.numMPSchd = 1;
    s.mpSchd.enabled = 1;
    s.mpSchd.recurType = 3;
    s.mpSchd.recur.monthly.recurMask = static_cast<std::uint16_t>(variant == 0 ? 5 : 4000);
    s.mpSchd.duration = variant == 0 ? 60 : -1;
    s.numRCSchd = variant == 0 ? 1 : 4;
    for (int slot = 0; slot < s.numRCSchd; ++slot) {
        BGARCSchd &rc = s.rcSchd[slot];
        rc.schd.recurType = 2;
        rc.schd.startTime = static_cast<std::uint16_t>(100 * variant + slot);
        rc.numLogicalDrive = static_cast<std::uint16_t>(variant == 0 ? 2 : 256);
        for (int d = 0; d < rc.numLogicalDrive; ++d)
            rc.deviceID[d] = static_cast<std::uint16_t>(d + variant);
    }
    return s;
}

std::int32_t writeSchedules(int variant) {
    const BGASchdSetting s = scheduleRecord(variant);
    return writeBGASchdSetting(&s);
}

std::int32_t readSchedules(std::string &record) {
    BGASchdSetting s{};
    const std::int32_t status = readBGASchdSetting(&s);
    record.assign(reinterpret_cast<const char *>(&s), sizeof s);
    return status;
}

int heldSchedules(const std::string &path) {
    if (!parses(path)) return -1;
    BGASchdSetting s{};
    if (readBGASchdSetting(&s) != SWSETTING_OK) return -1;
    for (int variant = 0; variant < 2; ++variant) {
        const BGASchdSetting expected = scheduleRecord(variant);
        const BGARCSchd &last = s.rcSchd[expected.numRCSchd - 1];
        const BGARCSchd &wanted = expected.rcSchd[expected.numRCSchd - 1];
        if (std::strcmp(s.version, expected.version) == 0 && s.numRCSchd == expected.numRCSchd &&
            s.mpSchd.recur.monthly.recurMask == expected.mpSchd.recur.monthly.recurMask &&
            last.numLogicalDrive == wanted.numLogicalDrive &&
            last.deviceID[wanted.numLogicalDrive - 1] ==
                wanted.deviceID[wanted.numLogicalDrive - 1])
            return variant;
    }
    return -1;
}

void prepareSchedules() {
    BGASchdSetting s{};
    readBGASchdSetting(&s);  // writes the default file
}

// ---- user database -------------------------------------------------------------

std::string userdbPath() {
    const char *folder = std::getenv("AGENT_SETTING_PATH");
    return std::string(folder ? folder : ".") + "/userdb.xml";
}

Userdb userdbRecord(int variant) {
    Userdb db{};
    std::strcpy(db.version, "1.0");
    db.maxUser = 16;
    db.numOfUser = static_cast<std::uint8_t>(variant == 0 ? 1 : 16);
    for (int i = 0; i < db.numOfUser; ++i) {
        UserdbUser &user = db.users[i];
        std::snprintf(user.name, sizeof user.name, "%s-%d", variant == 0 ? "first" : "second", i);
        std::strcpy(user.fullName, variantText(variant, sizeof user.fullName).c_str());
        std::strcpy(user.password, variantText(variant, sizeof user.password).c_str());
        std::strcpy(user.email, variantText(variant, sizeof user.email).c_str());
        user.userGroupId = static_cast<std::uint8_t>(variant + 1);
        user.enabled = 1;
        user.eventFilters.severity = static_cast<std::uint8_t>(variant == 0 ? 2 : 7);
    }
    return db;
}

std::int32_t writeUsers(int variant) {
    const Userdb db = userdbRecord(variant);
    return writeUserdb(&db);
}

std::int32_t readUsers(std::string &record) {
    Userdb db{};
    const std::int32_t status = readUserdb(&db, userdbPath().c_str());
    record.assign(reinterpret_cast<const char *>(&db), sizeof db);
    return status;
}

int heldUsers(const std::string &path) {
    if (!parses(path)) return -1;
    Userdb db{};
    if (readUserdb(&db, path.c_str()) != SWSETTING_OK) return -1;
    for (int variant = 0; variant < 2; ++variant) {
        const Userdb expected = userdbRecord(variant);
        const int last = expected.numOfUser - 1;
        if (db.numOfUser == expected.numOfUser &&
            std::strcmp(db.users[last].name, expected.users[last].name) == 0 &&
            std::strcmp(db.users[last].password, expected.users[last].password) == 0)
            return variant;
    }
    return -1;
}

void prepareUsers() {
    Userdb db{};
    std::uint8_t created = 0;
    createUserdb(&db, &created);
}

}  // namespace

const std::vector<Family> &families() {
    static const std::vector<Family> all = {
        {"email", "emailsetting.xml", writeEmail, readEmail, heldEmail, nullptr},
        {"schedules", "bgasetting.xml", writeSchedules, readSchedules, heldSchedules,
         prepareSchedules},
        {"evtlog", "evtlogsetting.xml", writeEvtlog, readEvtlog, heldEvtlog, nullptr},
        {"users", "userdb.xml", writeUsers, readUsers, heldUsers, prepareUsers},
    };
    return all;
}

}  // namespace swsetting::reliability
