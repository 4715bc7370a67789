#include "families/schedule_field.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr ScheduleKind kKinds[] = {
    {BGASchdKind::MP, &BGASchdSetting::numMPSchd, "MPSchdList", "MPSchd", true},
    {BGASchdKind::RC, &BGASchdSetting::numRCSchd, "RCSchdList", "RCSchd", true},
    {BGASchdKind::BRC, &BGASchdSetting::numBRCSchd, "BRCSchdList", "BRCSchd", false},
    {BGASchdKind::SC, &BGASchdSetting::numSCSchd, "SCSchdList", "SCSchd", false},
    {BGASchdKind::PSOn, &BGASchdSetting::numPSOnSchd, "PSOnSchdList", "PSOnSchd", true},
    {BGASchdKind::PSOff, &BGASchdSetting::numPSOffSchd, "PSOffSchdList", "PSOffSchd", true},
    {BGASchdKind::NTP, &BGASchdSetting::numNTPSchd, "NTPSchdList", "NTPSchd", false},
};

const ScheduleKind *findKind(BGASchdKind code) {
    for (const ScheduleKind &kind : kKinds)
        if (kind.code == code) return &kind;
    return nullptr;
}

// Where an element stands in the file: in the overall section, in every
// entry, only in entries of kinds with a duration, or only in RC entries.
enum class Scope { Overall, Entry, DurationEntry, RCEntry };

// What the slot must hold, as it stands when the element is handled.
enum class When { Always, DailyOrWeekly, WeeklyOrMonthly, Monthly, MonthlyByDay, MonthlyByOrdinal };

constexpr std::uint8_t kDaily = 1, kWeekly = 2, kMonthly = 3;

bool holds(When when, const BGASchd *slot) {
    if (when == When::Always) return true;
    if (slot == nullptr) return false;
    const std::uint8_t type = slot->recurType;
    switch (when) {
        case When::DailyOrWeekly:
            return type == kDaily || type == kWeekly;
        case When::WeeklyOrMonthly:
            return type == kWeekly || type == kMonthly;
        case When::Monthly:
            return type == kMonthly;
        case When::MonthlyByDay:
            return type == kMonthly && slot->recurDayPattern == 0;
        case When::MonthlyByOrdinal:
            return type == kMonthly && slot->recurDayPattern == 1;
        case When::Always:
            break;
    }
    return true;
}

// The record as one element sees it: the whole record, the selected slot,
// and the RC slot when the kind is RC. Slots are null when none is selected.
struct ReadTarget {
    BGASchdSetting &setting;
    BGASchd *schd;
    BGARCSchd *rc;
};
struct WriteSource {
    const BGASchdSetting &setting;
    const BGASchd *schd;
    const BGARCSchd *rc;
};

// The caller's text buffer; pieces go in whole or not at all, so that the
// text never runs past the buffer and never ends in a cut number.
class FieldText {
public:
    explicit FieldText(char (&buffer)[kScheduleTextSize]) : buffer_(buffer) { buffer_[0] = '\0'; }
    bool append(std::string_view piece) {
        if (piece.size() > kScheduleTextSize - 1 - length_) return false;
        piece.copy(buffer_ + length_, piece.size());
        length_ += piece.size();
        buffer_[length_] = '\0';
        return true;
    }
    bool empty() const { return length_ == 0; }

private:
    char *buffer_;
    std::size_t length_ = 0;
};

// A field of the record, or of the slot or RC slot, by its member pointer.
template <typename>
struct MemberOf;
template <typename Class, typename Type>
struct MemberOf<Type Class::*> {
    using Owner = Class;
};

template <auto Field, typename Target>
auto &fieldOf(const Target &target) {
    using Owner = typename MemberOf<decltype(Field)>::Owner;
    if constexpr (std::is_same_v<Owner, BGASchdSetting>)
        return target.setting.*Field;
    else if constexpr (std::is_same_v<Owner, BGASchd>)
        return target.schd->*Field;
    else
        return target.rc->*Field;
}

template <auto Field>
void readNumber(const ReadTarget &target, std::string_view text) {
    auto &field = fieldOf<Field>(target);
    field = numberFromText<std::remove_reference_t<decltype(field)>>(text);
}
template <auto Field>
void writeNumber(const WriteSource &source, FieldText &out) {
    out.append(decimalText(fieldOf<Field>(source)));
}

template <auto Field>
void readFlag(const ReadTarget &target, std::string_view text) {
    fieldOf<Field>(target) = isTrueText(text) ? 1 : 0;
}
template <auto Field>
void writeFlag(const WriteSource &source, FieldText &out) {
    out.append(booleanText(fieldOf<Field>(source) != 0));
}

void readVersion(const ReadTarget &target, std::string_view text) {
    copyToField(target.setting.version, text);
}
void writeVersion(const WriteSource &source, FieldText &out) {
    out.append(fieldText(source.setting.version));
}

void readRecurType(const ReadTarget &target, std::string_view text) {
    std::uint8_t type = 0;
    if (text == "daily") type = kDaily;
    if (text == "weekly") type = kWeekly;
    if (text == "monthly") type = kMonthly;
    target.schd->recurType = type;
}
void writeRecurType(const WriteSource &source, FieldText &out) {
    switch (source.schd->recurType) {
        case kDaily:
            out.append("daily");
            break;
        case kWeekly:
            out.append("weekly");
            break;
        case kMonthly:
            out.append("monthly");
            break;
        default:
            out.append("once");
    }
}

void readRecurInterval(const ReadTarget &target, std::string_view text) {
    target.schd->recur.weekly.recurInterval = numberFromText<std::uint8_t>(text);
}
void writeRecurInterval(const WriteSource &source, FieldText &out) {
    out.append(decimalText(source.schd->recur.weekly.recurInterval));
}

// Weekly schedules keep an 8-bit mask, monthly ones a 16-bit mask in the
// same two bytes.
void readRecurMask(const ReadTarget &target, std::string_view text) {
    if (target.schd->recurType == kMonthly)
        target.schd->recur.monthly.recurMask = numberFromText<std::uint16_t>(text);
    else
        target.schd->recur.weekly.recurMask = numberFromText<std::uint8_t>(text);
}
void writeRecurMask(const WriteSource &source, FieldText &out) {
    if (source.schd->recurType == kMonthly)
        out.append(decimalText(source.schd->recur.monthly.recurMask));
    else
        out.append(decimalText(source.schd->recur.weekly.recurMask));
}

void readDayPattern(const ReadTarget &target, std::string_view text) {
    target.schd->recurDayPattern = text == "ordinal" ? 1 : 0;
}
void writeDayPattern(const WriteSource &source, FieldText &out) {
    if (source.schd->recurDayPattern == 0) out.append("day");
    if (source.schd->recurDayPattern == 1) out.append("ordinal");
}

// The day of the month and the ordinal share one byte.
void readSharedDay(const ReadTarget &target, std::string_view text) {
    target.schd->recurDayOfMonth = numberFromText<std::uint8_t>(text);
}
void writeSharedDay(const WriteSource &source, FieldText &out) {
    out.append(decimalText(source.schd->recurDayOfMonth));
}

void readEndType(const ReadTarget &target, std::string_view text) {
    std::uint8_t type = 0;
    if (text == "no end") type = 1;
    if (text == "end count") type = 2;
    if (text == "end date") type = 3;
    target.schd->recurEndType = type;
}
void writeEndType(const WriteSource &source, FieldText &out) {
    switch (source.schd->recurEndType) {
        case 2:
            out.append("end count");
            break;
        case 3:
            out.append("end date");
            break;
        default:
            out.append("no end");
    }
}

// Device numbers joined by ",": every piece is stored, an empty one as 0,
// its digits taken left to right in 16 bits and anything else passed over.
// Pieces past the 256 entries are not read.
void readDevices(const ReadTarget &target, std::string_view text) {
    std::uint16_t *devices = target.rc->deviceID;
    std::size_t entry = 0;
    std::uint16_t value = 0;
    for (const char c : text) {
        if (c == ',') {
            devices[entry++] = value;
            value = 0;
            if (entry == kMaxDevices) return;
        } else if (c >= '0' && c <= '9') {
            value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
        }
    }
    devices[entry] = value;
}
// The first numLogicalDrive entries (at most 256), as many whole numbers as
// the text buffer holds.
void writeDevices(const WriteSource &source, FieldText &out) {
    const std::size_t count = std::min<std::size_t>(source.rc->numLogicalDrive, kMaxDevices);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = decimalText(source.rc->deviceID[i]);
        if (!out.append(i == 0 ? number : "," + number)) break;
    }
}

struct ScheduleField {
    const char *name;
    Scope scope;
    When when;
    void (*read)(const ReadTarget &, std::string_view);
    void (*write)(const WriteSource &, FieldText &);
};

#define SWSETTING_COUNT(name)                                                     \
    {                                                                             \
#name, Scope::Overall, When::Always, readNumber < &BGASchdSetting::name>, \
            writeNumber < &BGASchdSetting::name>                                  \
    }

// Every element the codec knows; the entry elements in the order an entry
// holds them.
constexpr ScheduleField kFields[] = {
    {"version", Scope::Overall, When::Always, readVersion, writeVersion},
    SWSETTING_COUNT(numMPSchd),
    SWSETTING_COUNT(numRCSchd),
    SWSETTING_COUNT(numBRCSchd),
    SWSETTING_COUNT(numSCSchd),
    SWSETTING_COUNT(numPSOnSchd),
    SWSETTING_COUNT(numPSOffSchd),
    SWSETTING_COUNT(numNTPSchd),
    SWSETTING_COUNT(maxNumMPSchd),
    SWSETTING_COUNT(maxNumRCSchd),
    SWSETTING_COUNT(maxNumBRCSchd),
    SWSETTING_COUNT(maxNumSCSchd),
    SWSETTING_COUNT(maxNumPSOnSchd),
    SWSETTING_COUNT(maxNumPSOffSchd),
    SWSETTING_COUNT(maxNumNTPSchd),
    {"enabled", Scope::Entry, When::Always, readFlag<&BGASchd::enabled>,
     writeFlag<&BGASchd::enabled>},
    {"recurType", Scope::Entry, When::Always, readRecurType, writeRecurType},
    {"duration", Scope::DurationEntry, When::Always, readNumber<&BGASchd::duration>,
     writeNumber<&BGASchd::duration>},
    {"startTime", Scope::Entry, When::Always, readNumber<&BGASchd::startTime>,
     writeNumber<&BGASchd::startTime>},
    {"recurInterval", Scope::Entry, When::DailyOrWeekly, readRecurInterval, writeRecurInterval},
    {"recurMask", Scope::Entry, When::WeeklyOrMonthly, readRecurMask, writeRecurMask},
    {"recurDayPattern", Scope::Entry, When::Monthly, readDayPattern, writeDayPattern},
    {"recurDayOfMonth", Scope::Entry, When::MonthlyByDay, readSharedDay, writeSharedDay},
    {"recurOrdinal", Scope::Entry, When::MonthlyByOrdinal, readSharedDay, writeSharedDay},
    {"recurDayOfWeek", Scope::Entry, When::MonthlyByOrdinal, readNumber<&BGASchd::recurDayOfWeek>,
     writeNumber<&BGASchd::recurDayOfWeek>},
    {"recurEndType", Scope::Entry, When::Always, readEndType, writeEndType},
    {"recurCount", Scope::Entry, When::Always, readNumber<&BGASchd::recurCount>,
     writeNumber<&BGASchd::recurCount>},
    {"startDateDay", Scope::Entry, When::Always, readNumber<&BGASchd::startDateDay>,
     writeNumber<&BGASchd::startDateDay>},
    {"startDateMonth", Scope::Entry, When::Always, readNumber<&BGASchd::startDateMonth>,
     writeNumber<&BGASchd::startDateMonth>},
    {"startDateYear", Scope::Entry, When::Always, readNumber<&BGASchd::startDateYear>,
     writeNumber<&BGASchd::startDateYear>},
    {"endDateDay", Scope::Entry, When::Always, readNumber<&BGASchd::endDateDay>,
     writeNumber<&BGASchd::endDateDay>},
    {"endDateMonth", Scope::Entry, When::Always, readNumber<&BGASchd::endDateMonth>,
     writeNumber<&BGASchd::endDateMonth>},
    {"endDateYear", Scope::Entry, When::Always, readNumber<&BGASchd::endDateYear>,
     writeNumber<&BGASchd::endDateYear>},
    {"autoFix", Scope::RCEntry, When::Always, readFlag<&BGARCSchd::autoFix>,
     writeFlag<&BGARCSchd::autoFix>},
    {"pause", Scope::RCEntry, When::Always, readFlag<&BGARCSchd::pause>,
     writeFlag<&BGARCSchd::pause>},
    {"numLogicalDrive", Scope::RCEntry, When::Always, readNumber<&BGARCSchd::numLogicalDrive>,
     writeNumber<&BGARCSchd::numLogicalDrive>},
    {"deviceID", Scope::RCEntry, When::Always, readDevices, writeDevices},
};

#undef SWSETTING_COUNT

const ScheduleField *findField(std::string_view name) {
    for (const ScheduleField &field : kFields)
        if (name == field.name) return &field;
    return nullptr;
}

// Whether entries of `kind` hold elements of `scope`; reading takes only
// those. Writing answers for "duration" in any kind that asks.
bool carries(Scope scope, BGASchdKind kind) {
    switch (scope) {
        case Scope::Overall:
        case Scope::Entry:
            return true;
        case Scope::DurationEntry: {
            const ScheduleKind *known = findKind(kind);
            return known != nullptr && known->hasDuration;
        }
        case Scope::RCEntry:
            return kind == BGASchdKind::RC;
    }
    return false;
}

// A slot element needs a slot, and an RC element the RC slot.
bool hasTarget(Scope scope, const BGASchd *schd, const BGARCSchd *rc) {
    if (scope == Scope::Overall) return true;
    return scope == Scope::RCEntry ? rc != nullptr : schd != nullptr;
}

// The slot of `kind` (and `index` for RC) in a record or a const record.
template <typename Setting>
auto *rcSlot(Setting &setting, BGASchdKind kind, int index) {
    using Slot = decltype(&setting.rcSchd[0]);
    if (kind != BGASchdKind::RC || index < 0 || index >= kRCSlots) return Slot{};
    return &setting.rcSchd[index];
}

template <typename Setting>
auto *slotOf(Setting &setting, BGASchdKind kind, int index) {
    using Slot = decltype(&setting.mpSchd);
    switch (kind) {
        case BGASchdKind::MP:
            return &setting.mpSchd;
        case BGASchdKind::RC: {
            auto *rc = rcSlot(setting, kind, index);
            return rc ? &rc->schd : Slot{};
        }
        case BGASchdKind::BRC:
            return &setting.brcSchd;
        case BGASchdKind::SC:
            return &setting.scSchd;
        case BGASchdKind::PSOn:
            return &setting.psOnSchd;
        case BGASchdKind::PSOff:
            return &setting.psOffSchd;
        case BGASchdKind::NTP:
            return &setting.ntpSchd;
    }
    return Slot{};
}

}  // namespace

std::span<const ScheduleKind> scheduleKinds() {
    return kKinds;
}

BGASchd *scheduleSlot(BGASchdSetting &setting, BGASchdKind kind, int index) {
    return slotOf(setting, kind, index);
}

std::span<const char *const> entryFieldNames(BGASchdKind kind) {
    static const auto byCode = [] {
        std::array<std::vector<const char *>, 256> names;
        for (const ScheduleKind &known : kKinds)
            for (const ScheduleField &field : kFields)
                if (field.scope != Scope::Overall && carries(field.scope, known.code))
                    names[static_cast<std::uint8_t>(known.code)].push_back(field.name);
        return names;
    }();
    return byCode[static_cast<std::uint8_t>(kind)];
}

void readBGASchdField(std::string_view name, const std::optional<std::string> &text,
                      BGASchdSetting &setting, BGASchdKind kind, int index) {
    const ScheduleField *field = findField(name);
    if (field == nullptr || !carries(field->scope, kind)) return;
    const ReadTarget target{setting, slotOf(setting, kind, index), rcSlot(setting, kind, index)};
    if (!hasTarget(field->scope, target.schd, target.rc) || !holds(field->when, target.schd))
        return;
    field->read(target, withoutNullText(text));
}

void writeBGASchdField(std::string_view name, const BGASchdSetting &setting, BGASchdKind kind,
                       int index, char (&text)[kScheduleTextSize]) {
    FieldText out(text);
    const ScheduleField *field = findField(name);
    if (field != nullptr && (field->scope != Scope::RCEntry || kind == BGASchdKind::RC)) {
        const WriteSource source{setting, slotOf(setting, kind, index),
                                 rcSlot(setting, kind, index)};
        if (hasTarget(field->scope, source.schd, source.rc) && holds(field->when, source.schd))
            field->write(source, out);
    }
    if (out.empty()) out.append(kNullText);
}

}  // namespace swsetting
