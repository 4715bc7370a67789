// The event filter levels of the event-logger settings, codes 1 ("other") to
// 7 ("fatal"), shared by the source settings and the forwarding block.
#pragma once

#include <cstdint>
#include <string_view>

namespace swsetting {

// Level texts in the order of their codes: code i + 1 is written kEvtlogLevels[i].
inline constexpr std::string_view kEvtlogLevels[] = {"other", "info",     "warning", "minor",
                                                     "major", "critical", "fatal"};

// A code's text; "unknown" for a code outside 1 to 7.
inline std::string_view evtlogLevelText(std::uint8_t code) {
    return code >= 1 && code <= 7 ? kEvtlogLevels[code - 1] : "unknown";
}

}  // namespace swsetting
