/*
 * Passes records between a RecordBuffer and the library, and turns each bad status into a Failure.
 * A read of a file can itself create or replace that file, so readFamily compares the files before
 * and after the call. ScratchSettings points the library at an empty folder through
 * AGENT_SETTING_PATH, which readDefaults uses to obtain defaults without touching the real
 * settings.
 */
#include "family_io.h"

#include <swsetting/swsetting.h>

#include <cstdlib>
#include <filesystem>

#include "library_output.h"
#include "locations.h"
#include "output.h"
#include "platform.h"
#include "status_text.h"

namespace swsettingctl {

namespace fsys = std::filesystem;

ScratchSettings::ScratchSettings() : folder_(platform::makePrivateFolder()) {
    // The value is copied into a string at once, because changing the environment may invalidate
    // the pointer that getenv returned.
    const char *current = std::getenv("AGENT_SETTING_PATH");
    hadPrevious_ = current != nullptr;
    previous_ = current ? current : "";
    setEnvironment("AGENT_SETTING_PATH", folder_);
}

ScratchSettings::~ScratchSettings() {
    setEnvironment("AGENT_SETTING_PATH", previous_);
    std::error_code ignored;
    fsys::remove_all(folder_, ignored);
}

ReadOutcome readFamily(const Family &family, RecordBuffer &record) {
    ReadOutcome outcome;
    // A family without a file has nothing the read could create or move aside, so its outcome
    // keeps both flags false.
    if (family.file == nullptr) {
        const int32_t status = callLibrary([&] { return family.read(record.bytes()); });
        if (status != SWSETTING_OK) throw Failure(statusText(status, family));
        return outcome;
    }
    requireSettingsFolder();
    const fsys::path file = settingsFile(family.file);
    const fsys::path aside = file.string() + ".old";
    // Both files must be looked at before the call, since afterwards a default file just written
    // looks like one that was there.
    const bool existed = fileExists(file);
    const bool asideExisted = fileExists(aside);
    const int32_t status = callLibrary([&] { return family.read(record.bytes()); });
    if (status != SWSETTING_OK) throw Failure(statusText(status, family));
    outcome.recovered = !asideExisted && fileExists(aside);
    outcome.created = !existed && fileExists(file);
    // Recovery is told first and alone, as it also leaves a newly written default file.
    if (outcome.recovered)
        note(std::string("recovered ") + family.file + ": the damaged file was moved to " +
             family.file + ".old and replaced by the defaults");
    else if (outcome.created)
        note("created " + file.string() + " with the defaults");
    return outcome;
}

void requireWritable(const Family &family) {
    if (family.write == nullptr)
        throw RejectedValue(std::string("the ") + family.title +
                            " cannot be written here: use swsettingctl daemons set-starttype");
}

void writeFamily(const Family &family, RecordBuffer &record) {
    requireWritable(family);
    int32_t status = callLibrary([&] { return family.write(record.bytes()); });
    // Tried again only once, and only if the file is missing; a parse error with the file present
    // is reported as it is.
    if (status == SWSETTING_E_PARSE && family.file && !fileExists(settingsFile(family.file))) {
        // Writers that edit the existing file need one: a read creates it.
        RecordBuffer scratch(family);
        // Read into a record of its own, so the defaults do not overwrite the values waiting to be
        // written.
        readFamily(family, scratch);
        status = callLibrary([&] { return family.write(record.bytes()); });
    }
    if (status != SWSETTING_OK) throw Failure(statusText(status, family));
}

void readDefaults(const Family &family, RecordBuffer &record) {
    // Must stand before the read and live until the return, as the library uses the scratch folder
    // only while this object exists.
    ScratchSettings scratch;
    const int32_t status = callLibrary([&] { return family.read(record.bytes()); });
    if (status != SWSETTING_OK) throw Failure(statusText(status, family));
}

}  // namespace swsettingctl
