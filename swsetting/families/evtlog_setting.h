// The event-logger settings file "evtlogsetting.xml" and the record
// EvtlogSetting; the forwarding block is evtlog_forward.h's.
#pragma once

#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace swsetting {

// The bodies of readEvtlogSetting and writeEvtlogSetting.
std::int32_t readEvtlogSettingFile(EvtlogSetting &setting);
std::int32_t writeEvtlogSettingFile(const EvtlogSetting &setting);

// Applies one child of a "setting" element to a source setting, matching
// names by their beginning; an element without text changes nothing.
void readEvtlogSourceField(std::string_view name, const std::optional<std::string> &text,
                           EvtlogSourceSetting &source);

// Appends the children of a "setting" element for `source`.
void writeEvtlogSource(xmlNode *setting, const EvtlogSourceSetting &source);

}  // namespace swsetting
