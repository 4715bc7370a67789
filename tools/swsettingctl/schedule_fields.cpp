// The background-activity schedules ("bgasetting.xml"): seven kinds, one
// slot each but four for RC; a kind's count decides which slots are in use.
// The recurrence fields are stored only for the recurrence types that use
// them; the rest of a slot always.
#include <swsetting/swsetting.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "family.h"

namespace swsettingctl {

namespace {

using S = BGASchdSetting;
using Slot = BGASchd;

// The conditions of slotFields work on a slot's raw bytes and find each field by its offset in
// BGASchd. The same field list serves the RC slots, so BGARCSchd must keep these common fields at
// the same offsets as BGASchd.
uint8_t recurType(const unsigned char *slot) {
    return slot[offsetof(Slot, recurType)];
}
// Daily is 1 and weekly 2, the codes that slotFields names for recurType; a change to either list
// has to be made in both places.
bool dailyOrWeekly(const unsigned char *slot) {
    return recurType(slot) == 1 || recurType(slot) == 2;
}
bool weekly(const unsigned char *slot) {
    return recurType(slot) == 2;
}
bool monthly(const unsigned char *slot) {
    return recurType(slot) == 3;
}
// The type is tested as well as the pattern because 0 is also what a fresh slot holds there: with
// the pattern alone, a slot that runs once would count as monthly by day and offer
// recurDayOfMonth.
bool monthlyByDay(const unsigned char *slot) {
    return monthly(slot) && slot[offsetof(Slot, recurDayPattern)] == 0;
}
bool monthlyByOrdinal(const unsigned char *slot) {
    return monthly(slot) && slot[offsetof(Slot, recurDayPattern)] == 1;
}

// A slot as the library reads back one it has just written new: its kind
// set, "no end", everything else 0.
template <uint8_t Kind, std::size_t Size>
void freshSlot(unsigned char *slot) {
    // Size is the full size of the slot type, larger than BGASchd where the RC fields follow, so
    // those are cleared too. The clearing has to come first, or it would undo the kind and the end
    // type set below it.
    std::memset(slot, 0, Size);
    slot[offsetof(Slot, kind)] = Kind;
    slot[offsetof(Slot, recurEndType)] = 1;
}

// The fields of one slot; kinds MP, RC, PSOn and PSOff carry a duration.
std::vector<Node> slotFields(bool duration) {
    // The bytes at recur have two layouts. Daily and weekly slots keep the interval in the first
    // byte, and weekly ones a one-byte mask in the second; monthly slots keep one two-byte mask
    // across both. Interval 2 with mask 0x22 is stored as 02 22, which a little-endian machine
    // would read as the monthly mask 0x2202, so recurType must be known before these bytes mean
    // anything.
    const std::size_t recur = offsetof(Slot, recur);
    std::vector<Node> fields{
        readOnly(codeField("kind", offsetof(Slot, kind), 1,
                           {{SWSETTING_BGA_KIND_MP, "MP"},
                            {SWSETTING_BGA_KIND_RC, "RC"},
                            {SWSETTING_BGA_KIND_BRC, "BRC"},
                            {SWSETTING_BGA_KIND_SC, "SC"},
                            {SWSETTING_BGA_KIND_PSON, "PSOn"},
                            {SWSETTING_BGA_KIND_PSOFF, "PSOff"},
                            {SWSETTING_BGA_KIND_NTP, "NTP"}},
                           false),
                 "a read sets it from the list the entry is in"),
        booleanField("enabled", offsetof(Slot, enabled)),
        codeField("recurType", offsetof(Slot, recurType), 1,
                  {{0, "once"}, {1, "daily"}, {2, "weekly"}, {3, "monthly"}}, true),
        unsignedField("startTime", offsetof(Slot, startTime), 2),
    };
    // Added between the two lists so that duration comes right after startTime. BRC, SC and NTP
    // slots pass false and have no such field at all, rather than one that is hidden by a
    // condition.
    if (duration)
        fields.push_back(
            signedField("duration", offsetof(Slot, duration), 4, INT32_MIN, INT32_MAX));
    // The two recurMask entries are views of different width on the shared recur bytes. Their
    // conditions exclude each other, as recurType cannot be 2 and 3 at once, so at most one
    // applies to a slot. Both give the same wording, since the user sees a single name whichever
    // view is meant.
    const std::vector<Node> rest{
        viewOf(unsignedField("recurInterval", recur, 1), dailyOrWeekly,
               "recurType is daily or weekly"),
        viewOf(unsignedField("recurMask", recur + 1, 1), weekly, "recurType is weekly or monthly"),
        viewOf(unsignedField("recurMask", recur, 2), monthly, "recurType is weekly or monthly"),
        viewOf(codeField("recurDayPattern", offsetof(Slot, recurDayPattern), 1,
                         {{0, "day"}, {1, "ordinal"}}, true),
               monthly, "recurType is monthly"),
        viewOf(unsignedField("recurDayOfMonth", offsetof(Slot, recurDayOfMonth), 1), monthlyByDay,
               "recurType is monthly and recurDayPattern is day"),
        viewOf(unsignedField("recurOrdinal", offsetof(Slot, recurOrdinal), 1), monthlyByOrdinal,
               "recurType is monthly and recurDayPattern is ordinal"),
        viewOf(unsignedField("recurDayOfWeek", offsetof(Slot, recurDayOfWeek), 1), monthlyByOrdinal,
               "recurType is monthly and recurDayPattern is ordinal"),
        codeField("recurEndType", offsetof(Slot, recurEndType), 1,
                  {{0, "unset", "is written as 1 (no end)"},
                   {1, "no end"},
                   {2, "end count"},
                   {3, "end date"}},
                  true),
        unsignedField("recurCount", offsetof(Slot, recurCount), 1),
        unsignedField("startDateDay", offsetof(Slot, startDateDay), 1),
        unsignedField("startDateMonth", offsetof(Slot, startDateMonth), 1),
        unsignedField("startDateYear", offsetof(Slot, startDateYear), 2),
        unsignedField("endDateDay", offsetof(Slot, endDateDay), 1),
        unsignedField("endDateMonth", offsetof(Slot, endDateMonth), 1),
        unsignedField("endDateYear", offsetof(Slot, endDateYear), 2),
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

// The list's text is an element's: the file holds 1023 bytes of it.
std::string deviceListRefusal(std::string_view, const unsigned char *slot, const unsigned char *) {
    // The cast holds only for a pointer to the start of a whole RC slot. rcSlots is the one place
    // that attaches this check, and its array steps by sizeof(BGARCSchd).
    const auto &rc = *reinterpret_cast<const BGARCSchd *>(slot);
    std::size_t bytes = 0;
    // Adds up the decimal digits of each number and one separator before every number but the
    // first: 3, 12 and 105 take 1 + 3 + 4 = 8 bytes. A full list of 256 three-digit numbers takes
    // 768 + 255 = 1023 and just fits, while 256 four-digit ones would take 1279 and are refused.
    // The loop ends at 256 whatever the count says.
    for (std::size_t i = 0; i < rc.numLogicalDrive && i < 256; ++i)
        bytes += (i ? 1 : 0) + std::to_string(rc.deviceID[i]).size();
    // An empty text means no objection; an empty list takes 0 bytes and passes here.
    if (bytes <= 1023) return "";
    return "the list's text is " + std::to_string(bytes) +
           " bytes, more than the 1023 the file keeps: give fewer or smaller numbers";
}

// Describes the single slot of a kind other than RC. Count is the offset of the kind's count field
// in the settings record, not a number of slots, and countName has to name that same field:
// nothing in the code ties the two together. Kind and Count are template arguments so that countAt
// and freshSlot can be passed on as plain functions that need no further data.
template <uint8_t Kind, std::size_t Count>
Node slot(const char *name, std::size_t offset, bool duration, const char *countName) {
    return counted(group(name, offset, slotFields(duration)), countAt<Count>, countName,
                   freshSlot<Kind, sizeof(Slot)>);
}

// The four RC slots, with the common fields first and then those that BGARCSchd adds. The 4 here
// and the upper limit of numRCSchd in scheduleLayout belong together; raising only the limit would
// let the count go past the described slots.
Node rcSlots() {
    std::vector<Node> fields = slotFields(true);
    fields.push_back(booleanField("autoFix", offsetof(BGARCSchd, autoFix)));
    fields.push_back(booleanField("pause", offsetof(BGARCSchd, pause)));
    // The capacity comes from the array's own declaration and the length is kept in
    // numLogicalDrive. That count is therefore not listed as a field of its own.
    fields.push_back(
        withRefusal(listField("deviceID", offsetof(BGARCSchd, deviceID),
                              sizeof BGARCSchd::deviceID / sizeof BGARCSchd::deviceID[0],
                              offsetof(BGARCSchd, numLogicalDrive)),
                    deviceListRefusal));
    return counted(array("rc", offsetof(S, rcSchd), 4, sizeof(BGARCSchd), std::move(fields)),
                   countAt<offsetof(S, numRCSchd)>, "numRCSchd",
                   freshSlot<SWSETTING_BGA_KIND_RC, sizeof(BGARCSchd)>);
}

// The tree is built on the first call and then kept, so each caller gets the same nodes and may
// hold pointers to them, as listFields does. The root has no name and starts at offset 0, which is
// why paths begin directly with a field or slot, as in version or mp.enabled. The maxNum fields
// are plain values here and put no limit on the counts.
const Node &scheduleLayout() {
    static const Node root =
        group("", 0,
              {
                  textField("version", offsetof(S, version), sizeof S::version),
                  unsignedField("numMPSchd", offsetof(S, numMPSchd), 1),
                  unsignedField("numRCSchd", offsetof(S, numRCSchd), 1, 4),
                  unsignedField("numBRCSchd", offsetof(S, numBRCSchd), 1),
                  unsignedField("numSCSchd", offsetof(S, numSCSchd), 1),
                  unsignedField("numPSOnSchd", offsetof(S, numPSOnSchd), 1),
                  unsignedField("numPSOffSchd", offsetof(S, numPSOffSchd), 1),
                  unsignedField("numNTPSchd", offsetof(S, numNTPSchd), 1),
                  unsignedField("maxNumMPSchd", offsetof(S, maxNumMPSchd), 1),
                  unsignedField("maxNumRCSchd", offsetof(S, maxNumRCSchd), 1),
                  unsignedField("maxNumBRCSchd", offsetof(S, maxNumBRCSchd), 1),
                  unsignedField("maxNumSCSchd", offsetof(S, maxNumSCSchd), 1),
                  unsignedField("maxNumPSOnSchd", offsetof(S, maxNumPSOnSchd), 1),
                  unsignedField("maxNumPSOffSchd", offsetof(S, maxNumPSOffSchd), 1),
                  unsignedField("maxNumNTPSchd", offsetof(S, maxNumNTPSchd), 1),
                  slot<SWSETTING_BGA_KIND_MP, offsetof(S, numMPSchd)>("mp", offsetof(S, mpSchd),
                                                                      true, "numMPSchd"),
                  rcSlots(),
                  slot<SWSETTING_BGA_KIND_BRC, offsetof(S, numBRCSchd)>("brc", offsetof(S, brcSchd),
                                                                        false, "numBRCSchd"),
                  slot<SWSETTING_BGA_KIND_SC, offsetof(S, numSCSchd)>("sc", offsetof(S, scSchd),
                                                                      false, "numSCSchd"),
                  slot<SWSETTING_BGA_KIND_PSON, offsetof(S, numPSOnSchd)>(
                      "psOn", offsetof(S, psOnSchd), true, "numPSOnSchd"),
                  slot<SWSETTING_BGA_KIND_PSOFF, offsetof(S, numPSOffSchd)>(
                      "psOff", offsetof(S, psOffSchd), true, "numPSOffSchd"),
                  slot<SWSETTING_BGA_KIND_NTP, offsetof(S, numNTPSchd)>("ntp", offsetof(S, ntpSchd),
                                                                        false, "numNTPSchd"),
              });
    return root;
}

}  // namespace

// The layout is given as a function and not as a finished tree, so nothing is built while globals
// are being initialised. The size limit is the one statusText compares the file with when it does
// not load. The two onRecord adapters give the typed library calls a common shape; the write
// function is what makes dumpAll treat the family as writable.
const Family scheduleFamily{"schedules",
                            "schedules",
                            "bgasetting.xml",
                            sizeof(S),
                            true,
                            SWSETTING_SCHEDULE_FILE_MAX_SIZE,
                            scheduleLayout,
                            onRecord<S, readBGASchdSetting>,
                            onRecord<const S, writeBGASchdSetting>};

}  // namespace swsettingctl
