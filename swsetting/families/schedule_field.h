// The schedule field codec: one element of "bgasetting.xml" (its name and
// text) to a field of BGASchdSetting and back, and the seven schedule kinds.
#pragma once

#include <swsetting/swsetting.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace swsetting {

// Kind codes of BGASchd.kind; code 6 belongs to no kind.
enum class BGASchdKind : std::uint8_t {
    MP = SWSETTING_BGA_KIND_MP,
    RC = SWSETTING_BGA_KIND_RC,
    BRC = SWSETTING_BGA_KIND_BRC,
    SC = SWSETTING_BGA_KIND_SC,
    PSOn = SWSETTING_BGA_KIND_PSON,
    PSOff = SWSETTING_BGA_KIND_PSOFF,
    NTP = SWSETTING_BGA_KIND_NTP,
};

// The codec's text buffer: element texts up to 1023 bytes and their NUL.
constexpr std::size_t kScheduleTextSize = 1024;
constexpr std::size_t kMaxDevices = sizeof(BGARCSchd::deviceID) / sizeof(std::uint16_t);
// The record's RC slots.
constexpr std::size_t kRCSlots = sizeof(BGASchdSetting::rcSchd) / sizeof(BGARCSchd);
// The schedule lists of the file, one a kind.
constexpr std::size_t kScheduleLists = 7;

// One kind: its code, its count in the record, its list and entry elements,
// whether its entries carry a "duration", and its slots. A kind of one slot
// reads and writes every entry of its list from that slot (`slot`); a kind
// of several slots (RC, `rcSlots`, whose slots also hold the device list)
// maps its entries to them by position, and entries past its slots are
// neither read nor written.
struct ScheduleKind {
    BGASchdKind code;
    std::uint8_t BGASchdSetting::*count;
    const char *listName;
    const char *entryName;
    bool hasDuration;
    BGASchd BGASchdSetting::*slot;
    BGARCSchd (BGASchdSetting::*rcSlots)[kRCSlots];

    // How many of `count` entries the list holds room for in the record.
    int entriesWritten(int count) const {
        return rcSlots != nullptr ? std::min(count, static_cast<int>(kRCSlots)) : count;
    }
    // Whether the entry at `index` has a slot to be read into.
    bool readsEntry(int index) const {
        return rcSlots == nullptr || index < static_cast<int>(kRCSlots);
    }
};

// The kinds in the order of the file's schedule lists.
std::span<const ScheduleKind> scheduleKinds();
// The kind of a code; null for code 6 and unknown codes.
const ScheduleKind *findScheduleKind(BGASchdKind code);

// The slot an entry of `kind` maps to: a kind's one slot, or the slot at
// `index` of a kind of several. Null for code 6, an unknown code, or an
// index outside the slots.
BGASchd *scheduleSlot(BGASchdSetting &setting, BGASchdKind kind, int index);

// The elements an entry of `kind` holds, in the order they are written.
std::span<const char *const> entryFieldNames(BGASchdKind kind);

// Stores an element's text (none when the element has no content) into the
// field its name selects, in the slot of `kind` (and `index` for RC).
// Elements of the file's overall section are read with kind MP, index 0.
// A name outside the table, or a field that does not apply to the slot as it
// stands, changes nothing.
void readBGASchdField(std::string_view name, const std::optional<std::string> &text,
                      BGASchdSetting &setting, BGASchdKind kind, int index);

// The text of the named element from the record, NUL-terminated in `text`;
// "(null)" when the name is outside the table, the field does not apply, or
// its value is the empty text.
void writeBGASchdField(std::string_view name, const BGASchdSetting &setting, BGASchdKind kind,
                       int index, char (&text)[kScheduleTextSize]);

}  // namespace swsetting
