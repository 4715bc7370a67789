#include "families/schedule_setting.h"

#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "document/settings_file.h"
#include "document/settings_path.h"
#include "document/xml_document.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// The file holds no secret; its texts are handled up to 1023 bytes (longer
// ones are cut).
const SettingsFileKind kFile =
    settingsFileKind("bgasetting.xml", SettingsFamily::Schedule, SWSETTING_SCHEDULE_FILE_MAX_SIZE,
                     kScheduleTextSize - 1);
constexpr const char *kRootName = "BGASchdSetting";

// A fixed element of a default or upgraded file: its name and text.
struct DefaultElement {
    const char *name;
    const char *text;
};

// The overall section of the default file. "ijlsgsl" is the text the
// agent's own default file has always carried as its last update time;
// nothing reads it.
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

// The sections and lists, all taken by position: "overall" is the root's
// first element, the list section the next one, and the lists its first
// seven elements. Parts the document lacks are null.
struct ScheduleSections {
    xmlNode *overall = nullptr;
    xmlNode *listSection = nullptr;
    std::array<xmlNode *, kScheduleLists> lists{};
};

ScheduleSections sectionsOf(xmlDoc *doc) {
    ScheduleSections sections;
    xmlNode *root = xmlDocGetRootElement(doc);
    sections.overall = root ? xmlFirstElementChild(root) : nullptr;
    sections.listSection = sections.overall ? xmlNextElementSibling(sections.overall) : nullptr;
    xmlNode *list = sections.listSection ? xmlFirstElementChild(sections.listSection) : nullptr;
    for (std::size_t i = 0; i < kScheduleLists && list != nullptr; ++i) {
        sections.lists[i] = list;
        list = xmlNextElementSibling(list);
    }
    return sections;
}

// A list of no entries: one entry element with the text "(null)".
void appendEmptyList(xmlNode *parent, BGASchdKind code) {
    const ScheduleKind &kind = *findScheduleKind(code);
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

std::int32_t buildDefault(XmlDocument &doc) {
    doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    xmlNode *overall = appendEmptyElement(root, "overall");
    for (const DefaultElement &element : kOverallDefaults)
        appendContentElement(overall, element.name, element.text);
    xmlNode *lists = appendEmptyElement(root, "SchdList");
    for (const ScheduleKind &kind : scheduleKinds()) appendEmptyList(lists, kind.code);
    return SWSETTING_OK;
}

// Brings the file's document up to the current layout, saving it after
// each step that changed it; a failed save leaves the file as it was.
std::int32_t upgrade(SettingsFile &file) {
    const Opened opened = file.open(kWithoutBlanks);
    if (opened != Opened::Document)
        return opened == Opened::Missing ? SWSETTING_OK : SWSETTING_E_PARSE;
    const ScheduleSections sections = sectionsOf(file.document());
    for (const UpgradeStep &step : kUpgradeSteps)
        if (applyUpgradeStep(sections, step)) (void)file.commit();
    return SWSETTING_OK;
}

}  // namespace

std::int32_t readScheduleFile(BGASchdSetting &setting) {
    // One parse serves when the file needs no upgrade: the upgrade's own
    // parse would then change nothing. Otherwise the upgrade runs on the
    // file, and the file is parsed again as it stands afterwards.
    SettingsFile file(kFile);
    if (file.openOrCreate(buildDefault) != Opened::Document ||
        needsBGASchdUpgrade(file.document())) {
        upgrade(file);
        file.open();
    }
    if (file.document() == nullptr) return SWSETTING_E_PARSE;
    BGASchdSetting work = setting;
    readBGASchdDocument(file.document(), work);
    setting = work;
    return SWSETTING_OK;
}

std::int32_t writeScheduleFile(const BGASchdSetting &setting) {
    SettingsFile file(kFile);
    if (!file.located() || file.open(kWithoutBlanks) != Opened::Document) return SWSETTING_E_PARSE;
    const ScheduleSections sections = sectionsOf(file.document());
    char text[kScheduleTextSize];
    for (xmlNode *element : elementChildren(sections.overall)) {
        writeBGASchdField(elementName(element), setting, BGASchdKind::MP, 0, text);
        setElementText(element, text);
    }
    for (std::size_t i = 0; i < kScheduleLists; ++i)
        if (sections.lists[i] != nullptr)
            rebuildBGASchdList(setting, sections.lists[i], scheduleKinds()[i].code);
    if (!file.commit().ok()) return SWSETTING_E_SAVE;
    return SWSETTING_OK;
}

void createBGASchdFile() {
    SettingsFile(kFile).createIfMissing(buildDefault);
}

std::int32_t upgradeBGASchdFile() {
    SettingsFile file(kFile);
    if (!file.located()) return SWSETTING_OK;
    return upgrade(file);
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
    const ScheduleKind &kind = *findScheduleKind(code);
    const int count = setting.*kind.count;
    if (count == 0) {
        appendContentElement(list, kind.entryName, kNullText);
        return;
    }
    const std::span<const char *const> fields = entryFieldNames(code);
    char text[kScheduleTextSize];
    for (int i = 0; i < kind.entriesWritten(count); ++i) {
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
        readBGASchdField(elementName(element), elementText(element, kFile.textLimit), setting,
                         BGASchdKind::MP, 0);
    for (std::size_t i = 0; i < kScheduleLists; ++i) {
        const ScheduleKind &kind = scheduleKinds()[i];
        int read = 0;
        for (xmlNode *entry : elementChildren(sections.lists[i])) {
            // An entry without fields ends its list; entries past a kind's
            // several slots are not read.
            if (xmlFirstElementChild(entry) == nullptr || !kind.readsEntry(read)) break;
            const int index = kind.rcSlots != nullptr ? read : 0;
            BGASchd *slot = scheduleSlot(setting, kind.code, index);
            for (xmlNode *field : elementChildren(entry)) {
                readBGASchdField(elementName(field), elementText(field, kFile.textLimit), setting,
                                 kind.code, index);
                slot->kind = static_cast<std::uint8_t>(kind.code);
            }
            ++read;
        }
    }
}

}  // namespace swsetting
