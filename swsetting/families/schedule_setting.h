// The background-activity schedule file "bgasetting.xml": its default
// document, the upgrade of older layouts, and the walk between the document
// and BGASchdSetting.
#pragma once

#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <cstdint>
#include <string_view>

#include "families/schedule_field.h"

namespace swsetting {

// The bodies of readBGASchdSetting and writeBGASchdSetting.
std::int32_t readScheduleFile(BGASchdSetting &setting);
std::int32_t writeScheduleFile(const BGASchdSetting &setting);

// Writes the default document when there is no file at the path.
void createBGASchdFile();

// Brings a file of an older layout up to the current one, saving it after
// each step that changed it. Returns 0 (also when there is no file), or
// SWSETTING_E_PARSE when the file exists but cannot be read.
std::int32_t upgradeBGASchdFile();

// Whether upgradeBGASchdFile would change a file that reads as `doc`.
bool needsBGASchdUpgrade(xmlDoc *doc);

// The first element of the run of siblings that starts at `first` whose name
// is `name`; null when there is none.
xmlNode *findElementByName(xmlNode *first, std::string_view name);

// Replaces the entries of one list by entries written from the record.
void rebuildBGASchdList(const BGASchdSetting &setting, xmlNode *list, BGASchdKind kind);

// Reads the overall section and the seven lists of a parsed file into the
// record.
void readBGASchdDocument(xmlDoc *doc, BGASchdSetting &setting);

}  // namespace swsetting
