#include "families/schedule_field.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "document/field_table.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr ScheduleKind kKinds[] = {
    {BGASchdKind::MP, &BGASchdSetting::numMPSchd, "MPSchdList", "MPSchd", true,
     &BGASchdSetting::mpSchd, nullptr},
    {BGASchdKind::RC, &BGASchdSetting::numRCSchd, "RCSchdList", "RCSchd", true, nullptr,
     &BGASchdSetting::rcSchd},
    {BGASchdKind::BRC, &BGASchdSetting::numBRCSchd, "BRCSchdList", "BRCSchd", false,
     &BGASchdSetting::brcSchd, nullptr},
    {BGASchdKind::SC, &BGASchdSetting::numSCSchd, "SCSchdList", "SCSchd", false,
     &BGASchdSetting::scSchd, nullptr},
    {BGASchdKind::PSOn, &BGASchdSetting::numPSOnSchd, "PSOnSchdList", "PSOnSchd", true,
     &BGASchdSetting::psOnSchd, nullptr},
    {BGASchdKind::PSOff, &BGASchdSetting::numPSOffSchd, "PSOffSchdList", "PSOffSchd", true,
     &BGASchdSetting::psOffSchd, nullptr},
    {BGASchdKind::NTP, &BGASchdSetting::numNTPSchd, "NTPSchdList", "NTPSchd", false,
     &BGASchdSetting::ntpSchd, nullptr},
};
static_assert(std::size(kKinds) == kScheduleLists, "one schedule list a kind");

// Where an element stands in the file: in the overall section, in every
// entry, only in entries of kinds with a duration, or only in entries of
// the kind whose slots hold a device list.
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
// and the RC slot when the kind's slots are RC slots. Slots are null when
// none is selected.
template <typename Setting, typename Slot, typename RCSlot>
struct ScheduleView {
    Setting &setting;
    Slot *schd;
    RCSlot *rc;

    template <typename Part>
    auto &part() const {
        if constexpr (std::is_same_v<Part, BGASchdSetting>)
            return setting;
        else if constexpr (std::is_same_v<Part, BGASchd>)
            return *schd;
        else
            return *rc;
    }
};
using ReadTarget = ScheduleView<BGASchdSetting, BGASchd, BGARCSchd>;
using WriteSource = ScheduleView<const BGASchdSetting, const BGASchd, const BGARCSchd>;

std::string_view textOf(FieldValue value) {
    return value.value_or(std::string_view());
}

// A keyword of a code: the text read as the code, and written for it.
struct Keyword {
    std::uint8_t code;
    const char *text;
};
constexpr Keyword kRecurTypes[] = {{kDaily, "daily"}, {kWeekly, "weekly"}, {kMonthly, "monthly"}};
constexpr Keyword kEndTypes[] = {{1, "no end"}, {2, "end count"}, {3, "end date"}};

// The code of a keyword; 0 for any other text.
template <std::size_t N>
std::uint8_t codeOf(const Keyword (&keywords)[N], std::string_view text) {
    for (const Keyword &keyword : keywords)
        if (text == keyword.text) return keyword.code;
    return 0;
}
// The keyword of a code; `otherwise` for a code without one.
template <std::size_t N>
const char *keywordOf(const Keyword (&keywords)[N], std::uint8_t code, const char *otherwise) {
    for (const Keyword &keyword : keywords)
        if (code == keyword.code) return keyword.text;
    return otherwise;
}

std::int32_t readRecurType(ReadTarget &target, FieldValue text) {
    target.schd->recurType = codeOf(kRecurTypes, textOf(text));
    return 0;
}
void writeRecurType(ElementSink &out, const char *name, const WriteSource &source) {
    out.append(name, contentText(keywordOf(kRecurTypes, source.schd->recurType, "once")));
}

std::int32_t readRecurInterval(ReadTarget &target, FieldValue text) {
    target.schd->recur.weekly.recurInterval = numberFromText<std::uint8_t>(textOf(text));
    return 0;
}
void writeRecurInterval(ElementSink &out, const char *name, const WriteSource &source) {
    out.append(name, contentText(decimalText(source.schd->recur.weekly.recurInterval)));
}

// Weekly schedules keep an 8-bit mask, monthly ones a 16-bit mask in the
// same two bytes.
std::int32_t readRecurMask(ReadTarget &target, FieldValue text) {
    if (target.schd->recurType == kMonthly)
        target.schd->recur.monthly.recurMask = numberFromText<std::uint16_t>(textOf(text));
    else
        target.schd->recur.weekly.recurMask = numberFromText<std::uint8_t>(textOf(text));
    return 0;
}
void writeRecurMask(ElementSink &out, const char *name, const WriteSource &source) {
    const BGASchd &schd = *source.schd;
    out.append(name,
               contentText(schd.recurType == kMonthly ? decimalText(schd.recur.monthly.recurMask)
                                                      : decimalText(schd.recur.weekly.recurMask)));
}

std::int32_t readDayPattern(ReadTarget &target, FieldValue text) {
    target.schd->recurDayPattern = textOf(text) == "ordinal" ? 1 : 0;
    return 0;
}
// A pattern other than 0 or 1 has no word: its text stays empty.
void writeDayPattern(ElementSink &out, const char *name, const WriteSource &source) {
    const std::uint8_t pattern = source.schd->recurDayPattern;
    out.append(name, contentText(pattern == 0 ? "day" : pattern == 1 ? "ordinal" : ""));
}

// The day of the month and the ordinal share one byte.
std::int32_t readSharedDay(ReadTarget &target, FieldValue text) {
    target.schd->recurDayOfMonth = numberFromText<std::uint8_t>(textOf(text));
    return 0;
}
void writeSharedDay(ElementSink &out, const char *name, const WriteSource &source) {
    out.append(name, contentText(decimalText(source.schd->recurDayOfMonth)));
}

std::int32_t readEndType(ReadTarget &target, FieldValue text) {
    target.schd->recurEndType = codeOf(kEndTypes, textOf(text));
    return 0;
}
void writeEndType(ElementSink &out, const char *name, const WriteSource &source) {
    out.append(name, contentText(keywordOf(kEndTypes, source.schd->recurEndType, "no end")));
}

// Device numbers joined by ",": every piece is stored, an empty one as 0,
// its digits taken left to right in 16 bits and anything else passed over.
// Pieces past the 256 entries are not read.
std::int32_t readDevices(ReadTarget &target, FieldValue value) {
    std::uint16_t *devices = target.rc->deviceID;
    std::size_t entry = 0;
    std::uint16_t number = 0;
    for (const char c : textOf(value)) {
        if (c == ',') {
            devices[entry++] = number;
            number = 0;
            if (entry == kMaxDevices) return 0;
        } else if (c >= '0' && c <= '9') {
            number = static_cast<std::uint16_t>(number * 10 + (c - '0'));
        }
    }
    devices[entry] = number;
    return 0;
}
// The first numLogicalDrive entries (at most 256), as many whole numbers as
// the codec's text buffer holds.
void writeDevices(ElementSink &out, const char *name, const WriteSource &source) {
    const std::size_t count = std::min<std::size_t>(source.rc->numLogicalDrive, kMaxDevices);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = decimalText(source.rc->deviceID[i]);
        const std::size_t piece = number.size() + (i == 0 ? 0 : 1);
        if (text.size() + piece > kScheduleTextSize - 1) break;
        if (i != 0) text += ',';
        text += number;
    }
    out.append(name, contentText(text));
}

// Where an element stands, and what its slot must hold.
struct Placement {
    Scope scope;
    When when;
};
using ScheduleField = FieldRow<ReadTarget, WriteSource, Placement>;

// A count or maximum of the overall section.
template <auto Count>
constexpr ScheduleField countField(const char *name) {
    return {name, readNumber<Count>, writeNumber<Count>, {Scope::Overall, When::Always}};
}
// A number of every entry's slot.
template <auto Field>
constexpr ScheduleField slotNumber(const char *name, Scope scope = Scope::Entry) {
    return {name, readNumber<Field>, writeNumber<Field>, {scope, When::Always}};
}

// Every element the codec knows; the entry elements in the order an entry
// holds them.
constexpr ScheduleField kFields[] = {
    {"version",
     readText<&BGASchdSetting::version>,
     writeText<&BGASchdSetting::version>,
     {Scope::Overall, When::Always}},
    countField<&BGASchdSetting::numMPSchd>("numMPSchd"),
    countField<&BGASchdSetting::numRCSchd>("numRCSchd"),
    countField<&BGASchdSetting::numBRCSchd>("numBRCSchd"),
    countField<&BGASchdSetting::numSCSchd>("numSCSchd"),
    countField<&BGASchdSetting::numPSOnSchd>("numPSOnSchd"),
    countField<&BGASchdSetting::numPSOffSchd>("numPSOffSchd"),
    countField<&BGASchdSetting::numNTPSchd>("numNTPSchd"),
    countField<&BGASchdSetting::maxNumMPSchd>("maxNumMPSchd"),
    countField<&BGASchdSetting::maxNumRCSchd>("maxNumRCSchd"),
    countField<&BGASchdSetting::maxNumBRCSchd>("maxNumBRCSchd"),
    countField<&BGASchdSetting::maxNumSCSchd>("maxNumSCSchd"),
    countField<&BGASchdSetting::maxNumPSOnSchd>("maxNumPSOnSchd"),
    countField<&BGASchdSetting::maxNumPSOffSchd>("maxNumPSOffSchd"),
    countField<&BGASchdSetting::maxNumNTPSchd>("maxNumNTPSchd"),
    {"enabled",
     readFlag<&BGASchd::enabled>,
     writeFlag<&BGASchd::enabled>,
     {Scope::Entry, When::Always}},
    {"recurType", readRecurType, writeRecurType, {Scope::Entry, When::Always}},
    slotNumber<&BGASchd::duration>("duration", Scope::DurationEntry),
    slotNumber<&BGASchd::startTime>("startTime"),
    {"recurInterval", readRecurInterval, writeRecurInterval, {Scope::Entry, When::DailyOrWeekly}},
    {"recurMask", readRecurMask, writeRecurMask, {Scope::Entry, When::WeeklyOrMonthly}},
    {"recurDayPattern", readDayPattern, writeDayPattern, {Scope::Entry, When::Monthly}},
    {"recurDayOfMonth", readSharedDay, writeSharedDay, {Scope::Entry, When::MonthlyByDay}},
    {"recurOrdinal", readSharedDay, writeSharedDay, {Scope::Entry, When::MonthlyByOrdinal}},
    {"recurDayOfWeek",
     readNumber<&BGASchd::recurDayOfWeek>,
     writeNumber<&BGASchd::recurDayOfWeek>,
     {Scope::Entry, When::MonthlyByOrdinal}},
    {"recurEndType", readEndType, writeEndType, {Scope::Entry, When::Always}},
    slotNumber<&BGASchd::recurCount>("recurCount"),
    slotNumber<&BGASchd::startDateDay>("startDateDay"),
    slotNumber<&BGASchd::startDateMonth>("startDateMonth"),
    slotNumber<&BGASchd::startDateYear>("startDateYear"),
    slotNumber<&BGASchd::endDateDay>("endDateDay"),
    slotNumber<&BGASchd::endDateMonth>("endDateMonth"),
    slotNumber<&BGASchd::endDateYear>("endDateYear"),
    {"autoFix",
     readFlag<&BGARCSchd::autoFix>,
     writeFlag<&BGARCSchd::autoFix>,
     {Scope::RCEntry, When::Always}},
    {"pause",
     readFlag<&BGARCSchd::pause>,
     writeFlag<&BGARCSchd::pause>,
     {Scope::RCEntry, When::Always}},
    slotNumber<&BGARCSchd::numLogicalDrive>("numLogicalDrive", Scope::RCEntry),
    {"deviceID", readDevices, writeDevices, {Scope::RCEntry, When::Always}},
};

// Whether entries of `kind` hold elements of `scope`; reading takes only
// those. Writing answers for "duration" in any kind that asks.
bool carries(Scope scope, BGASchdKind kind) {
    const ScheduleKind *known = findScheduleKind(kind);
    switch (scope) {
        case Scope::Overall:
        case Scope::Entry:
            return true;
        case Scope::DurationEntry:
            return known != nullptr && known->hasDuration;
        case Scope::RCEntry:
            return known != nullptr && known->rcSlots != nullptr;
    }
    return false;
}

// A slot element needs a slot, and an RC element the RC slot.
bool hasTarget(Scope scope, const void *schd, const void *rc) {
    if (scope == Scope::Overall) return true;
    return scope == Scope::RCEntry ? rc != nullptr : schd != nullptr;
}

// The slots of `kind` (and `index` for a kind of several) in a record or a
// const record.
template <typename Setting>
auto viewOf(Setting &setting, BGASchdKind code, int index) {
    using Slot = std::remove_reference_t<decltype((setting.mpSchd))>;
    using RCSlot = std::remove_reference_t<decltype((setting.rcSchd[0]))>;
    ScheduleView<Setting, Slot, RCSlot> view{setting, nullptr, nullptr};
    const ScheduleKind *kind = findScheduleKind(code);
    if (kind == nullptr) return view;
    if (kind->rcSlots == nullptr) {
        view.schd = &(setting.*(kind->slot));
    } else if (index >= 0 && index < static_cast<int>(kRCSlots)) {
        view.rc = &(setting.*(kind->rcSlots))[index];
        view.schd = &view.rc->schd;
    }
    return view;
}

// Keeps the one text a row writes.
class TextOf final : public ElementSink {
public:
    void append(const char *, const ElementText &text) override { text_ = text.text; }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

std::span<const ScheduleKind> scheduleKinds() {
    return kKinds;
}

const ScheduleKind *findScheduleKind(BGASchdKind code) {
    for (const ScheduleKind &kind : kKinds)
        if (kind.code == code) return &kind;
    return nullptr;
}

BGASchd *scheduleSlot(BGASchdSetting &setting, BGASchdKind kind, int index) {
    return viewOf(setting, kind, index).schd;
}

std::span<const char *const> entryFieldNames(BGASchdKind kind) {
    static const auto byCode = [] {
        std::array<std::vector<const char *>, 256> names;
        for (const ScheduleKind &known : kKinds)
            for (const ScheduleField &field : kFields)
                if (field.extra.scope != Scope::Overall && carries(field.extra.scope, known.code))
                    names[static_cast<std::uint8_t>(known.code)].push_back(field.name);
        return names;
    }();
    return byCode[static_cast<std::uint8_t>(kind)];
}

void readBGASchdField(std::string_view name, const std::optional<std::string> &text,
                      BGASchdSetting &setting, BGASchdKind kind, int index) {
    const ScheduleField *field = findRow(kFields, name);
    if (field == nullptr || !carries(field->extra.scope, kind)) return;
    ReadTarget target = viewOf(setting, kind, index);
    if (!hasTarget(field->extra.scope, target.schd, target.rc) ||
        !holds(field->extra.when, target.schd))
        return;
    field->read(target, withoutNullText(text));
}

void writeBGASchdField(std::string_view name, const BGASchdSetting &setting, BGASchdKind kind,
                       int index, char (&text)[kScheduleTextSize]) {
    TextOf written;
    const ScheduleField *field = findRow(kFields, name);
    if (field != nullptr &&
        (field->extra.scope != Scope::RCEntry || carries(field->extra.scope, kind))) {
        const WriteSource source = viewOf(setting, kind, index);
        if (hasTarget(field->extra.scope, source.schd, source.rc) &&
            holds(field->extra.when, source.schd))
            field->write(written, field->name, source);
    }
    const std::string_view value =
        written.text().empty() ? kNullText : std::string_view(written.text());
    const std::size_t length = std::min(value.size(), kScheduleTextSize - 1);
    value.copy(text, length);
    text[length] = '\0';
}

}  // namespace swsetting
