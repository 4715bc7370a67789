#include "families/evtlog_setting.h"

#include <algorithm>
#include <cstring>

#include "document/document_save.h"
#include "document/settings_path.h"
#include "document/xml_document.h"
#include "families/evtlog_forward.h"
#include "families/evtlog_level.h"
#include "os/file_system.h"
#include "secret/configuration.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr const char *kFileName = "evtlogsetting.xml";
constexpr const char *kRootName = "eventLoggerSetting";
// The file holds the forwarding password: a new one is for its owner alone.
constexpr fs::NewFileAccess kAccess = fs::NewFileAccess::OwnerOnly;
// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kTextLimit = 1023;

constexpr std::size_t kMaxSettings = 20;
constexpr std::size_t kWwnLength = 19;
constexpr const char *kWwnAttribute = "WWN";
constexpr const char *kSourceName = "Vantrel Event Logger";
constexpr std::uint64_t kDefaultMaxFileSize = std::uint64_t{10} << 20;
constexpr std::uint64_t kLargestMaxFileSize = std::uint64_t{100} << 20;
constexpr std::uint8_t kLeastPollingInterval = 17;

constexpr std::string_view kSystemLogger = "system logger";
constexpr std::string_view kFile = "file";

// The log-location bit a text stands for, 0 for none.
std::uint32_t logLocationBit(std::string_view text) {
    if (text.starts_with(kSystemLogger)) return SWSETTING_EVTLOG_SYSTEM_LOGGER;
    if (text.starts_with(kFile)) return SWSETTING_EVTLOG_FILE;
    return 0;
}

void appendLog(xmlNode *parent, std::string_view location) {
    appendContentElement(parent, "log", location);
}

// The entries of `settings` in use; a count above 20 stands for all 20.
std::size_t settingsInUse(const EvtlogSetting &s) {
    return std::min<std::size_t>(s.numSettings, kMaxSettings);
}

// The children of a "setting" element in the order the writer puts them, how
// each is read (by the beginning of its name) and written (nothing for an
// element that is never written). No keyword begins another, so a name
// matches at most one.
struct SourceElement {
    const char *name;
    void (*read)(EvtlogSourceSetting &, std::string_view);
    void (*write)(xmlNode *, const EvtlogSourceSetting &);
};

constexpr SourceElement kSourceElements[] = {
    // The source name is the logger's own: it is written, never read.
    {"sourceName", [](EvtlogSourceSetting &, std::string_view) {},
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         appendTextElement(e, "sourceName", fieldText(s.sourceName));
     }},
    {"log", [](EvtlogSourceSetting &s, std::string_view t) { s.logLocations |= logLocationBit(t); },
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         if (s.logLocations & SWSETTING_EVTLOG_SYSTEM_LOGGER) appendLog(e, kSystemLogger);
         if (s.logLocations & SWSETTING_EVTLOG_FILE) appendLog(e, kFile);
     }},
    // The file's name and size matter only to a source that logs to a file.
    {"filename", [](EvtlogSourceSetting &s, std::string_view t) { copyToField(s.filename, t); },
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         if ((s.logLocations & SWSETTING_EVTLOG_FILE) && !fieldText(s.filename).empty())
             appendTextElement(e, "filename", fieldText(s.filename));
     }},
    {"maxFileSize",
     [](EvtlogSourceSetting &s, std::string_view t) {
         s.maxFileSize = sizeFromText(t).value_or(s.maxFileSize);
     },
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         if ((s.logLocations & SWSETTING_EVTLOG_FILE) && s.maxFileSize != 0)
             appendContentElement(e, "maxFileSize", decimalText(std::uint64_t{s.maxFileSize}));
     }},
    {"eventFilterLevel",
     [](EvtlogSourceSetting &s, std::string_view t) {
         for (std::uint8_t i = 0; i < 7; ++i)
             if (t.starts_with(kEvtlogLevels[i])) {
                 s.eventFilterLevel = static_cast<std::uint8_t>(i + 1);
                 return;
             }
     },
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         appendContentElement(e, "eventFilterLevel", evtlogLevelText(s.eventFilterLevel));
     }},
    {"pollingInterval",
     [](EvtlogSourceSetting &s, std::string_view t) {
         s.pollingInterval = std::max(numberFromText<std::uint8_t>(t), kLeastPollingInterval);
     },
     [](xmlNode *e, const EvtlogSourceSetting &s) {
         appendContentElement(e, "pollingInterval", decimalText(s.pollingInterval));
     }},
    // Carried from the file into the record only.
    {"syncInterval",
     [](EvtlogSourceSetting &s, std::string_view t) {
         s.syncInterval = numberFromText<std::int32_t>(t);
     },
     nullptr},
    {"syncTime",
     [](EvtlogSourceSetting &s, std::string_view t) {
         s.syncTime = numberFromText<std::uint8_t>(t);
     },
     nullptr},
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

// The top-level elements in the order the writer puts them, how each is
// read and written. Names are matched by their beginning, "httpForward"
// whole and without regard to case; no keyword begins another.
struct TopElement {
    const char *name;
    bool caseBlind;
    std::int32_t (*read)(xmlNode *, EvtlogSetting &, PasswordKeySource &);
    std::int32_t (*write)(xmlNode *, const EvtlogSetting &);

    bool matches(std::string_view elementName) const {
        return caseBlind ? equalsIgnoringCase(elementName, name) : elementName.starts_with(name);
    }
};

constexpr TopElement kTopElements[] = {
    {"version", false,
     [](xmlNode *e, EvtlogSetting &s, PasswordKeySource &) {
         copyToField(s.version, elementText(e, kTextLimit).value_or(std::string()));
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &) {
         appendContentElement(root, "version", "1.0");
         return SWSETTING_OK;
     }},
    // Bits are only ever added; the writer keeps one location.
    {"logLocations", false,
     [](xmlNode *e, EvtlogSetting &s, PasswordKeySource &) {
         for (xmlNode *child : elementChildren(e)) {
             if (!elementName(child).starts_with("log")) continue;
             const std::optional<std::string> text = elementText(child, kTextLimit);
             if (text) s.logLocations |= logLocationBit(*text);
         }
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &s) {
         xmlNode *locations = appendContentElement(root, "logLocations", {});
         if (s.logLocations & SWSETTING_EVTLOG_SYSTEM_LOGGER)
             appendLog(locations, kSystemLogger);
         else if (s.logLocations & SWSETTING_EVTLOG_FILE)
             appendLog(locations, kFile);
         return SWSETTING_OK;
     }},
    // Every element starts its target afresh.
    {"setting", false,
     [](xmlNode *e, EvtlogSetting &s, PasswordKeySource &) {
         EvtlogSourceSetting *target = targetOf(e, s);
         if (target == nullptr) return SWSETTING_OK;
         startSource(*target);
         for (xmlNode *child : elementChildren(e))
             readEvtlogSourceField(elementName(child), elementText(child, kTextLimit), *target);
         return SWSETTING_OK;
     },
     [](xmlNode *root, const EvtlogSetting &s) {
         appendSetting(root, {}, s.defaultSetting);
         for (std::size_t i = 0; i < settingsInUse(s); ++i)
             appendSetting(root, fieldText(s.settings[i].WWN), s.settings[i]);
         return SWSETTING_OK;
     }},
    {"httpForward", true,
     [](xmlNode *e, EvtlogSetting &s, PasswordKeySource &keys) {
         return readEvtlogForward(e, s.httpForward, keys);
     },
     [](xmlNode *root, const EvtlogSetting &s) { return writeEvtlogForward(root, s.httpForward); }},
};

std::optional<std::string> evtlogSettingPath() {
    return buildSettingPath(SettingsFamily::EventLogger, kFileName);
}

}  // namespace

// Fills `setting` from the file. On a forwarding block without a known spec
// what was read before it is kept; on any other failure `setting` is left
// as it was.
std::int32_t readEvtlogSettingFile(EvtlogSetting &setting) {
    const std::optional<std::string> path = evtlogSettingPath();
    if (!path) return SWSETTING_E_PARSE;
    createEvtlogFile(*path);
    XmlDocument doc = readXmlDocument(*path);
    if (!doc) return SWSETTING_E_PARSE;

    EvtlogSetting work = setting;
    work.httpForward.enabled = 0;
    PasswordKeySource keys;
    std::int32_t status = SWSETTING_OK;
    for (xmlNode *element : elementChildren(xmlDocGetRootElement(doc.get()))) {
        for (const TopElement &top : kTopElements)
            if (top.matches(elementName(element))) {
                status = top.read(element, work, keys);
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
    const std::optional<std::string> path = evtlogSettingPath();
    if (!path) return SWSETTING_E_SAVE;
    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    for (const TopElement &top : kTopElements) {
        const std::int32_t status = top.write(root, setting);
        if (status != SWSETTING_OK) return status;
    }
    if (!saveSettingsDocument(doc.get(), *path, kAccess)) return SWSETTING_E_SAVE;
    return SWSETTING_OK;
}

void createEvtlogFile(const std::string &path) {
    // Only a missing file gets the defaults: one that exists but cannot be
    // opened now (no read access, held, being replaced) is left alone.
    if (!fs::fileIsMissing(path)) return;
    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendContentElement(root, "version", "1.0");
    xmlNode *locations = appendContentElement(root, "logLocations", {});
    appendLog(locations, kSystemLogger);
    appendLog(locations, kFile);
    xmlNode *setting = appendContentElement(root, "setting", {});
    setTextAttribute(setting, kWwnAttribute, {});
    for (const auto &[name, text] : kDefaultSource) appendContentElement(setting, name, text);
    // Never over a file that a writer saved meanwhile; a failed save shows in
    // the parse that follows.
    saveDefaultSettingsDocument(doc.get(), path, kAccess);
}

void readEvtlogSourceField(std::string_view name, const std::optional<std::string> &text,
                           EvtlogSourceSetting &source) {
    if (!text) return;
    for (const SourceElement &element : kSourceElements)
        if (name.starts_with(element.name)) return element.read(source, *text);
}

void writeEvtlogSource(xmlNode *setting, const EvtlogSourceSetting &source) {
    for (const SourceElement &element : kSourceElements)
        if (element.write != nullptr) element.write(setting, source);
}

}  // namespace swsetting
