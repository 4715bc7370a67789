// The background-activity schedules as a caller of the shared library sees
// them.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using swsetting::test::readFile;
using swsetting::test::writeFile;
using Elements = std::vector<std::pair<std::string, std::string>>;

// The order is that of the lists in the file, and the positions are used as indexes below: 1 is
// RC, 3 is SC. A position is not always the kind code; NTP is at 6 but its slots carry kind 7.
const char *const kListNames[] = {"MPSchd",   "RCSchd",    "BRCSchd", "SCSchd",
                                  "PSOnSchd", "PSOffSchd", "NTPSchd"};

std::string indent(int depth) {
    return std::string(2 * depth, ' ');
}
// The text goes in as it is, without escaping, so callers must pass text that needs none.
std::string leaf(const std::string &name, const std::string &text, int depth) {
    return indent(depth) + "<" + name + ">" + text + "</" + name + ">\n";
}
// The inner part must already be indented for its own depth and end in a newline, as leaf and node
// produce it.
std::string node(const std::string &name, const std::string &inner, int depth) {
    return indent(depth) + "<" + name + ">\n" + inner + indent(depth) + "</" + name + ">\n";
}
// A settings file as libxml2's formatted save writes it.
std::string fileOf(const Elements &overall, const std::vector<std::string> &lists) {
    // The overall elements are indented here, at depth 2, while the lists must arrive already
    // built for that depth.
    std::string inner;
    for (const auto &[name, text] : overall) inner += leaf(name, text, 2);
    std::string schdList;
    for (const std::string &list : lists) schdList += list;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           node("BGASchdSetting", node("overall", inner, 1) + node("SchdList", schdList, 1), 0);
}
// A list without entries still holds one entry element, whose text is "(null)".
std::string emptyList(const std::string &entry) {
    return node(entry + "List", leaf(entry, "(null)", 3), 2);
}

// The oldest layout: no element for PSOn, PSOff or NTP. Its numRCSchd is 2 although the RC list
// used with it has one entry, so a test can tell a count read from its element from one made by
// counting entries.
const Elements kOldOverall = {
    {"version", "1.0"},    {"numMPSchd", "0"},      {"numRCSchd", "2"},    {"numBRCSchd", "0"},
    {"numSCSchd", "0"},    {"maxNumMPSchd", "1"},   {"maxNumRCSchd", "4"}, {"maxNumBRCSchd", "1"},
    {"maxNumSCSchd", "1"}, {"lastUpdateTime", "x"},
};
const Elements kPowerCounts = {
    {"numPSOnSchd", "0"}, {"numPSOffSchd", "0"}, {"maxNumPSOnSchd", "1"}, {"maxNumPSOffSchd", "1"}};
const Elements kTimeCounts = {{"numNTPSchd", "0"}, {"maxNumNTPSchd", "1"}};

// The order of the operands is the order of the elements in the file, which matters because files
// are compared byte for byte.
Elements operator+(Elements a, const Elements &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The range leaves out its end: 4 to 6 gives PSOn and PSOff, 0 to 7 gives all seven.
std::vector<std::string> emptyLists(int from, int to) {
    std::vector<std::string> lists;
    for (int i = from; i < to; ++i) lists.push_back(emptyList(kListNames[i]));
    return lists;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An RC list of one entry.
const std::string kRCEntry =
    node("RCSchdList",
         node("RCSchd",
              leaf("enabled", "true", 4) + leaf("startTime", "42", 4) +
                  leaf("numLogicalDrive", "2", 4) + leaf("deviceID", "4,6", 4),
              3),
         2);

// The texts of one list's entries in a saved file: for each entry its
// fields, or its own text when it has none.
std::vector<Elements> entriesOf(const std::string &path, int listPosition) {
    // The result is empty both for a file that does not parse and for a position with no list, so
    // callers should check the size before they index it.
    std::vector<Elements> entries;
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS);
    if (doc == nullptr) return entries;
    // The root's first element is overall and the next one is SchdList, whose first child is the
    // list at position 0.
    xmlNode *list = xmlFirstElementChild(
        xmlNextElementSibling(xmlFirstElementChild(xmlDocGetRootElement(doc))));
    for (int i = 0; i < listPosition && list; ++i) list = xmlNextElementSibling(list);
    for (xmlNode *entry = list ? xmlFirstElementChild(list) : nullptr; entry;
         entry = xmlNextElementSibling(entry)) {
        Elements fields;
        // xmlNodeGetContent returns a copy that the caller owns, so it is freed here once its text
        // is in the string.
        auto textOf = [&](xmlNode *n) {
            xmlChar *t = xmlNodeGetContent(n);
            std::string s = t ? reinterpret_cast<const char *>(t) : "";
            xmlFree(t);
            return s;
        };
        for (xmlNode *f = xmlFirstElementChild(entry); f; f = xmlNextElementSibling(f))
            fields.emplace_back(reinterpret_cast<const char *>(f->name), textOf(f));
        // An entry with no child elements is kept as one pair with an empty name, which lets a
        // "(null)" entry be told from an entry with fields.
        if (fields.empty()) fields.emplace_back("", textOf(entry));
        entries.push_back(fields);
    }
    xmlFreeDoc(doc);
    return entries;
}

// A list of no entries as entriesOf gives it.
const std::vector<Elements> kNullEntry = {Elements{{"", "(null)"}}};

std::string field(const Elements &fields, const std::string &name) {
    for (const auto &[n, t] : fields)
        if (n == name) return t;
    // Differs from the text "(null)", so tests can tell an element that is missing from one that
    // is there but does not apply.
    return "<absent>";
}

// The folder is declared before the path because members are initialised in that order and the
// path is made from the folder.
class ScheduleSettingTest : public ::testing::Test {
protected:
    swsetting::test::SettingsFolder folder;
    std::string path = folder.file("bgasetting.xml");

    // The record starts as the caller gives it and comes back after the call, so fields preset by
    // a test show what the read left alone. The status is checked here, with a result other than
    // success as an option.
    BGASchdSetting read(const BGASchdSetting &start = {}, int32_t expected = SWSETTING_OK) {
        BGASchdSetting s = start;
        EXPECT_EQ(readBGASchdSetting(&s), expected);
        return s;
    }
    // A current file whose lists are `lists` (the others empty).
    void writeLists(const std::vector<std::string> &lists, const Elements &overall = {}) {
        // The overall part has the PSOn, PSOff and NTP counts that older layouts lack. Only the
        // lists passed in appear in the file, so a list left out is absent rather than present
        // with a "(null)" entry.
        writeFile(path, fileOf(kOldOverall + kPowerCounts + kTimeCounts + overall, lists));
    }
};

TEST_F(ScheduleSettingTest, FirstReadWritesTheDefaultFile) {
    BGASchdSetting start{};
    // The slots get a pattern, from mpSchd up to the version, because the default file has no
    // entry with fields and the read must therefore leave these bytes as they are.
    std::memset(&start.mpSchd, 0x5A,
                offsetof(BGASchdSetting, version) - offsetof(BGASchdSetting, mpSchd));
    const BGASchdSetting s = read(start);
    // In a new file the NTP counts stand among the others and lastUpdateTime is last. An upgraded
    // file differs: there the added counts follow lastUpdateTime.
    const Elements overall = {
        {"version", "1.0"},      {"numMPSchd", "0"},
        {"numRCSchd", "0"},      {"numBRCSchd", "0"},
        {"numSCSchd", "0"},      {"numPSOnSchd", "0"},
        {"numPSOffSchd", "0"},   {"numNTPSchd", "0"},
        {"maxNumMPSchd", "1"},   {"maxNumRCSchd", "4"},
        {"maxNumBRCSchd", "1"},  {"maxNumSCSchd", "1"},
        {"maxNumPSOnSchd", "1"}, {"maxNumPSOffSchd", "1"},
        {"maxNumNTPSchd", "1"},  {"lastUpdateTime", "ijlsgsl"},
    };
    EXPECT_EQ(readFile(path), fileOf(overall, emptyLists(0, 7)));
    // Starting from the caller's record rather than from zero makes the comparison demand that the
    // pattern in the slots survives.
    BGASchdSetting expected = start;
    std::strcpy(expected.version, "1.0");
    expected.maxNumMPSchd = expected.maxNumBRCSchd = expected.maxNumSCSchd = 1;
    expected.maxNumPSOnSchd = expected.maxNumPSOffSchd = expected.maxNumNTPSchd = 1;
    expected.maxNumRCSchd = 4;
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);  // no slot, no kind changed
}

// Older layouts come up to the current one at the first read, each step
// alone or both; the file on disk changes although the call is a read.
TEST_F(ScheduleSettingTest, OlderLayoutsAreUpgradedByTheRead) {
    // The RC list holds real values so that the test can see them carried through an upgrade
    // unchanged.
    const std::vector<std::string> four =
        std::vector<std::string>{emptyList("MPSchd"), kRCEntry} + emptyLists(2, 4);
    const std::vector<std::string> six = four + emptyLists(4, 6);
    struct Case {
        const char *label;
        std::string before, after;
    };
    // Added counts go after everything already in overall, and added lists after the last list.
    // With both steps the power counts come before the time counts. The first case has NTP counts
    // but no NTP list, and gets none: its upgrade adds only the PSOn and PSOff parts.
    const Case cases[] = {
        {"no PSOn or PSOff", fileOf(kOldOverall + kTimeCounts, four),
         fileOf(kOldOverall + kTimeCounts + kPowerCounts, four + emptyLists(4, 6))},
        {"no NTP", fileOf(kOldOverall + kPowerCounts, six),
         fileOf(kOldOverall + kPowerCounts + kTimeCounts, six + emptyLists(6, 7))},
        {"neither", fileOf(kOldOverall, four),
         fileOf(kOldOverall + kPowerCounts + kTimeCounts, six + emptyLists(6, 7))},
    };
    for (const Case &c : cases) {
        writeFile(path, c.before);
        BGASchdSetting start{};
        // The 9s must turn into 0, which shows that the record was filled from the elements the
        // upgrade had just added.
        start.numPSOnSchd = start.numNTPSchd = 9;
        const BGASchdSetting s = read(start);
        EXPECT_EQ(readFile(path), c.after) << c.label;
        EXPECT_EQ(s.numRCSchd, 2) << c.label;
        EXPECT_EQ(s.numPSOnSchd, 0) << c.label;
        EXPECT_EQ(s.numNTPSchd, 0) << c.label;
        EXPECT_EQ(s.maxNumNTPSchd, 1) << c.label;
        EXPECT_EQ(s.rcSchd[0].schd.startTime, 42) << c.label;
        EXPECT_EQ(s.rcSchd[0].deviceID[1], 6) << c.label;
        read();  // nothing more to do
        EXPECT_EQ(readFile(path), c.after) << c.label;
    }
}

// A failed upgrade save does not fail the read: the file is read as it is.
TEST_F(ScheduleSettingTest, AnUpgradeThatCannotBeSavedStillReads) {
    const std::string old =
        fileOf(kOldOverall, std::vector<std::string>{emptyList("MPSchd"), kRCEntry});
    writeFile(path, old);
    BGASchdSetting start{};
    // The file has no numPSOnSchd, so the 9 must survive. A 0 would mean the read had used the
    // upgraded document that never reached the disk.
    start.numPSOnSchd = 9;
    BGASchdSetting s;
    {
        swsetting::test::SavesFail failing(path);
        s = read(start);
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(s.numRCSchd, 2);
    EXPECT_EQ(s.numPSOnSchd, 9);
    EXPECT_EQ(s.rcSchd[0].schd.startTime, 42);
}

TEST_F(ScheduleSettingTest, CountsDecideTheEntriesWritten) {
    // A write needs a file to work on, and this first read creates it.
    read();
    for (int count = 0; count <= 3; ++count) {
        BGASchdSetting s{};
        s.numRCSchd = s.numSCSchd = static_cast<uint8_t>(count);
        // Start times 100 to 103 tell the four slots apart in the saved file.
        for (int i = 0; i < 4; ++i) s.rcSchd[i].schd.startTime = static_cast<uint16_t>(100 + i);
        s.scSchd.startTime = 7;
        ASSERT_EQ(writeBGASchdSetting(&s), SWSETTING_OK);
        // These are positions in the file: RC, which has four slots, and SC, which has one.
        for (int list : {1, 3}) {
            const std::vector<Elements> entries = entriesOf(path, list);
            if (count == 0) {
                // A count of 0 leaves one "(null)" entry in the list, not an empty list.
                EXPECT_EQ(entries, kNullEntry);
                continue;
            }
            ASSERT_EQ(entries.size(), static_cast<std::size_t>(count)) << list;
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(field(entries[i], "startTime"), std::to_string(list == 1 ? 100 + i : 7));
            // SC has a single slot, so a count of 3 writes that slot three times and the entries
            // must be equal.
            for (int i = 1; i < count && list == 3; ++i) EXPECT_EQ(entries[i], entries[0]);
        }
        EXPECT_EQ(entriesOf(path, 0), kNullEntry);
        EXPECT_EQ(read().numRCSchd, count);
    }
    const std::string file = *readFile(path);
    // A save puts "(null)" in lastUpdateTime, whatever the default file held there.
    EXPECT_NE(file.find("<lastUpdateTime>(null)</lastUpdateTime>"), std::string::npos);
}

// The record holds four RC slots: a larger count writes four entries and
// keeps its value, and entries past the fourth are not read.
TEST_F(ScheduleSettingTest, RCEntriesBeyondTheFourSlots) {
    read();
    BGASchdSetting s{};
    // Six is more than the array has slots: the writer must stop after slot 3, yet numRCSchd
    // itself is stored as 6.
    s.numRCSchd = 6;
    ASSERT_EQ(writeBGASchdSetting(&s), SWSETTING_OK);
    EXPECT_EQ(entriesOf(path, 1).size(), 4u);
    EXPECT_EQ(read().numRCSchd, 6);

    std::string rc;
    for (int i = 0; i < 6; ++i)
        rc += node("RCSchd", leaf("startTime", std::to_string(i + 1), 4), 3);
    // The start times are 1 to 6, so slots 0 to 3 must hold 1 to 4, and entries 5 and 6 have
    // nowhere to go.
    writeLists({emptyList("MPSchd"), node("RCSchdList", rc, 2)});
    const BGASchdSetting back = read();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.rcSchd[i].schd.startTime, i + 1);
}

TEST_F(ScheduleSettingTest, AnEntryWithoutFieldsEndsItsList) {
    // The second entry has no fields and stops the reading of this list, so start times 3 and 4
    // after it never reach a slot. The end of one list does not affect the others.
    const std::string rc =
        node("RCSchdList",
             node("RCSchd", leaf("startTime", "1", 4), 3) + leaf("RCSchd", "(null)", 3) +
                 node("RCSchd", leaf("startTime", "3", 4), 3) +
                 node("RCSchd", leaf("startTime", "4", 4), 3),
             2);
    const std::string mp = node(
        "MPSchdList",
        node("MPSchd", leaf("startTime", "1", 4), 3) + node("MPSchd", leaf("startTime", "2", 4), 3),
        2);
    writeLists(std::vector<std::string>{mp, rc} + emptyLists(2, 7));
    BGASchdSetting start{};
    // Kind 9 marks slots the read did not fill, since a filled RC slot gets kind 1.
    for (BGARCSchd &slot : start.rcSchd) slot.schd.kind = 9;
    const BGASchdSetting s = read(start);
    EXPECT_EQ(s.mpSchd.startTime, 2);  // the second MP entry overwrites the first
    EXPECT_EQ(s.mpSchd.kind, 0);
    EXPECT_EQ(s.rcSchd[0].schd.startTime, 1);
    EXPECT_EQ(s.rcSchd[0].schd.kind, 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(s.rcSchd[i].schd.startTime, 0) << i;
        EXPECT_EQ(s.rcSchd[i].schd.kind, 9) << i;  // set only by an entry with fields
    }
    // The BRC list holds only a "(null)" entry, so the kind stays at the 0 it started with instead
    // of becoming 2.
    EXPECT_EQ(s.brcSchd.kind, 0);
}

// Lists are taken by position: without the BRC list the SC list reads as
// BRC, and so on; a list that is not there is skipped.
TEST_F(ScheduleSettingTest, ListsAreTakenByPosition) {
    // With no BRC list each later list moves up one position: the SC list, with start time 10, is
    // third and fills the BRC slot. Neither the list's name nor the entry's name is consulted.
    std::vector<std::string> lists = {emptyList("MPSchd"), emptyList("RCSchd")};
    const char *names[] = {"SCSchd", "PSOnSchd", "PSOffSchd", "NTPSchd"};
    for (int i = 0; i < 4; ++i)
        lists.push_back(
            node(std::string(names[i]) + "List",
                 node(names[i],
                      leaf("startTime", std::to_string(10 + i), 4) + leaf("duration", "5", 4), 3),
                 2));
    writeLists(lists);
    const BGASchdSetting s = read();
    EXPECT_EQ(s.brcSchd.startTime, 10);
    EXPECT_EQ(s.brcSchd.kind, 2);
    // The element is there with the text 5, but the position makes this a BRC entry, so it is not
    // read.
    EXPECT_EQ(s.brcSchd.duration, 0);  // BRC entries have no duration
    EXPECT_EQ(s.scSchd.startTime, 11);
    EXPECT_EQ(s.psOnSchd.startTime, 12);
    EXPECT_EQ(s.psOnSchd.duration, 5);
    EXPECT_EQ(s.psOffSchd.startTime, 13);
    // Only six lists are in the file, so the seventh position is empty and the NTP slot keeps its
    // start values, kind included.
    EXPECT_EQ(s.ntpSchd.startTime, 0);
    EXPECT_EQ(s.ntpSchd.kind, 0);
}

// Fields are tested against the slot as it stands when they are met.
TEST_F(ScheduleSettingTest, FieldsInAnotherOrder) {
    // The first interval, 4, comes while the slot is still "once" and is ignored. After "daily"
    // the mask of 9 does not apply either, and the second interval, 6, is stored.
    writeLists({node("MPSchdList",
                     node("MPSchd",
                          leaf("recurInterval", "4", 4) + leaf("recurType", "daily", 4) +
                              leaf("recurMask", "9", 4) + leaf("recurInterval", "6", 4),
                          3),
                     2)});
    const BGASchdSetting s = read();
    EXPECT_EQ(s.mpSchd.recurType, 1);
    EXPECT_EQ(s.mpSchd.recur.weekly.recurInterval, 6);
    EXPECT_EQ(s.mpSchd.recur.weekly.recurMask, 0);
}

// Sets only what the file can carry for the given type and pattern. Any other field would be lost
// in the save, and the comparison of the full record would fail. The duration flag must be true
// only for the kinds whose duration is read back.
void fillSlot(BGASchd &slot, uint8_t kind, uint8_t type, uint8_t pattern, bool duration, int seed) {
    slot.kind = kind;
    // Only 0 and 1 survive a round trip, because any other value is written "true" and read as 1.
    slot.enabled = seed % 2;
    slot.recurType = type;
    slot.startTime = static_cast<uint16_t>(600 + seed);
    if (duration) slot.duration = -30 - seed;
    if (type == 1 || type == 2) slot.recur.weekly.recurInterval = static_cast<uint8_t>(seed + 1);
    if (type == 2) slot.recur.weekly.recurMask = static_cast<uint8_t>(0x40 + seed);
    if (type == 3) {
        // The value needs both bytes of the 16-bit mask, so handling it through the 8-bit weekly
        // view would show.
        slot.recur.monthly.recurMask = static_cast<uint16_t>(0x1200 + seed);
        slot.recurDayPattern = pattern;
        // This field also carries the ordinal when the pattern is 1, so it is set for both
        // patterns.
        slot.recurDayOfMonth = static_cast<uint8_t>(10 + seed);
        if (pattern == 1) slot.recurDayOfWeek = static_cast<uint8_t>(seed % 7);
    }
    // Stays within 1 to 3, since 0 would be written as "no end" and come back as 1.
    slot.recurEndType = static_cast<uint8_t>(1 + seed % 3);
    slot.recurCount = static_cast<uint8_t>(200 + seed);
    slot.startDateDay = static_cast<uint8_t>(1 + seed);
    slot.startDateMonth = static_cast<uint8_t>(1 + seed % 12);
    slot.startDateYear = static_cast<uint16_t>(2020 + seed);
    slot.endDateDay = static_cast<uint8_t>(28 - seed);
    slot.endDateMonth = 12;
    slot.endDateYear = 65535;
}

BGASchdSetting fullRecord() {
    BGASchdSetting s{};
    s.maxNumMPSchd = 3;
    s.maxNumRCSchd = 4;
    s.maxNumBRCSchd = 5;
    s.maxNumSCSchd = 6;
    s.maxNumPSOnSchd = 7;
    s.maxNumPSOffSchd = 8;
    s.maxNumNTPSchd = 255;
    // Each count equals the number of slots its kind has. A smaller one would leave a filled slot
    // out of the file, and the record would not come back equal.
    s.numMPSchd = s.numBRCSchd = s.numSCSchd = s.numPSOnSchd = s.numPSOffSchd = 1;
    s.numNTPSchd = 1;
    s.numRCSchd = 4;
    std::strcpy(s.version, "2.5.1");
    // The kinds given here must be the codes the read stores for each list, because the file does
    // not hold them. Code 6 is unused, and NTP is 7.
    fillSlot(s.mpSchd, 0, 0, 0, true, 1);
    fillSlot(s.brcSchd, 2, 2, 0, false, 2);
    fillSlot(s.scSchd, 3, 3, 1, false, 3);
    fillSlot(s.psOnSchd, 4, 1, 0, true, 4);
    fillSlot(s.psOffSchd, 5, 3, 0, true, 5);
    fillSlot(s.ntpSchd, 7, 0, 0, false, 6);
    // Together the four RC slots cover daily, weekly, monthly by day and monthly by ordinal; the
    // MP slot covers "once".
    const uint8_t types[] = {1, 2, 3, 3}, patterns[] = {0, 0, 0, 1};
    const uint16_t drives[] = {256, 3, 1, 17};
    for (int i = 0; i < 4; ++i) {
        BGARCSchd &rc = s.rcSchd[i];
        fillSlot(rc.schd, 1, types[i], patterns[i], true, 7 + i);
        rc.autoFix = i % 2;
        rc.pause = (i + 1) % 2;
        rc.numLogicalDrive = drives[i];
        // The first slot fills all 256 entries, and the modulo keeps its numbers to three digits
        // so that the list fits the text buffer: entry 255 is 1785 % 1000 = 785. Entries past the
        // count stay 0, as the read does not touch them.
        for (int d = 0; d < drives[i]; ++d)
            rc.deviceID[d] = static_cast<uint16_t>(i == 0 ? (d * 7) % 1000 : d + 40 * i);
    }
    return s;
}

// Every field the file carries comes back; the record holds nothing else.
TEST_F(ScheduleSettingTest, AFullRecordReadsBackEqual) {
    read();
    const BGASchdSetting full = fullRecord();
    ASSERT_EQ(writeBGASchdSetting(&full), SWSETTING_OK);
    const BGASchdSetting back = read();
    // The read began from a zeroed record, so each byte that is not 0 had to come through the file
    // or be set by the read, as the kinds are.
    EXPECT_EQ(std::memcmp(&back, &full, sizeof back), 0);

    // The elements that do not apply to a slot's recurrence are "(null)".
    const Elements once = entriesOf(path, 0)[0];  // MP: once
    const std::vector<Elements> rc = entriesOf(path, 1);
    const std::string n = "(null)";
    // The nulls must be exactly "(null)"; the values need only be something else, since the record
    // comparison above has already checked what they hold.
    struct Case {
        const char *label;
        Elements fields;
        std::vector<std::string> nulls, values;
    };
    const std::vector<std::string> monthly = {"recurDayPattern", "recurDayOfMonth", "recurOrdinal",
                                              "recurDayOfWeek"};
    const Case cases[] = {
        {"once", once, monthly + std::vector<std::string>{"recurMask", "recurInterval"}, {}},
        {"daily", rc[0], monthly + std::vector<std::string>{"recurMask"}, {"recurInterval"}},
        {"weekly", rc[1], monthly, {"recurInterval", "recurMask"}},
        {"monthly by day",
         rc[2],
         {"recurInterval", "recurOrdinal", "recurDayOfWeek"},
         {"recurMask", "recurDayPattern", "recurDayOfMonth"}},
        {"monthly by ordinal",
         rc[3],
         {"recurInterval", "recurDayOfMonth"},
         {"recurMask", "recurDayPattern", "recurOrdinal", "recurDayOfWeek"}},
    };
    for (const Case &c : cases) {
        for (const std::string &name : c.nulls)
            EXPECT_EQ(field(c.fields, name), n) << c.label << " " << name;
        for (const std::string &name : c.values)
            EXPECT_NE(field(c.fields, name), n) << c.label << " " << name;
    }
    EXPECT_EQ(field(rc[1], "deviceID"), "40,41,42");
    EXPECT_EQ(field(rc[2], "recurDayPattern"), "day");
    EXPECT_EQ(field(rc[3], "recurDayPattern"), "ordinal");
    // BRC entries have no duration element at all, unlike elements that are written but do not
    // apply.
    EXPECT_EQ(field(entriesOf(path, 2)[0], "duration"), "<absent>");
    EXPECT_EQ(field(once, "autoFix"), "<absent>");
}

// The version is a record text: it is stored as it is, whatever it holds.
TEST_F(ScheduleSettingTest, TheVersionIsWrittenLiterally) {
    read();
    BGASchdSetting s{};
    // The markup characters must be escaped once on the way out and restored once on the way in,
    // so the version comes back with the same six characters.
    std::strcpy(s.version, "a&b<c;");
    ASSERT_EQ(writeBGASchdSetting(&s), SWSETTING_OK);
    EXPECT_STREQ(read().version, "a&b<c;");
    // A byte that is not valid UTF-8 is taken as the character of the same code, so 0xE9 comes
    // back as the two bytes C3 A9. Three bytes become five, which still fits the field.
    std::strcpy(s.version, "\xe9t\xe9");  // not UTF-8
    ASSERT_EQ(writeBGASchdSetting(&s), SWSETTING_OK);
    EXPECT_STREQ(read().version, "\xc3\xa9t\xc3\xa9");
}

TEST_F(ScheduleSettingTest, ADamagedFileStaysAndFailsBothCalls) {
    // These are an unfinished document, an empty file and plain text. A missing file is replaced
    // by the default one on a read, but a file that exists and does not parse is left for both
    // calls to report.
    for (const std::string &damaged :
         {std::string("<BGASchdSetting><overall>"), std::string(""), std::string("plain")}) {
        writeFile(path, damaged);
        BGASchdSetting start{};
        // The 3 shows that a failed read leaves the caller's record alone.
        start.numRCSchd = 3;
        const BGASchdSetting s = read(start, SWSETTING_E_PARSE);
        EXPECT_EQ(std::memcmp(&s, &start, sizeof s), 0);
        EXPECT_EQ(writeBGASchdSetting(&start), SWSETTING_E_PARSE);
        EXPECT_EQ(readFile(path), damaged);
    }
}

TEST_F(ScheduleSettingTest, AWriteWithoutAFileCreatesNone) {
    const BGASchdSetting s = fullRecord();
    // The write loads the existing file first and fails at that step, before anything is created.
    // Only a read makes the default file, so the folder must stay empty.
    EXPECT_EQ(writeBGASchdSetting(&s), SWSETTING_E_PARSE);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(ScheduleSettingTest, AFailedSaveReportsAndKeepsThePreviousFile) {
    read();
    const auto before = readFile(path);
    const BGASchdSetting s = fullRecord();
    {
        swsetting::test::SavesFail failing(path);
        // The file loads, so the error is the one for saving, not the one for parsing.
        EXPECT_EQ(writeBGASchdSetting(&s), SWSETTING_E_SAVE);
    }
    EXPECT_EQ(readFile(path), before);
}

// Only a result of exactly 1 from the agent names the folder; the stand-in
// agent reports 0 for a folder it cannot give.
TEST_F(ScheduleSettingTest, WithoutAFolderTheCurrentFolderIsUsed) {
    // The current folder belongs to the whole process, so it is kept and put back for the tests
    // that follow. The checks in between do not return early, so the restoring line is reached
    // when one fails.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    {
        // A folder name of 300 characters is one the agent cannot give, so the read falls back to
        // the current folder and creates its default file there.
        swsetting::test::ScopedEnvironment tooLong("AGENT_SETTING_PATH", std::string(300, 'd'));
        const BGASchdSetting s = read();
        EXPECT_STREQ(s.version, "1.0");
    }
    std::filesystem::current_path(old);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
