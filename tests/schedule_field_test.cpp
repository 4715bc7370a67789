// The schedule field codec: element texts to record fields and back.
#include "families/schedule_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace swsetting {
namespace {

using Kind = BGASchdKind;

// Zero reference for the memcmp checks below. Comparing whole slots or records with it shows up a
// byte stored anywhere, not just in the field a test looks at.
const BGASchdSetting kZero{};

// The defaults point at the MP slot, so a test that names no kind must look for its result in
// s.mpSchd. A text of std::nullopt stands for an element with no text at all, which is a different
// input from "".
void read(BGASchdSetting &s, const char *name, std::optional<std::string> text,
          Kind kind = Kind::MP, int index = 0) {
    readBGASchdField(name, text, s, kind, index);
}

// Gives back the text up to its first NUL, so tests can compare it with ==.
std::string write(const BGASchdSetting &s, const char *name, Kind kind = Kind::MP, int index = 0) {
    char text[kScheduleTextSize];
    // Filling with 'x' makes a missing terminator visible; a buffer that happened to hold zeros
    // would hide it.
    std::memset(text, 'x', sizeof text);
    writeBGASchdField(name, s, kind, index, text);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
}

// Numbers wrap to the width of their field instead of being clamped or refused. In an 8-bit count
// 300 becomes 300 - 256 = 44 and -1 becomes 255, in the 16-bit year 70000 becomes 70000 - 65536 =
// 4464, and in the 32-bit duration 4294967297, which is 2^32 + 1, becomes 1. Leading blanks are
// skipped, reading stops at the first other character, and a text with no number gives 0.
TEST(ScheduleField, NumbersKeepTheirLowBits) {
    struct Case {
        const char *name;
        std::optional<std::string> text;
        long long expected;
    };
    const Case cases[] = {
        {"recurCount", "300", 44},      {"recurCount", "-1", 255},
        {"recurCount", "  12x", 12},    {"recurCount", "(null)", 0},
        {"recurCount", "", 0},          {"recurCount", std::nullopt, 0},
        {"recurCount", "abc", 0},       {"startDateYear", "70000", 4464},
        {"startTime", "65535", 65535},  {"duration", "-5", -5},
        {"duration", "4294967297", 1},  {"numMPSchd", "300", 44},
        {"maxNumNTPSchd", "(null)", 0},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        // With every byte at 0x11 an expected 0 has to be stored by the read; in a zeroed record
        // an ignored element would pass as well.
        std::memset(&s, 0x11, sizeof s);
        read(s, c.name, c.text);
        const std::string name = c.name;
        // The last branch takes every name not listed before it, so a new case for another field
        // needs its own branch here. The type long long holds signed and unsigned fields alike
        // without changing their values.
        long long got = name == "recurCount"      ? s.mpSchd.recurCount
                        : name == "startDateYear" ? s.mpSchd.startDateYear
                        : name == "startTime"     ? s.mpSchd.startTime
                        : name == "duration"      ? s.mpSchd.duration
                        : name == "numMPSchd"     ? s.numMPSchd
                                                  : s.maxNumNTPSchd;
        EXPECT_EQ(got, c.expected) << c.name << " " << c.text.value_or("<none>");
    }
}

// Every count and maximum has its own element and field.
TEST(ScheduleField, CountsAndMaxima) {
    const std::pair<const char *, std::uint8_t BGASchdSetting::*> fields[] = {
        {"numMPSchd", &BGASchdSetting::numMPSchd},
        {"numRCSchd", &BGASchdSetting::numRCSchd},
        {"numBRCSchd", &BGASchdSetting::numBRCSchd},
        {"numSCSchd", &BGASchdSetting::numSCSchd},
        {"numPSOnSchd", &BGASchdSetting::numPSOnSchd},
        {"numPSOffSchd", &BGASchdSetting::numPSOffSchd},
        {"numNTPSchd", &BGASchdSetting::numNTPSchd},
        {"maxNumMPSchd", &BGASchdSetting::maxNumMPSchd},
        {"maxNumRCSchd", &BGASchdSetting::maxNumRCSchd},
        {"maxNumBRCSchd", &BGASchdSetting::maxNumBRCSchd},
        {"maxNumSCSchd", &BGASchdSetting::maxNumSCSchd},
        {"maxNumPSOnSchd", &BGASchdSetting::maxNumPSOnSchd},
        {"maxNumPSOffSchd", &BGASchdSetting::maxNumPSOffSchd},
        {"maxNumNTPSchd", &BGASchdSetting::maxNumNTPSchd},
    };
    // One name at a time goes into a zeroed record, and the whole record is then compared with one
    // where only that member is 201. A name tied to a neighbour's field fails even though some
    // field did receive the value.
    for (const auto &[name, field] : fields) {
        BGASchdSetting s{};
        read(s, name, "201");
        BGASchdSetting expected{};
        expected.*field = 201;
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0) << name;
        EXPECT_EQ(write(s, name), "201") << name;
        // A zero count is written as a number; "(null)" is kept for elements that do not apply.
        EXPECT_EQ(write(BGASchdSetting{}, name), "0") << name;
    }
}

// Keywords match by exact case, and a text that matches none stores 0 rather than leaving the
// field alone. For recurType that makes an unknown word the same as "once", while for recurEndType
// 0 is a value no keyword gives.
TEST(ScheduleField, KeywordsAreReadExactly) {
    struct Case {
        const char *name;
        const char *text;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"enabled", "true", 1},           {"enabled", "TRUE", 0},
        {"enabled", "True", 0},           {"enabled", "1", 0},
        {"enabled", "(null)", 0},         {"recurType", "daily", 1},
        {"recurType", "weekly", 2},       {"recurType", "monthly", 3},
        {"recurType", "once", 0},         {"recurType", "Daily", 0},
        {"recurType", "(null)", 0},       {"recurEndType", "no end", 1},
        {"recurEndType", "end count", 2}, {"recurEndType", "end date", 3},
        {"recurEndType", "No end", 0},    {"recurEndType", "(null)", 0},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        // Each field starts at 127, a value no case expects, so the zeros in the table prove a
        // store.
        std::memset(&s.mpSchd, 0x7F, sizeof s.mpSchd);
        read(s, c.name, c.text);
        const std::string name = c.name;
        const std::uint8_t got = name == "enabled"     ? s.mpSchd.enabled
                                 : name == "recurType" ? s.mpSchd.recurType
                                                       : s.mpSchd.recurEndType;
        EXPECT_EQ(got, c.expected) << c.name << " " << c.text;
    }
    // The day pattern is read only while the slot's recurType is 3, so it cannot share the table
    // above, whose slots hold 127 there. Starting from 7 shows that both 1 and 0 are really
    // stored.
    BGASchdSetting monthly{};
    monthly.mpSchd.recurType = 3;
    monthly.mpSchd.recurDayPattern = 7;
    read(monthly, "recurDayPattern", "ordinal");
    EXPECT_EQ(monthly.mpSchd.recurDayPattern, 1);
    read(monthly, "recurDayPattern", "(null)");
    EXPECT_EQ(monthly.mpSchd.recurDayPattern, 0);
}

// Writing turns a value outside the known range into a fallback keyword, so a round trip may
// change the record. An enabled of 2 is written "true" and read as 1, a recurType of 4 is written
// "once" and read as 0, and a recurEndType of 0 is written "no end" and read as 1.
TEST(ScheduleField, KeywordsAreWrittenAndReadBack) {
    struct Case {
        const char *name;
        std::uint8_t BGASchd::*field;
        std::uint8_t value;
        const char *text;
        std::uint8_t readBack;
    };
    const Case cases[] = {
        {"enabled", &BGASchd::enabled, 0, "false", 0},
        {"enabled", &BGASchd::enabled, 1, "true", 1},
        {"enabled", &BGASchd::enabled, 2, "true", 1},
        {"recurType", &BGASchd::recurType, 0, "once", 0},
        {"recurType", &BGASchd::recurType, 1, "daily", 1},
        {"recurType", &BGASchd::recurType, 2, "weekly", 2},
        {"recurType", &BGASchd::recurType, 3, "monthly", 3},
        {"recurType", &BGASchd::recurType, 4, "once", 0},
        {"recurType", &BGASchd::recurType, 255, "once", 0},
        {"recurEndType", &BGASchd::recurEndType, 0, "no end", 1},
        {"recurEndType", &BGASchd::recurEndType, 1, "no end", 1},
        {"recurEndType", &BGASchd::recurEndType, 2, "end count", 2},
        {"recurEndType", &BGASchd::recurEndType, 3, "end date", 3},
        {"recurEndType", &BGASchd::recurEndType, 9, "no end", 1},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        s.mpSchd.*c.field = c.value;
        const std::string text = write(s, c.name);
        EXPECT_EQ(text, c.text) << c.name << " " << int{c.value};
        BGASchdSetting back{};
        read(back, c.name, text);
        EXPECT_EQ(back.mpSchd.*c.field, c.readBack) << c.name << " " << int{c.value};
    }
    BGASchdSetting monthly{};
    monthly.mpSchd.recurType = 3;
    // The pattern has no fallback keyword: 2 gives "(null)" even in a monthly slot.
    const std::pair<std::uint8_t, const char *> patterns[] = {
        {0, "day"}, {1, "ordinal"}, {2, "(null)"}};
    for (const auto &[value, text] : patterns) {
        monthly.mpSchd.recurDayPattern = value;
        EXPECT_EQ(write(monthly, "recurDayPattern"), text) << int{value};
    }
    BGASchdSetting negative{};
    negative.mpSchd.duration = -90;
    EXPECT_EQ(write(negative, "duration"), "-90");
}

// The field is eight bytes and a read keeps at most seven characters plus the NUL, so "123456789"
// is cut to "1234567". "(null)" and the empty version stand for each other: the first reads as
// empty and the second is written as "(null)".
TEST(ScheduleField, Version) {
    BGASchdSetting s{};
    read(s, "version", "1.0");
    EXPECT_STREQ(s.version, "1.0");
    EXPECT_EQ(write(s, "version"), "1.0");
    read(s, "version", "123456789");
    EXPECT_STREQ(s.version, "1234567");
    read(s, "version", "(null)");
    EXPECT_STREQ(s.version, "");
    EXPECT_EQ(write(s, "version"), "(null)");
    // The writer must stop at the end of the field by its size, since no terminator stops it:
    // eight bytes give exactly eight characters.
    std::memset(s.version, 'v', sizeof s.version);  // no NUL
    EXPECT_EQ(write(s, "version"), "vvvvvvvv");
}

// The recurrence elements by recurType (and recurDayPattern), as the slot
// stands: the elements that do not apply give "(null)" and read nothing.
TEST(ScheduleField, RecurrenceElementsFollowTheSlot) {
    const char *names[] = {"recurInterval",   "recurMask",    "recurDayPattern",
                           "recurDayOfMonth", "recurOrdinal", "recurDayOfWeek"};
    struct Case {
        const char *label;
        std::uint8_t type, pattern;
        std::vector<std::string> texts;  // in the order of names
    };
    const std::string n = "(null)";
    // Every row describes the same slot contents under another type and pattern. In the ordinal
    // row recurOrdinal gives 17, the value put in recurDayOfMonth: both elements use that one
    // field, and the pattern decides which of them applies.
    const Case cases[] = {
        {"once", 0, 0, {n, n, n, n, n, n}},
        {"daily", 1, 0, {"5", n, n, n, n, n}},
        {"weekly", 2, 0, {"5", "9", n, n, n, n}},
        {"monthly by day", 3, 0, {n, "2309", "day", "17", n, n}},
        {"monthly by ordinal", 3, 1, {n, "2309", "ordinal", n, "17", "4"}},
        {"unknown type", 6, 1, {n, n, n, n, n, n}},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        BGASchd &slot = s.mpSchd;
        slot.recurType = c.type;
        slot.recurDayPattern = c.pattern;
        // The weekly interval and mask share their bytes with the 16-bit monthly mask, so this one
        // setup serves both views. The interval is the low byte.
        slot.recur.weekly.recurInterval = 5;
        slot.recur.weekly.recurMask = 9;  // monthly view: 9 * 256 + 5
        slot.recurDayOfMonth = 17;
        slot.recurDayOfWeek = 4;
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(write(s, names[i]), c.texts[i]) << c.label << " " << names[i];

        // Reading changes exactly the fields whose elements apply.
        for (std::size_t i = 0; i < std::size(names); ++i) {
            // This element takes keywords, so the number used as a probe below does not suit it.
            if (std::string(names[i]) == "recurDayPattern") continue;
            BGASchdSetting before = s;
            // The probe differs from every value set above (5, 9, 17, 4 and 2309), so a store
            // always changes the bytes and an unchanged record means the element was skipped.
            read(s, names[i], "3");
            const bool changed = std::memcmp(&before, &s, sizeof s) != 0;
            EXPECT_EQ(changed, c.texts[i] != n) << c.label << " " << names[i];
            // Restoring the record keeps one probe from affecting the next, as each read depends
            // on what the slot holds.
            s = before;
        }
    }
}

// A monthly slot keeps all 16 bits of 300. A weekly slot keeps the low byte, 300 - 256 = 44, and
// must leave the interval beside it alone.
TEST(ScheduleField, TheMaskTakesTheViewOfItsType) {
    BGASchdSetting s{};
    s.mpSchd.recurType = 3;
    read(s, "recurMask", "300");
    EXPECT_EQ(s.mpSchd.recur.monthly.recurMask, 300);
    s.mpSchd.recurType = 2;
    // Clearing the monthly mask has to come before setting the interval: they share storage, and
    // the other order would wipe the 6.
    s.mpSchd.recur.monthly.recurMask = 0;
    s.mpSchd.recur.weekly.recurInterval = 6;
    read(s, "recurMask", "300");
    EXPECT_EQ(s.mpSchd.recur.weekly.recurMask, 44);
    EXPECT_EQ(s.mpSchd.recur.weekly.recurInterval, 6);
}

// Each kind has its slot; RC picks its slot by index, the others ignore it.
TEST(ScheduleField, SlotsByKindAndIndex) {
    struct Case {
        Kind kind;
        int index;
        BGASchd BGASchdSetting::*slot;
        int rc;  // the RC slot, or -1
    };
    // The nonzero indexes given with MP, SC and NTP show that those kinds ignore the index.
    const Case cases[] = {
        {Kind::MP, 3, &BGASchdSetting::mpSchd, -1},
        {Kind::BRC, 0, &BGASchdSetting::brcSchd, -1},
        {Kind::SC, 2, &BGASchdSetting::scSchd, -1},
        {Kind::PSOn, 0, &BGASchdSetting::psOnSchd, -1},
        {Kind::PSOff, 0, &BGASchdSetting::psOffSchd, -1},
        {Kind::NTP, 9, &BGASchdSetting::ntpSchd, -1},
        {Kind::RC, 0, nullptr, 0},
        {Kind::RC, 3, nullptr, 3},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        read(s, "startTime", "1234", c.kind, c.index);
        BGASchdSetting expected{};
        // The rc test must come first, because the RC rows carry a null member pointer that cannot
        // be applied to the record.
        BGASchd &slot = c.rc >= 0 ? expected.rcSchd[c.rc].schd : expected.*c.slot;
        slot.startTime = 1234;
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0) << int(c.kind) << " " << c.index;
        EXPECT_EQ(write(s, "startTime", c.kind, c.index), "1234");
    }
    // No slot: RC past its four slots, and code 6.
    for (const auto &[kind, index] :
         {std::pair{Kind::RC, 4}, std::pair{Kind::RC, -1}, std::pair{static_cast<Kind>(6), 0}}) {
        // Without a slot a read stores nothing and a slot element is written as "(null)". The
        // counts belong to the record itself, so numMPSchd still gives "0" whatever the kind.
        BGASchdSetting s{};
        read(s, "startTime", "1234", kind, index);
        read(s, "deviceID", "1,2", kind, index);
        EXPECT_EQ(std::memcmp(&s, &kZero, sizeof s), 0);
        EXPECT_EQ(write(s, "startTime", kind, index), "(null)");
        EXPECT_EQ(write(s, "numMPSchd", kind, index), "0");
    }
}

TEST(ScheduleField, ElementsOfSomeKindsOnly) {
    const Kind all[] = {Kind::MP,   Kind::RC,    Kind::BRC, Kind::SC,
                        Kind::PSOn, Kind::PSOff, Kind::NTP};
    for (const Kind kind : all) {
        const bool withDuration =
            kind == Kind::MP || kind == Kind::RC || kind == Kind::PSOn || kind == Kind::PSOff;
        BGASchdSetting s{};
        read(s, "duration", "77", kind);
        // Index 0 has a slot for each of the seven kinds, so the pointer can be used without a
        // test.
        EXPECT_EQ(scheduleSlot(s, kind, 0)->duration, withDuration ? 77 : 0) << int(kind);
        // Written for any kind that asks.
        scheduleSlot(s, kind, 0)->duration = 66;
        EXPECT_EQ(write(s, "duration", kind), "66") << int(kind);

        const bool rc = kind == Kind::RC;
        // The snapshot comes after the duration checks, so only the four elements read next can
        // make a difference. They must change an RC slot and leave every other kind as it was.
        BGASchdSetting before = s;
        read(s, "autoFix", "true", kind);
        read(s, "pause", "true", kind);
        read(s, "numLogicalDrive", "2", kind);
        read(s, "deviceID", "8,9", kind);
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s) != 0, rc) << int(kind);
        // For RC the device list has a text here because numLogicalDrive was read as 2 just
        // before; with a count of 0 it would be "(null)" too.
        for (const char *name : {"autoFix", "pause", "numLogicalDrive", "deviceID"})
            EXPECT_EQ(write(s, name, kind) == "(null)", !rc) << name << " " << int(kind);
    }
    BGASchdSetting s{};
    read(s, "autoFix", "true", Kind::RC, 1);
    read(s, "pause", "yes", Kind::RC, 1);
    EXPECT_EQ(s.rcSchd[1].autoFix, 1);
    EXPECT_EQ(s.rcSchd[1].pause, 0);
    EXPECT_EQ(write(s, "autoFix", Kind::RC, 1), "true");
    EXPECT_EQ(write(s, "pause", Kind::RC, 1), "false");
}

// The text is cut at its commas and every piece fills one entry, an empty piece as 0: "12," gives
// 12 and 0, and "" still gives one 0. Characters that are not digits are dropped from a piece and
// the digits joined, so "1a2" is 12. Values wrap to 16 bits, 70000 to 4464.
TEST(ScheduleField, DeviceListsRead) {
    struct Case {
        std::string text;
        std::vector<std::uint16_t> stored;  // the first entries; the rest keep 99
    };
    const Case cases[] = {
        {"3,5,7", {3, 5, 7}}, {"3,,7", {3, 0, 7}}, {"12,", {12, 0}},  {"", {0}},
        {"(null)", {0}},      {",", {0, 0}},       {"70000", {4464}}, {"1a2, 3", {12, 3}},
    };
    for (const Case &c : cases) {
        BGASchdSetting s{};
        // Entries still at 99 afterwards were not written, which shows where each list ended.
        for (std::uint16_t &device : s.rcSchd[2].deviceID) device = 99;
        s.rcSchd[2].numLogicalDrive = 5;
        read(s, "deviceID", c.text, Kind::RC, 2);
        for (std::size_t i = 0; i < kMaxDevices; ++i)
            ASSERT_EQ(s.rcSchd[2].deviceID[i], i < c.stored.size() ? c.stored[i] : 99)
                << c.text << " entry " << i;
        // The count has its own element and is not derived from the length of the list.
        EXPECT_EQ(s.rcSchd[2].numLogicalDrive, 5) << c.text;
    }
    // Pieces past the 256 entries are left out; the next slot is untouched.
    std::string many;
    // The pieces are 0 to 299, each at the entry of its own number, so the last entry, 255, must
    // hold 255 and the rest must go nowhere.
    for (int i = 0; i < 300; ++i) many += std::to_string(i) + ",";
    BGASchdSetting s{};
    read(s, "deviceID", many, Kind::RC, 2);
    EXPECT_EQ(s.rcSchd[2].deviceID[255], 255);
    EXPECT_EQ(std::memcmp(&s.rcSchd[3], &kZero.rcSchd[3], sizeof s.rcSchd[3]), 0);
}

// numLogicalDrive decides how many entries are written: with 3 the fourth device, 9, is left out,
// and with 0 the text is "(null)" whatever the array holds.
TEST(ScheduleField, DeviceListsWritten) {
    BGASchdSetting s{};
    BGARCSchd &rc = s.rcSchd[1];
    rc.deviceID[0] = 3;
    rc.deviceID[1] = 5;
    rc.deviceID[2] = 7;
    rc.deviceID[3] = 9;
    rc.numLogicalDrive = 3;
    EXPECT_EQ(write(s, "deviceID", Kind::RC, 1), "3,5,7");
    EXPECT_EQ(write(s, "numLogicalDrive", Kind::RC, 1), "3");
    rc.numLogicalDrive = 0;
    EXPECT_EQ(write(s, "deviceID", Kind::RC, 1), "(null)");

    // At most 256 entries, and only whole numbers that fit the text buffer.
    for (std::uint16_t &device : rc.deviceID) device = 999;
    // A count above the array's 256 entries must not make the writer read past it.
    rc.numLogicalDrive = 300;
    std::string all = "999";
    for (int i = 1; i < 256; ++i) all += ",999";
    // The length is 256 * 3 digits plus 255 commas, which makes 1023.
    EXPECT_EQ(write(s, "deviceID", Kind::RC, 1), all);  // 1023 characters
    for (std::uint16_t &device : rc.deviceID) device = 65535;
    const std::string longest = write(s, "deviceID", Kind::RC, 1);
    EXPECT_LE(longest.size(), kScheduleTextSize - 1);
    // The first number takes 5 characters and each later one 6 with its comma, so a list of whole
    // numbers leaves 5 when divided by 6. All 256 would need 1535 characters.
    EXPECT_EQ(longest.size() % 6, 5u);
    EXPECT_EQ(longest.substr(longest.size() - 6), ",65535");
}

// Names match by exact case, and an unknown one is neither an error nor a store. lastUpdateTime
// belongs here although settings files carry it, because the record has no field for it.
TEST(ScheduleField, NamesOutsideTheTable) {
    for (const char *name : {"lastUpdateTime", "Enabled", "recurtype", "", "MPSchd"}) {
        BGASchdSetting s{};
        std::memset(&s, 0x22, sizeof s);
        const BGASchdSetting before = s;
        read(s, name, "1");
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << name;
        EXPECT_EQ(write(s, name), "(null)") << name;
    }
}

// The order is part of the check. recurType stands before the interval and mask, and
// recurDayPattern before the day and ordinal elements, because whether those apply is decided from
// what the slot already holds when they are read.
TEST(ScheduleField, EntryElementsByKind) {
    const std::vector<std::string> plain = {
        "enabled",         "recurType",       "startTime",      "recurInterval",  "recurMask",
        "recurDayPattern", "recurDayOfMonth", "recurOrdinal",   "recurDayOfWeek", "recurEndType",
        "recurCount",      "startDateDay",    "startDateMonth", "startDateYear",  "endDateDay",
        "endDateMonth",    "endDateYear"};
    auto withDuration = plain;
    // Position 2 puts duration between recurType and startTime.
    withDuration.insert(withDuration.begin() + 2, "duration");
    auto rc = withDuration;
    rc.insert(rc.end(), {"autoFix", "pause", "numLogicalDrive", "deviceID"});
    auto names = [](Kind kind) {
        const auto span = entryFieldNames(kind);
        return std::vector<std::string>(span.begin(), span.end());
    };
    EXPECT_EQ(names(Kind::MP), withDuration);
    EXPECT_EQ(names(Kind::RC), rc);
    EXPECT_EQ(names(Kind::BRC), plain);
    EXPECT_EQ(names(Kind::SC), plain);
    EXPECT_EQ(names(Kind::PSOn), withDuration);
    EXPECT_EQ(names(Kind::PSOff), withDuration);
    EXPECT_EQ(names(Kind::NTP), plain);
}

}  // namespace
}  // namespace swsetting
