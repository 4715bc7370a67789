#include "families/schedule_setting.h"

#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "document/document_save.h"
#include "document/settings_path.h"
#include "document/xml_document.h"
#include "os/file_system.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr const char *kFileName = "bgasetting.xml";
constexpr const char *kRootName = "BGASchdSetting";
// The file holds no secret.
constexpr fs::NewFileAccess kAccess = fs::NewFileAccess::Shared;
// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kTextLimit = kScheduleTextSize - 1;
constexpr std::size_t kLists = 7;

// A fixed element of a default or upgraded file: its name and text.
struct DefaultElement {
    const char *name;
    const char *text;
};

// The overall section of the default file.
constexpr DefaultElement kOverallDefaults[] = {
    {"version", "1.0"},      {"numMPSchd", "0"},
    {"numRCSchd", "0"},      {"numBRCSchd", "0"},
    {"numSCSchd", "0"},      {"numPSOnSchd", "0"},
    {"numPSOffSchd", "0"},   {"numNTPSchd", "0"},
    {"maxNumMPSchd", "1"},   {"maxNumRCSchd", "4"},
    {"maxNumBRCSchd", "1"},  {"maxNumSCSchd", "1"},
    {"maxNumPSOnSchd", "1"}, {"maxNumPSOffSchd", "1"},
    {"maxNumNTPSchd", "1"},  {"lastUpdateTime", "ijlsgsl"},
};

// Older layouts lack the PSOn and PSOff schedules, or the NTP schedules:
// each step tests for its count element and adds the counts, maxima and
// lists of its kinds.
struct UpgradeStep {
    const char *missing;
    std::span<const DefaultElement> overall;
    std::span<const BGASchdKind> lists;
};
constexpr DefaultElement kPowerSchedules[] = {
    {"numPSOnSchd", "0"},
    {"numPSOffSchd", "0"},
    {"maxNumPSOnSchd", "1"},
    {"maxNumPSOffSchd", "1"},
};
constexpr BGASchdKind kPowerLists[] = {BGASchdKind::PSOn, BGASchdKind::PSOff};
constexpr DefaultElement kTimeSchedules[] = {{"numNTPSchd", "0"}, {"maxNumNTPSchd", "1"}};
constexpr BGASchdKind kTimeLists[] = {BGASchdKind::NTP};
constexpr UpgradeStep kUpgradeSteps[] = {
    {"numPSOnSchd", kPowerSchedules, kPowerLists},
    {"numNTPSchd", kTimeSchedules, kTimeLists},
};

std::optional<std::string> schedulePath() {
    return buildSettingPath(SettingsFamily::Schedule, kFileName);
}

const ScheduleKind &kindOf(BGASchdKind code) {
    const auto kinds = scheduleKinds();
    return *std::find_if(kinds.begin(), kinds.end(),
                         [&](const ScheduleKind &kind) { return kind.code == code; });
}

// The sections and lists, all taken by position: "overall" is the root's
// first element, the list section the next one, and the lists its first
// seven elements. Parts the document lacks are null.
struct ScheduleSections {
    xmlNode *overall = nullptr;
    xmlNode *listSection = nullptr;
    std::array<xmlNode *, kLists> lists{};
};

ScheduleSections sectionsOf(xmlDoc *doc) {
    ScheduleSections sections;
    xmlNode *root = xmlDocGetRootElement(doc);
    sections.overall = root ? xmlFirstElementChild(root) : nullptr;
    sections.listSection = sections.overall ? xmlNextElementSibling(sections.overall) : nullptr;
    xmlNode *list = sections.listSection ? xmlFirstElementChild(sections.listSection) : nullptr;
    for (std::size_t i = 0; i < kLists && list != nullptr; ++i) {
        sections.lists[i] = list;
        list = xmlNextElementSibling(list);
    }
    return sections;
}

// A list of no entries: one entry element with the text "(null)".
void appendEmptyList(xmlNode *parent, BGASchdKind code) {
    const ScheduleKind &kind = kindOf(code);
    appendContentElement(appendEmptyElement(parent, kind.listName), kind.entryName, kNullText);
}

xmlNode *firstChild(xmlNode *parent) {
    return parent ? xmlFirstElementChild(parent) : nullptr;
}

// Applies one upgrade step to the document; false when it had nothing to do.
// With no overall section there is nowhere to add the counts, and nothing
// is added; without a list section only the counts are.
bool applyUpgradeStep(const ScheduleSections &sections, const UpgradeStep &step) {
    if (sections.overall == nullptr ||
        findElementByName(firstChild(sections.overall), step.missing) != nullptr)
        return false;
    for (const DefaultElement &element : step.overall)
        appendContentElement(sections.overall, element.name, element.text);
    if (sections.listSection != nullptr)
        for (const BGASchdKind kind : step.lists) appendEmptyList(sections.listSection, kind);
    return true;
}

}  // namespace

std::int32_t readScheduleFile(BGASchdSetting &setting) {
    const std::optional<std::string> path = schedulePath();
    if (!path) return SWSETTING_E_PARSE;
    createBGASchdFile();
    // One parse serves when the file needs no upgrade: the upgrade's own
    // parse would then change nothing. Otherwise the upgrade runs on the
    // file, and the file is parsed again as it stands afterwards.
    XmlDocument doc = readXmlDocument(*path);
    if (!doc || needsBGASchdUpgrade(doc.get())) {
        doc.reset();
        upgradeBGASchdFile();
        doc = readXmlDocument(*path);
    }
    if (!doc) return SWSETTING_E_PARSE;
    BGASchdSetting work = setting;
    readBGASchdDocument(doc.get(), work);
    setting = work;
    return SWSETTING_OK;
}

std::int32_t writeScheduleFile(const BGASchdSetting &setting) {
    const std::optional<std::string> path = schedulePath();
    if (!path) return SWSETTING_E_PARSE;
    XmlDocument doc = readXmlDocument(*path, XML_PARSE_NOBLANKS, nullptr, "UTF-8");
    if (!doc) return SWSETTING_E_PARSE;
    const ScheduleSections sections = sectionsOf(doc.get());
    char text[kScheduleTextSize];
    for (xmlNode *element : elementChildren(sections.overall)) {
        writeBGASchdField(elementName(element), setting, BGASchdKind::MP, 0, text);
        setElementText(element, text);
    }
    for (std::size_t i = 0; i < kLists; ++i)
        if (sections.lists[i] != nullptr)
            rebuildBGASchdList(setting, sections.lists[i], scheduleKinds()[i].code);
    if (!saveSettingsDocument(doc.get(), *path, kAccess)) return SWSETTING_E_SAVE;
    return SWSETTING_OK;
}

void createBGASchdFile() {
    const std::optional<std::string> path = schedulePath();
    // Only a missing file gets the defaults: one that exists but cannot be
    // opened now is left alone.
    if (!path || !fs::fileIsMissing(*path)) return;
    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    xmlNode *overall = appendEmptyElement(root, "overall");
    for (const DefaultElement &element : kOverallDefaults)
        appendContentElement(overall, element.name, element.text);
    xmlNode *lists = appendEmptyElement(root, "SchdList");
    for (const ScheduleKind &kind : scheduleKinds()) appendEmptyList(lists, kind.code);
    // Never over a file that a writer saved meanwhile; a failed save shows in
    // the parse that follows.
    saveDefaultSettingsDocument(doc.get(), *path, kAccess);
}

std::int32_t upgradeBGASchdFile() {
    const std::optional<std::string> path = schedulePath();
    if (!path) return SWSETTING_OK;
    XmlDocument doc = readXmlDocument(*path, XML_PARSE_NOBLANKS, nullptr, "UTF-8");
    if (!doc) return fs::fileIsMissing(*path) ? SWSETTING_OK : SWSETTING_E_PARSE;
    const ScheduleSections sections = sectionsOf(doc.get());
    // A failed save leaves the file as it was; the read then takes it so.
    for (const UpgradeStep &step : kUpgradeSteps)
        if (applyUpgradeStep(sections, step)) saveSettingsDocument(doc.get(), *path, kAccess);
    return SWSETTING_OK;
}

bool needsBGASchdUpgrade(xmlDoc *doc) {
    const ScheduleSections sections = sectionsOf(doc);
    if (sections.overall == nullptr) return false;
    xmlNode *first = firstChild(sections.overall);
    return std::any_of(
        std::begin(kUpgradeSteps), std::end(kUpgradeSteps),
        [&](const UpgradeStep &step) { return findElementByName(first, step.missing) == nullptr; });
}

xmlNode *findElementByName(xmlNode *first, std::string_view name) {
    for (xmlNode *element = first; element != nullptr; element = xmlNextElementSibling(element))
        if (elementName(element) == name) return element;
    return nullptr;
}

void rebuildBGASchdList(const BGASchdSetting &setting, xmlNode *list, BGASchdKind code) {
    for (xmlNode *entry = xmlFirstElementChild(list); entry != nullptr;) {
        xmlNode *next = xmlNextElementSibling(entry);
        xmlUnlinkNode(entry);
        xmlFreeNode(entry);
        entry = next;
    }
    const ScheduleKind &kind = kindOf(code);
    const int count = setting.*kind.count;
    if (count == 0) {
        appendContentElement(list, kind.entryName, kNullText);
        return;
    }
    // The record holds four RC slots: no more RC entries are written.
    const int entries = code == BGASchdKind::RC ? std::min(count, kRCSlots) : count;
    const std::span<const char *const> fields = entryFieldNames(code);
    char text[kScheduleTextSize];
    for (int i = 0; i < entries; ++i) {
        xmlNode *entry = appendEmptyElement(list, kind.entryName);
        for (const char *name : fields) {
            writeBGASchdField(name, setting, code, i, text);
            appendContentElement(entry, name, text);
        }
    }
}

void readBGASchdDocument(xmlDoc *doc, BGASchdSetting &setting) {
    const ScheduleSections sections = sectionsOf(doc);
    for (xmlNode *element : elementChildren(sections.overall))
        readBGASchdField(elementName(element), elementText(element, kTextLimit), setting,
                         BGASchdKind::MP, 0);
    for (std::size_t i = 0; i < kLists; ++i) {
        const BGASchdKind code = scheduleKinds()[i].code;
        int read = 0;
        for (xmlNode *entry : elementChildren(sections.lists[i])) {
            // An entry without fields ends its list; RC entries past the
            // four slots are not read.
            if (xmlFirstElementChild(entry) == nullptr) break;
            if (code == BGASchdKind::RC && read == kRCSlots) break;
            const int index = code == BGASchdKind::RC ? read : 0;
            BGASchd *slot = scheduleSlot(setting, code, index);
            for (xmlNode *field : elementChildren(entry)) {
                readBGASchdField(elementName(field), elementText(field, kTextLimit), setting, code,
                                 index);
                slot->kind = static_cast<std::uint8_t>(code);
            }
            ++read;
        }
    }
}

}  // namespace swsetting
