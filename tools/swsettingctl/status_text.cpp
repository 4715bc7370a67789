/*
 * Turns a status of the library into a message that says what went wrong and what to do about it.
 * statusText picks the wording by status and adds the code in hexadecimal. Most cases need only
 * file, folder and registry names, but a parse status covers several causes, so parseText examines
 * the file on disk to tell them apart. That happens after the library call has failed, so the
 * answer describes the file as it is at that moment.
 */
#include "status_text.h"

#include <swsetting/swsetting.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "locations.h"
#include "platform.h"

namespace swsettingctl {

namespace {

// The cast is needed because %X takes an unsigned value. The longest result is 0x and eight
// digits, 11 bytes with the terminator, so 16 are enough.
std::string hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(status));
    return text;
}

std::string fileIn(const Family &family) {
    return std::string(family.file) + " in " + settingsFolder().path;
}

// The shift divides by 1048576 and rounds down, so the exact number of bytes follows: 16777216
// gives "16 MiB (16777216 bytes)".
std::string limitText(std::size_t bytes) {
    const std::size_t mib = bytes >> 20;
    return std::to_string(mib) + " MiB (" + std::to_string(bytes) + " bytes)";
}

// Why a settings file did not load.
std::string parseText(const Family &family) {
    // The order of the tests matters: each one rules out a cause that the later ones would report
    // wrongly. A missing file, for instance, would also fail to open and would then look like a
    // matter of access rights.
    const std::filesystem::path path = settingsFile(family.file);
    if (&family == &emailFamily && fileExists(path.string() + ".old") && fileExists(path))
        return std::string(family.file) + " is damaged and " + family.file +
               ".old from an earlier recovery is in the way: move it aside";
    if (!fileExists(path))
        return "cannot read " + fileIn(family) +
               ": it does not exist and could not be created (a read creates it)";
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // If the size cannot be found out, this test is passed over and the attempt to open the file
    // below supplies the reason.
    if (!error && size > family.fileLimit)
        return fileIn(family) + " is larger than " + limitText(family.fileLimit) +
               ", which the library does not read";
    if (&family == &userFamily && platform::heldByAnother(path.string()))
        return fileIn(family) + " is held by another process; try again";
    // A failed stream need not set errno, so it is cleared first to keep an older error from being
    // reported; if it is still 0 afterwards, "permission denied" stands in.
    errno = 0;
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
        return "cannot read " + fileIn(family) + ": " + std::strerror(errno != 0 ? errno : EACCES);
    // The file exists, is within the limit and can be opened, so what remains is its content.
    if (&family == &userFamily)
        return "cannot parse " + fileIn(family) +
               ": it is empty or damaged beyond repair; restore it from a backup (swsettingctl "
               "load). Moved aside, the next read creates the default administrator alone";
    return "cannot parse " + fileIn(family) +
           ": the file is damaged; repair it, or move it aside to start from the defaults";
}

// Only the user family needs the administrator password; for any other family this status is put
// down to the mail cipher key.
std::string configText(const Family &family) {
    const std::string file = configurationFile().path;
    if (&family == &userFamily)
        return "no initial administrator password: set SWSETTING_ADMIN_PASSWORD or "
               "adminPassword in " +
               file + " (the default user database needs it)";
    return "no password cipher key: set SWSETTING_MAIL_PASSWORD_KEY or mailPasswordKey in " + file +
           " (1 to 16 ASCII characters)";
}

}  // namespace

// Expects a status other than 0: success has no case of its own and would end in the default, as
// an unknown status.
std::string statusText(int32_t status, const Family &family) {
    const std::string code = " (" + hex(status) + ")";
    const std::string registry = registryStore().shown();
    switch (status) {
        case SWSETTING_E_NULL_ARGUMENT:
            return "the library was called without a record" + code + ": report this as a fault";
        case SWSETTING_E_REGISTRY_KEY:
            return std::string("cannot open or read the daemon registry key ") + kSwmgtKey +
                   " (32-bit view) or the daemon's subkey" + code +
                   ": it is missing, not accessible, damaged, or holds a name or value too long "
                   "for the daemon list in " +
                   registry;
        case SWSETTING_E_REGISTRY_SUBKEY:
            return std::string("cannot open a daemon's subkey of ") + kSwmgtKey +
                   ", or cannot write its start type" + code + ": check the access rights of " +
                   registry;
        case SWSETTING_E_FORWARD_SPEC:
            return "the httpForward block of " + fileIn(family) +
                   " names no spec or an unknown one" + code +
                   ": make its spec userdefined, nx, wave or digi, or reset the event logger "
                   "settings";
        case SWSETTING_E_PARSE:
            return parseText(family) + code;
        case SWSETTING_E_ROOT:
            return fileIn(family) + " is no user database (its root element is not userDatabase)" +
                   code + ": restore it from a backup, or move it aside to start from the defaults";
        case SWSETTING_E_SAVE:
            return "cannot save " + fileIn(family) + code +
                   ": check that the folder exists, is writable and has room; the previous file "
                   "is unchanged";
        case SWSETTING_E_CONFIG:
            return configText(family) + code;
        default:
            return std::string("unknown status of the ") + family.title + code;
    }
}

}  // namespace swsettingctl
