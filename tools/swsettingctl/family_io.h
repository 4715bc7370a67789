// Reading and writing a family's record through the library, with what a
// read did to the files said on standard error.
#pragma once

#include <string>

#include "family.h"

namespace swsettingctl {

struct ReadOutcome {
    bool created = false;    // the read wrote the family's default file
    bool recovered = false;  // the read moved a damaged file aside and started afresh
};

// Reads the family's record into `record`, saying on standard error when
// the read created or recovered its file. Throws Failure (the settings
// folder missing or unreadable, a status of the library).
ReadOutcome readFamily(const Family &family, RecordBuffer &record);
// Throws RejectedValue for a family that cannot be written here.
void requireWritable(const Family &family);
// Writes the record; throws Failure.
void writeFamily(const Family &family, RecordBuffer &record);

// The family's record as a fresh settings folder holds it.
void readDefaults(const Family &family, RecordBuffer &record);

// A private scratch folder that is the library's settings folder while the
// object lives (for reads and writes that must not touch the real files).
class ScratchSettings {
public:
    ScratchSettings();
    ~ScratchSettings();
    ScratchSettings(const ScratchSettings &) = delete;
    ScratchSettings &operator=(const ScratchSettings &) = delete;
    const std::string &folder() const { return folder_; }

private:
    std::string folder_;
    std::string previous_;
    bool hadPrevious_;
};

}  // namespace swsettingctl
