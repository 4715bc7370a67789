#include "families/evtlog_setting.h"

#include <algorithm>
#include <cstring>

#include "document/field_table.h"
#include "document/settings_file.h"
#include "families/evtlog_forward.h"
#include "families/evtlog_level.h"
#include "secret/secure_memory.h"
#include "secret/stored_password.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// The file holds the forwarding password; its texts are handled up to 1023
// bytes (longer ones are cut).
const SettingsFileKind kFile = settingsFileKind("evtlogsetting.xml", SettingsFamily::EventLogger,
                                                SWSETTING_EVTLOG_FILE_MAX_SIZE, 1023, "password");
constexpr const char *kRootName = "eventLoggerSetting";

constexpr std::size_t kMaxSettings = 20;
constexpr std::size_t kWwnLength = 19;
constexpr const char *kWwnAttribute = "WWN";
constexpr const char *kSourceName = "Vantrel Event Logger";
constexpr std::uint64_t kDefaultMaxFileSize = std::uint64_t{10} << 20;
constexpr std::uint64_t kLargestMaxFileSize = std::uint64_t{100} << 20;
constexpr std::uint8_t kLeastPollingInterval = 17;

constexpr std::string_view kSystemLogger = "system logger";
constexpr std::string_view kFileLog = "file";

// The log-location bit a text stands for, 0 for none.
std::uint32_t logLocationBit(std::string_view text) {
    if (text.starts_with(kSystemLogger)) return SWSETTING_EVTLOG_SYSTEM_LOGGER;
    if (text.starts_with(kFileLog)) return SWSETTING_EVTLOG_FILE;
    return 0;
}

void appendLog(xmlNode *parent, std::string_view location) {
    appendContentElement(parent, "log", location);
}

// The entries of `settings` in use; a count above 20 stands for all 20.
std::size_t settingsInUse(const EvtlogSetting &s) {
    return std::min<std::size_t>(s.numSettings, kMaxSettings);
}

std::string_view textOf(FieldValue value) {
    return value.value_or(std::string_view());
}

bool logsToAFile(const EvtlogSourceSetting &s) {
    return (s.logLocations & SWSETTING_EVTLOG_FILE) != 0;
}

// Bits are only ever added.
std::int32_t readLog(EvtlogSourceSetting &s, FieldValue text) {
    s.logLocations |= logLocationBit(textOf(text));
    return 0;
}
void writeLogs(ElementSink &out, const char *name, const EvtlogSourceSetting &s) {
    if (s.logLocations & SWSETTING_EVTLOG_SYSTEM_LOGGER)
        out.append(name, contentText(kSystemLogger));
    if (s.logLocations & SWSETTING_EVTLOG_FILE) out.append(name, contentText(kFileLog));
}

// The file's name and size matter only to a source that logs to a file.
void writeFilename(ElementSink &out, const char *name, const EvtlogSourceSetting &s) {
    if (logsToAFile(s) && !fieldText(s.filename).empty())
        writeText<&EvtlogSourceSetting::filename>(out, name, s);
}

std::int32_t readMaxFileSize(EvtlogSourceSetting &s, FieldValue text) {
    s.maxFileSize = sizeFromText(textOf(text)).value_or(s.maxFileSize);
    return 0;
}
void writeMaxFileSize(ElementSink &out, const char *name, const EvtlogSourceSetting &s) {
    if (logsToAFile(s) && s.maxFileSize != 0)
        writeNumber<&EvtlogSourceSetting::maxFileSize>(out, name, s);
}

// The first level whose name the text begins with.
std::int32_t readFilterLevel(EvtlogSourceSetting &s, FieldValue text) {
    for (std::uint8_t i = 0; i < std::size(kEvtlogLevels); ++i)
        if (textOf(text).starts_with(kEvtlogLevels[i])) {
            s.eventFilterLevel = static_cast<std::uint8_t>(i + 1);
            break;
        }
    return 0;
}
void writeFilterLevel(ElementSink &out, const char *name, const EvtlogSourceSetting &s) {
    out.append(name, contentText(evtlogLevelText(s.eventFilterLevel)));
}

std::int32_t readPollingInterval(EvtlogSourceSetting &s, FieldValue text) {
    s.pollingInterval = std::max(numberFromText<std::uint8_t>(textOf(text)), kLeastPollingInterval);
    return 0;
}

// The children of a "setting" element in the order the writer puts them.
// Names are matched by their beginning; no keyword begins another, so a
// name matches at most one.
using SourceField = FieldRow<EvtlogSourceSetting, EvtlogSourceSetting>;
constexpr SourceField kSourceFields[] = {
    // The source name is the logger's own: it is written, never read.
    {"sourceName", nullptr, writeText<&EvtlogSourceSetting::sourceName>},
    {"log", readLog, writeLogs},
    {"filename", readText<&EvtlogSourceSetting::filename>, writeFilename},
    {"maxFileSize", readMaxFileSize, writeMaxFileSize},
    {"eventFilterLevel", readFilterLevel, writeFilterLevel},
    {"pollingInterval", readPollingInterval, writeNumber<&EvtlogSourceSetting::pollingInterval>},
    // Carried from the file into the record only.
    {"syncInterval", readNumber<&EvtlogSourceSetting::syncInterval>, nullptr},
    {"syncTime", readNumber<&EvtlogSourceSetting::syncTime>, nullptr},
};

// The children of the default file's "setting" element, in its order.
constexpr std::pair<const char *, const char *> kDefaultSource[] = {
    {"sourceName", kSourceName},  {"pollingInterval", "17"}, {"log", "system logger"},
    {"eventFilterLevel", "info"}, {"syncInterval", "24"},    {"syncTime", "3"},
};

// What a "setting" element starts its target with.
void startSource(EvtlogSourceSetting &s) {
    copyToField(s.sourceName, kSourceName);
    s.logLocations = 0;
    copyToField(s.filename, "event.log");
    s.maxFileSize = kDefaultMaxFileSize;
    s.eventFilterLevel = SWSETTING_EVTLOG_OTHER;
    s.pollingInterval = kLeastPollingInterval;
    s.syncTime = 3;
    s.syncInterval = 24;
}

// Four groups of four hexadecimal digits joined by "-".
bool isWwn(std::string_view text) {
    if (text.size() != kWwnLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i % 5 == 4 ? text[i] != '-' : !isHexDigit(text[i])) return false;
    return true;
}

// The source setting a "setting" element fills: the default one for an
// empty WWN, else the next free entry for a WWN of the right form. None for
// an element without a WWN, with a WWN of another form, or when every entry
// is taken.
EvtlogSourceSetting *targetOf(const xmlNode *element, EvtlogSetting &s) {
    const std::optional<std::string> wwn = attributeText(element, kWwnAttribute, kWwnLength);
    if (!wwn) return nullptr;
    if (wwn->empty()) return &s.defaultSetting;
    if (s.numSettings >= kMaxSettings || !isWwn(*wwn)) return nullptr;
    EvtlogSourceSetting &entry = s.settings[s.numSettings++];
    copyToField(entry.WWN, *wwn);
    return &entry;
}

void appendSetting(xmlNode *root, std::string_view wwn, const EvtlogSourceSetting &source) {
    xmlNode *setting = appendContentElement(root, "setting", {});
    setTextAttribute(setting, kWwnAttribute, wwn);
    writeEvtlogSource(setting, source);
}

// Out-of-range values of a source setting back to their defaults.
void bringIntoRange(EvtlogSourceSetting &s) {
    if (s.logLocations == 0) s.logLocations = SWSETTING_EVTLOG_SYSTEM_LOGGER;
    if (s.maxFileSize == 0 || s.maxFileSize > kLargestMaxFileSize)
        s.maxFileSize = kDefaultMaxFileSize;
    if (s.pollingInterval < kLeastPollingInterval) s.pollingInterval = kLeastPollingInterval;
}

// The top-level sections in the order the writer puts them, how each is
// read and written. Names are matched by their beginning, "httpForward"
// whole and without regard to case; no keyword begins another.
struct TopElement {
    const char *name;
    Match match;
    std::int32_t (*read)(xmlNode *, EvtlogSetting &, StoredPasswords &);
    std::int32_t (*write)(xmlNode *, const EvtlogSetting &);
};

constexpr TopElement kTopElements[] = {
    {"version", Match::Prefix,
     [](xmlNode *e, EvtlogSetting &s, StoredPasswords &) {
         copyToField(s.version, elementText(e, kFile.textLimit).value_or(std::string()));
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &) {
         appendContentElement(root, "version", "1.0");
         return SWSETTING_OK;
     }},
    // Bits are only ever added; the writer keeps one location.
    {"logLocations", Match::Prefix,
     [](xmlNode *e, EvtlogSetting &s, StoredPasswords &) {
         for (xmlNode *child : elementChildren(e)) {
             if (!elementName(child).starts_with("log")) continue;
             const std::optional<std::string> text = elementText(child, kFile.textLimit);
             if (text) s.logLocations |= logLocationBit(*text);
         }
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &s) {
         xmlNode *locations = appendContentElement(root, "logLocations", {});
         if (s.logLocations & SWSETTING_EVTLOG_SYSTEM_LOGGER)
             appendLog(locations, kSystemLogger);
         else if (s.logLocations & SWSETTING_EVTLOG_FILE)
             appendLog(locations, kFileLog);
         return SWSETTING_OK;
     }},
    // Every element starts its target afresh.
    {"setting", Match::Prefix,
     [](xmlNode *e, EvtlogSetting &s, StoredPasswords &) {
         EvtlogSourceSetting *target = targetOf(e, s);
         if (target == nullptr) return SWSETTING_OK;
         startSource(*target);
         for (xmlNode *child : elementChildren(e))
             readEvtlogSourceField(elementName(child), elementText(child, kFile.textLimit),
                                   *target);
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &s) {
         appendSetting(root, {}, s.defaultSetting);
         for (std::size_t i = 0; i < settingsInUse(s); ++i)
             appendSetting(root, fieldText(s.settings[i].WWN), s.settings[i]);
         return SWSETTING_OK;
     }},
    {"httpForward", Match::IgnoringCase,
     [](xmlNode *e, EvtlogSetting &s, StoredPasswords &passwords) {
         return readEvtlogForward(e, s.httpForward, passwords);
     },
     [](xmlNode *root, const EvtlogSetting &s) { return writeEvtlogForward(root, s.httpForward); }},
};

std::int32_t buildDefault(XmlDocument &doc) {
    doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendContentElement(root, "version", "1.0");
    xmlNode *locations = appendContentElement(root, "logLocations", {});
    appendLog(locations, kSystemLogger);
    appendLog(locations, kFileLog);
    xmlNode *setting = appendContentElement(root, "setting", {});
    setTextAttribute(setting, kWwnAttribute, {});
    for (const auto &[name, text] : kDefaultSource) appendContentElement(setting, name, text);
    return SWSETTING_OK;
}

}  // namespace

// Fills `setting` from the file. On a forwarding block without a known spec
// what was read before it is kept; on any other failure `setting` is left
// as it was.
std::int32_t readEvtlogSettingFile(EvtlogSetting &setting) {
    SettingsFile file(kFile);
    if (file.openOrCreate(buildDefault) != Opened::Document) return SWSETTING_E_PARSE;

    EvtlogSetting work = setting;
    work.httpForward.enabled = 0;
    StoredPasswords passwords;
    std::int32_t status = SWSETTING_OK;
    for (xmlNode *element : elementChildren(xmlDocGetRootElement(file.document()))) {
        for (const TopElement &top : kTopElements)
            if (matches(top.match, top.name, elementName(element))) {
                status = top.read(element, work, passwords);
                break;
            }
        if (status != SWSETTING_OK) break;
    }
    if (status == SWSETTING_OK) {
        bringIntoRange(work.defaultSetting);
        for (std::size_t i = 0; i < settingsInUse(work); ++i) bringIntoRange(work.settings[i]);
    }
    if (status == SWSETTING_OK || status == SWSETTING_E_FORWARD_SPEC) setting = work;
    secureZero(&work, sizeof work);
    return status;
}

std::int32_t writeEvtlogSettingFile(const EvtlogSetting &setting) {
    SettingsFile file(kFile);
    if (!file.located()) return SWSETTING_E_SAVE;
    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (const TopElement &top : kTopElements) {
        const std::int32_t status = top.write(root, setting);
        if (status != SWSETTING_OK) return status;
    }
    if (!file.commit(doc.get()).ok()) return SWSETTING_E_SAVE;
    return SWSETTING_OK;
}

void readEvtlogSourceField(std::string_view name, const std::optional<std::string> &text,
                           EvtlogSourceSetting &source) {
    if (!text) return;
    const SourceField *field = findRow(kSourceFields, name, Match::Prefix);
    if (field != nullptr && field->read != nullptr) field->read(source, std::string_view(*text));
}

void writeEvtlogSource(xmlNode *setting, const EvtlogSourceSetting &source) {
    ChildElements out(setting);
    for (const SourceField &field : kSourceFields)
        if (field.write != nullptr) field.write(out, field.name, source);
}

}  // namespace swsetting
