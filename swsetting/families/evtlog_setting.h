// The event-logger settings file "evtlogsetting.xml" and the record
// EvtlogSetting.
#pragma once

#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <optional>
#include <string>
#include <string_view>

namespace swsetting {

// The bodies of readEvtlogSetting and writeEvtlogSetting.
std::int32_t readEvtlogSettingFile(EvtlogSetting &setting);
std::int32_t writeEvtlogSettingFile(const EvtlogSetting &setting);

// Writes the default document at `path` when no file is there.
void createEvtlogFile(const std::string &path);

// Applies one child of a "setting" element (no text when the element has
// none, which changes nothing) to a source setting; names are matched by
// their beginning.
void readEvtlogSourceField(std::string_view name, const std::optional<std::string> &text,
                           EvtlogSourceSetting &source);

// Appends the children of a "setting" element from a source setting.
void writeEvtlogSource(xmlNode *setting, const EvtlogSourceSetting &source);

}  // namespace swsetting
