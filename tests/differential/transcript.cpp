// A fixed run of calls on every family, written down byte for byte: each
// call's status, the record it left, and every file the settings folder
// then holds. The same run on Linux and as the Windows DLL must give the
// same transcript (scripts/test compares them).
//
//   swsetting_transcript FOLDER OUTPUT
//
// FOLDER must be a new, empty folder; it becomes the settings folder.
#include <swsetting/swsetting.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include "registry.h"
#endif

namespace {

namespace stdfs = std::filesystem;

stdfs::path folder;
std::ofstream out;

void setVariable(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void hexLines(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; i += 64) {
        char line[160];
        std::size_t n = 0;
        for (std::size_t j = i; j < size && j < i + 64; ++j)
            n += static_cast<std::size_t>(
                std::snprintf(line + n, sizeof line - n, "%02x", bytes[j]));
        out << "  " << std::string(line, n) << '\n';
    }
}

std::string readBytes(const stdfs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const char *name, const std::string &bytes) {
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// Every file of the settings folder, by name, with its bytes.
void files() {
    std::vector<std::string> names;
    for (const auto &entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string bytes = readBytes(folder / name);
        out << "file " << name << ' ' << bytes.size() << '\n';
        hexLines(bytes.data(), bytes.size());
    }
}

template <typename Record>
void step(const char *name, std::int32_t status, const Record &record) {
    out << "== " << name << "\nstatus " << status << "\nrecord " << sizeof record << '\n';
    hexLines(&record, sizeof record);
    files();
}

void clearFolder() {
    for (const auto &entry : stdfs::directory_iterator(folder)) stdfs::remove_all(entry.path());
}

template <std::size_t N>
void put(char (&field)[N], const char *text) {
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// ---- e-mail -------------------------------------------------------------------

void email() {
    clearFolder();
    EmailSetting s{};
    step("readEmailSetting on an empty folder", readEmailSetting(&s), s);

    s = EmailSetting{};
    put(s.SMTPHost, "smtp.example.com & <relay>");
    s.SMTPPort = -25;
    s.SMTPAuth = 0;
    s.setByUser = 7;
    s.SMTPEncryption = 200;
    put(s.username, "user\xe9name");
    put(s.password, "p4ss word 0123456789abcdefghi");
    put(s.from, "\"Alerts\" <alerts@example.com>");
    put(s.subject, "Event \x01notification\x7f \xc3\xa9t\xc3\xa9");
    s.versionMinor = 9;
    step("writeEmailSetting", writeEmailSetting(&s), s);
    EmailSetting back{};
    step("readEmailSetting after the write", readEmailSetting(&back), back);

    const char *older[] = {
        "<emailSetting><version>2.5</version><SMTPEncryption>2</SMTPEncryption>"
        "<SMTPAuth>login</SMTPAuth><PwdEncryptMethod>0</PwdEncryptMethod>"
        "<password>clear</password></emailSetting>",
        "<emailSetting><version>1.0</version><SMTPEncryption>2</SMTPEncryption>"
        "<SMTPAuth>plain</SMTPAuth><SMTPPort>  300x</SMTPPort></emailSetting>",
        "<emailSetting><version>2</version><password>0123</password>"
        "<PwdEncryptMethod>-1</PwdEncryptMethod><setByUser>TRUE</setByUser></emailSetting>",
        "<x><version>3.7</version><subject>&amp;&lt;&#233;</subject><from>(null)</from></x>",
    };
    for (const char *file : older) {
        writeBytes("emailsetting.xml", file);
        EmailSetting read{};
        step("readEmailSetting of an older file", readEmailSetting(&read), read);
    }

    writeBytes("emailsetting.xml", "<emailSetting><version>3.0</vers");
    EmailSetting recovered{};
    step("readEmailSetting of a damaged file", readEmailSetting(&recovered), recovered);
    writeBytes("emailsetting.xml", "not xml");
    step("readEmailSetting of a damaged file beside an aside file", readEmailSetting(&recovered),
         recovered);
}

// ---- schedules ------------------------------------------------------------------

void schedules() {
    clearFolder();
    BGASchdSetting s{};
    step("readBGASchdSetting on an empty folder", readBGASchdSetting(&s), s);

    s.numMPSchd = 1;
    s.numRCSchd = 6;
    s.numBRCSchd = 1;
    s.numSCSchd = 0;
    s.numPSOnSchd = 1;
    s.numPSOffSchd = 2;
    s.numNTPSchd = 1;
    s.maxNumRCSchd = 250;
    put(s.version, "2.1");
    BGASchd *slots[] = {&s.mpSchd, &s.brcSchd, &s.psOnSchd, &s.psOffSchd, &s.ntpSchd};
    std::uint8_t type = 0;
    for (BGASchd *slot : slots) {
        slot->enabled = 1;
        slot->recurType = type++;
        slot->startTime = 1234;
        slot->duration = -5;
        slot->recur.weekly.recurInterval = 3;
        slot->recur.weekly.recurMask = 0x55;
        slot->recurDayPattern = type % 2;
        slot->recurDayOfMonth = 31;
        slot->recurDayOfWeek = 6;
        slot->recurEndType = type;
        slot->recurCount = 9;
        slot->startDateDay = 1;
        slot->startDateMonth = 12;
        slot->startDateYear = 2026;
        slot->endDateDay = 28;
        slot->endDateMonth = 2;
        slot->endDateYear = 2030;
    }
    for (int i = 0; i < 4; ++i) {
        BGARCSchd &rc = s.rcSchd[i];
        rc.schd.enabled = static_cast<std::uint8_t>(i % 2);
        rc.schd.recurType = 3;
        rc.schd.recur.monthly.recurMask = static_cast<std::uint16_t>(0x8001 + i);
        rc.schd.recurDayPattern = 1;
        rc.schd.recurOrdinal = 2;
        rc.autoFix = 1;
        rc.pause = static_cast<std::uint8_t>(i);
        rc.numLogicalDrive = static_cast<std::uint16_t>(i == 3 ? 300 : i * 7);
        for (int d = 0; d < 256; ++d) rc.deviceID[d] = static_cast<std::uint16_t>(d * 257 + i);
    }
    step("writeBGASchdSetting", writeBGASchdSetting(&s), s);
    BGASchdSetting back{};
    step("readBGASchdSetting after the write", readBGASchdSetting(&back), back);

    writeBytes("bgasetting.xml",
               "<BGASchdSetting><overall><version>0.9</version><numMPSchd>1</numMPSchd>"
               "<numRCSchd>(null)</numRCSchd></overall><SchdList><MPSchdList><MPSchd>"
               "<enabled>true</enabled><recurType>weekly</recurType><recurMask>300</recurMask>"
               "</MPSchd></MPSchdList><RCSchdList><RCSchd><deviceID>1,,2x3,65537</deviceID>"
               "</RCSchd></RCSchdList></SchdList></BGASchdSetting>");
    BGASchdSetting upgraded{};
    step("readBGASchdSetting of an older layout", readBGASchdSetting(&upgraded), upgraded);
    writeBytes("bgasetting.xml", "<BGASchdSetting><overall>");
    step("writeBGASchdSetting over a damaged file", writeBGASchdSetting(&s), s);
}

// ---- event logger ---------------------------------------------------------------

void eventLogger() {
    clearFolder();
    EvtlogSetting s{};
    step("readEvtlogSetting on an empty folder", readEvtlogSetting(&s), s);

    s = EvtlogSetting{};
    s.logLocations = SWSETTING_EVTLOG_FILE;
    s.numSettings = 20;
    for (int i = 0; i < 21; ++i) {
        EvtlogSourceSetting &source = i == 20 ? s.defaultSetting : s.settings[i];
        std::snprintf(source.WWN, sizeof source.WWN, "%04x-00ab-CDef-%04d", i, i * 3);
        put(source.sourceName, "source & name");
        source.logLocations = static_cast<std::uint32_t>(i % 4);
        std::snprintf(source.filename, sizeof source.filename, "/var/log/event-%d.log", i);
        source.maxFileSize = static_cast<std::uint64_t>(i) * 1048575u;
        source.syncInterval = -i;
        source.eventFilterLevel = static_cast<std::uint8_t>(i % 9);
        source.pollingInterval = static_cast<std::uint8_t>(i * 13);
        source.syncTime = static_cast<std::uint8_t>(i);
    }
    s.httpForward.enabled = 1;
    s.httpForward.spec = SWSETTING_FORWARD_USERDEFINED;
    s.httpForward.filterLevel = 5;
    s.httpForward.ssl = 1;
    put(s.httpForward.url, "https://user:secret@receiver.example/path?a=1&b=<2>");
    put(s.httpForward.method, "POST");
    s.httpForward.useAuth = 2;
    put(s.httpForward.username, "forwarder");
    put(s.httpForward.password, "f0rward secret");
    put(s.version, "7.7");
    step("writeEvtlogSetting", writeEvtlogSetting(&s), s);
    EvtlogSetting back{};
    step("readEvtlogSetting after the write", readEvtlogSetting(&back), back);

    s.httpForward.spec = SWSETTING_FORWARD_WAVE;
    put(s.httpForward.ip, "10.0.0.1");
    s.httpForward.port = 8443;
    step("writeEvtlogSetting to a predefined receiver", writeEvtlogSetting(&s), s);
    EvtlogSetting predefined{};
    step("readEvtlogSetting of a predefined receiver", readEvtlogSetting(&predefined), predefined);

    writeBytes(
        "evtlogsetting.xml",
        "<eventLoggerSetting><versions>2.0</versions><logLocationsX><logs>file</logs>"
        "</logLocationsX><settings WWN=''><maxFileSizes>12k</maxFileSizes>"
        "<pollingIntervalX>3</pollingIntervalX><eventFilterLevelAny>major</eventFilterLevelAny>"
        "</settings><setting WWN='0123-4567-89ab-cdef'><maxFileSize>2G</maxFileSize></setting>"
        "<setting WWN='bad'/><HTTPFORWARD><ENABLED>TRUE</ENABLED><Spec>NX</Spec>"
        "<Port>70000</Port><PASSWORD>00112233445566778899aabbccddeeff</PASSWORD>"
        "</HTTPFORWARD></eventLoggerSetting>");
    EvtlogSetting odd{};
    step("readEvtlogSetting of prefixed names", readEvtlogSetting(&odd), odd);
    writeBytes("evtlogsetting.xml",
               "<eventLoggerSetting><httpForward><spec>none</spec></httpForward>"
               "</eventLoggerSetting>");
    EvtlogSetting badSpec{};
    step("readEvtlogSetting of an unknown spec", readEvtlogSetting(&badSpec), badSpec);
}

// ---- user database --------------------------------------------------------------

void userDatabase() {
    clearFolder();
    Userdb db{};
    std::uint8_t created = 9;
    step("createUserdb on an empty folder", createUserdb(&db, &created), db);
    out << "created " << int(created) << '\n';

    db.numOfUser = 17;
    db.maxUser = 3;
    put(db.version, "1.5");
    for (int i = 0; i < 16; ++i) {
        UserdbUser &user = db.users[i];
        std::snprintf(user.name, sizeof user.name, "user-%02d", i);
        put(user.fullName, i % 2 ? "Full & <Name>" : "");
        std::snprintf(user.password, sizeof user.password, "pw-%d-\xff", i);
        put(user.email, i % 3 ? "user@example.com" : "");
        user.userGroupId = static_cast<std::uint8_t>(i * 20);
        user.enabled = static_cast<std::uint8_t>(i % 3);
        user.eventFilters.enableNotify = static_cast<std::uint8_t>(i % 3);
        user.eventFilters.severity = static_cast<std::uint8_t>(i * 17);
    }
    step("writeUserdb", writeUserdb(&db), db);
    Userdb back{};
    const std::string path = (folder / "userdb.xml").string();
    step("readUserdb after the write", readUserdb(&back, path.c_str()), back);
    created = 9;
    step("createUserdb over an existing file", createUserdb(&back, &created), back);
    out << "created " << int(created) << '\n';

    writeBytes("userdb.xml",
               "<userDatabase><overall><version>2</version><maxUser>300</maxUser></overall>"
               "<repository><user><account><name>cut\t  <enabled>TRUE</enabled>");
    Userdb recovered{};
    step("readUserdb of a cut file", readUserdb(&recovered, path.c_str()), recovered);
    writeBytes("userdb.xml", "<other/>");
    step("readUserdb of another root", readUserdb(&recovered, path.c_str()), recovered);
    step("writeUserdb into another root", writeUserdb(&db), db);
}

// ---- daemon registry ------------------------------------------------------------

HKEY createKey(HKEY parent, const char *name) {
    HKEY key = nullptr;
    RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                    nullptr);
    return key;
}

void setText(HKEY key, const char *name, const char *text, DWORD type = REG_SZ) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
}

void setNumber(HKEY key, const char *name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

void daemonRegistry() {
    const char *swmgtPath = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";
    HKEY vendor = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel Technology Inc.");
    RegDeleteTreeA(vendor, "Swmgt");
    RegCloseKey(vendor);
    SwmgtSetting s{};
    step("readSwmgt without the key", readSwmgt(nullptr, &s), s);

    HKEY swmgt = createKey(HKEY_LOCAL_MACHINE, swmgtPath);
    setNumber(swmgt, "pollinginterval", 300);
    setNumber(swmgt, "HeartBeatInterval", 7);
    setNumber(swmgt, "SockPort", 0x12345678);
    setText(swmgt, "Version", "1.2.3");
    struct Daemon {
        const char *subkey, *name;
        DWORD order;
        DWORD enabled;
    };
    const Daemon daemons[] = {{"b", "second", 5, 1},
                              {"a", "first", 1, 1},
                              {"c", "third", 5, 1},
                              {"d", "off", 0, 0},
                              {"e", nullptr, 2, 1}};
    for (const Daemon &d : daemons) {
        HKEY key = createKey(swmgt, d.subkey);
        if (d.name) setText(key, "Name", d.name);
        setNumber(key, "DisplayOrder", d.order + 256);
        setNumber(key, "Enabled", d.enabled);
        setNumber(key, "StartupType", d.order);
        setNumber(key, "Internal", d.order % 2);
        setText(key, "ServiceName", "service-name-of-22-chr");
        setText(key, "DaemonParam", "--flag");
        setText(key, "DaemonPath", "C:\\daemons", REG_EXPAND_SZ);
        RegCloseKey(key);
    }
    RegCloseKey(swmgt);
    SwmgtSetting listed{};
    step("readSwmgt", readSwmgt(nullptr, &listed), listed);
    step("writeSwmgtDaemonStarttype", writeSwmgtDaemonStarttype(nullptr, "c", 0x102), listed);
    step("writeSwmgtDaemonStarttype of no subkey", writeSwmgtDaemonStarttype(nullptr, "z", 2),
         listed);
    SwmgtSetting again{};
    step("readSwmgt after the write", readSwmgt(nullptr, &again), again);
    vendor = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel Technology Inc.");
    RegDeleteTreeA(vendor, "Swmgt");
    RegCloseKey(vendor);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: swsetting_transcript FOLDER OUTPUT\n");
        return 2;
    }
    folder = stdfs::absolute(argv[1]);
    stdfs::create_directories(folder);
    if (!stdfs::is_empty(folder)) {
        std::fprintf(stderr, "swsetting_transcript: %s is not empty\n", argv[1]);
        return 2;
    }
    const stdfs::path scratch = folder.parent_path() / (folder.filename().string() + ".scratch");
    stdfs::create_directories(scratch);
    setVariable("AGENT_SETTING_PATH", folder.string());
    setVariable("SWSETTING_CONFIG", (scratch / "none.conf").string());
    setVariable("SWSETTING_REGISTRY", (scratch / "registry.db").string());
    setVariable("SWSETTING_MAIL_PASSWORD_KEY", "transcript-key");
    setVariable("SWSETTING_ADMIN_PASSWORD", "transcript admin");
    out.open(argv[2], std::ios::binary | std::ios::trunc);
    email();
    schedules();
    eventLogger();
    userDatabase();
    daemonRegistry();
    clearFolder();
    out.close();
    std::error_code ignored;
    stdfs::remove_all(scratch, ignored);
    return out ? 0 : 1;
}
