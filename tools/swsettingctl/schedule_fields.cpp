// The background-activity schedules ("bgasetting.xml"): seven kinds, one
// slot each but four for RC; a kind's count decides which slots are in use.
#include <swsetting/swsetting.h>

#include <cstddef>

#include "family.h"

namespace swsettingctl {

namespace {

using S = BGASchdSetting;
using Slot = BGASchd;

bool monthly(const unsigned char *slot) {
    return slot[offsetof(Slot, recurType)] == 3;
}
bool notMonthly(const unsigned char *slot) {
    return !monthly(slot);
}
bool byDay(const unsigned char *slot) {
    return slot[offsetof(Slot, recurDayPattern)] == 0;
}
bool byOrdinal(const unsigned char *slot) {
    return !byDay(slot);
}

Node viewOf(Node node, bool (*applies)(const unsigned char *)) {
    node.applies = applies;
    return node;
}

// The fields of one slot; kinds MP, RC, PSOn and PSOff carry a duration.
std::vector<Node> slotFields(bool duration) {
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
                           false)),
        booleanField("enabled", offsetof(Slot, enabled)),
        codeField("recurType", offsetof(Slot, recurType), 1,
                  {{0, "once"}, {1, "daily"}, {2, "weekly"}, {3, "monthly"}}, true),
        unsignedField("startTime", offsetof(Slot, startTime), 2),
    };
    if (duration)
        fields.push_back(
            signedField("duration", offsetof(Slot, duration), 4, INT32_MIN, INT32_MAX));
    const std::vector<Node> rest{
        viewOf(unsignedField("recurInterval", recur, 1), notMonthly),
        viewOf(unsignedField("recurMask", recur + 1, 1), notMonthly),
        viewOf(unsignedField("recurMask", recur, 2), monthly),
        codeField("recurDayPattern", offsetof(Slot, recurDayPattern), 1,
                  {{0, "day"}, {1, "ordinal"}}, true),
        viewOf(unsignedField("recurDayOfMonth", offsetof(Slot, recurDayOfMonth), 1), byDay),
        viewOf(unsignedField("recurOrdinal", offsetof(Slot, recurOrdinal), 1), byOrdinal),
        unsignedField("recurDayOfWeek", offsetof(Slot, recurDayOfWeek), 1),
        codeField("recurEndType", offsetof(Slot, recurEndType), 1,
                  {{0, "unset"}, {1, "no end"}, {2, "end count"}, {3, "end date"}}, true),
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

Node slot(const char *name, std::size_t offset, bool duration,
          std::size_t (*inUse)(const unsigned char *), const char *countName) {
    return counted(group(name, offset, slotFields(duration)), inUse, countName);
}

Node rcSlots() {
    std::vector<Node> fields = slotFields(true);
    fields.push_back(booleanField("autoFix", offsetof(BGARCSchd, autoFix)));
    fields.push_back(booleanField("pause", offsetof(BGARCSchd, pause)));
    fields.push_back(listField("deviceID", offsetof(BGARCSchd, deviceID),
                               sizeof BGARCSchd::deviceID / sizeof BGARCSchd::deviceID[0],
                               offsetof(BGARCSchd, numLogicalDrive)));
    return counted(array("rc", offsetof(S, rcSchd), 4, sizeof(BGARCSchd), std::move(fields)),
                   countAt<offsetof(S, numRCSchd)>, "numRCSchd");
}

const Node &scheduleLayout() {
    static const Node root = group(
        "", 0,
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
            slot("mp", offsetof(S, mpSchd), true, countAt<offsetof(S, numMPSchd)>, "numMPSchd"),
            rcSlots(),
            slot("brc", offsetof(S, brcSchd), false, countAt<offsetof(S, numBRCSchd)>,
                 "numBRCSchd"),
            slot("sc", offsetof(S, scSchd), false, countAt<offsetof(S, numSCSchd)>, "numSCSchd"),
            slot("psOn", offsetof(S, psOnSchd), true, countAt<offsetof(S, numPSOnSchd)>,
                 "numPSOnSchd"),
            slot("psOff", offsetof(S, psOffSchd), true, countAt<offsetof(S, numPSOffSchd)>,
                 "numPSOffSchd"),
            slot("ntp", offsetof(S, ntpSchd), false, countAt<offsetof(S, numNTPSchd)>,
                 "numNTPSchd"),
        });
    return root;
}

}  // namespace

const Family scheduleFamily{"schedules",
                            "schedules",
                            "bgasetting.xml",
                            sizeof(S),
                            scheduleLayout,
                            onRecord<S, readBGASchdSetting>,
                            onRecord<const S, writeBGASchdSetting>};

}  // namespace swsettingctl
