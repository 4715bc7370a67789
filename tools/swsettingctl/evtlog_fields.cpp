// The event logger settings ("evtlogsetting.xml"): the logger's locations,
// a default source setting, up to 20 source settings keyed by a WWN, and
// HTTP forwarding.
#include <swsetting/swsetting.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "family.h"

namespace swsettingctl {

namespace {

using S = EvtlogSetting;
using Source = EvtlogSourceSetting;
using Forward = EvtlogHttpForward;

// One list serves the filter level of the sources and that of HTTP forwarding, so a level added
// here is accepted in both.
const std::vector<CodeName> &levels() {
    static const std::vector<CodeName> names{
        {SWSETTING_EVTLOG_OTHER, "other"},     {SWSETTING_EVTLOG_INFO, "info"},
        {SWSETTING_EVTLOG_WARNING, "warning"}, {SWSETTING_EVTLOG_MINOR, "minor"},
        {SWSETTING_EVTLOG_MAJOR, "major"},     {SWSETTING_EVTLOG_CRITICAL, "critical"},
        {SWSETTING_EVTLOG_FATAL, "fatal"}};
    return names;
}

// A source's locations: one bit or both, never none (a read makes none
// "system logger"). The logger's own: none or one; both are written as
// "system logger" alone.
Node locations(const char *name, std::size_t offset, bool logger) {
    // The values are bits, so the third code is the OR of the first two. Its last member is a note
    // for the logger's own setting, which cannot keep both locations; for a source it is null, as
    // both are stored.
    std::vector<CodeName> codes{
        {SWSETTING_EVTLOG_SYSTEM_LOGGER, "system logger"},
        {SWSETTING_EVTLOG_FILE, "file"},
        {SWSETTING_EVTLOG_SYSTEM_LOGGER | SWSETTING_EVTLOG_FILE, "system logger and file",
         logger ? "is written as 1 (system logger): the logger's own "
                  "setting keeps one location"
                : nullptr}};
    // Only the logger may have no location, so 0 is a known code for it alone; it goes in front to
    // keep the list in rising order.
    if (logger) codes.insert(codes.begin(), {0, "none"});
    return codeField(name, offset, 4, std::move(codes), true);
}

// `source` points at one source setting, not at the whole record, so the same test serves the
// default setting and each keyed entry. The bits are copied out with memcpy because the record is
// handled as plain bytes. Both "file" and "system logger and file" pass.
bool logsToFile(const unsigned char *source) {
    uint32_t bits;
    std::memcpy(&bits, source + offsetof(Source, logLocations), sizeof bits);
    return (bits & SWSETTING_EVTLOG_FILE) != 0;
}

// A WWN: four groups of four hexadecimal digits joined by "-".
std::string wwnRefusal(std::string_view, const unsigned char *source, const unsigned char *) {
    // An empty result means the value is accepted; other text is the reason shown to the user.
    const char *wwn = reinterpret_cast<const char *>(source + offsetof(Source, WWN));
    // strnlen stops at the end of the member, so a WWN that fills it without a closing zero byte
    // is not read past.
    const std::string_view text(wwn, strnlen(wwn, sizeof Source::WWN));
    // Four groups of four digits and three dashes make 19 characters. Counting from 0, the dashes
    // fall at 4, 9 and 14, where i % 5 is 4: "0123-4567-89ab-cdef" passes, "0123456789abcdef"
    // fails on its length of 16. The length is tested first, and the loop ends at the first
    // character that does not fit.
    bool fits = text.size() == 19;
    for (std::size_t i = 0; fits && i < text.size(); ++i)
        fits =
            (i % 5 == 4) ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (fits) return "";
    if (text.empty()) return "an entry needs its WWN (xxxx-xxxx-xxxx-xxxx, hexadecimal)";
    return std::string("'").append(text).append(
        "' is not a WWN of the form xxxx-xxxx-xxxx-xxxx (hexadecimal)");
}

std::string filenameRefusal(std::string_view, const unsigned char *source, const unsigned char *) {
    // A zero first byte is the empty text. The library would put its default name in its place, so
    // the value is refused instead of being changed unasked.
    return source[offsetof(Source, filename)] == 0
               ? "an empty file name is not stored (it reads back as event.log)"
               : "";
}

// A source setting as the library reads back one it has just written new.
void freshSource(unsigned char *entry) {
    // New entries start with these values, so fields the user leaves out compare equal when the
    // family is read back after the write. They must follow the library's own defaults; the WWN is
    // not set here and has to come from the user. The size is 10 shifted left by 20, which is
    // 10485760 bytes.
    auto &source = *reinterpret_cast<Source *>(entry);
    std::strcpy(source.sourceName, "Vantrel Event Logger");
    source.logLocations = SWSETTING_EVTLOG_SYSTEM_LOGGER;
    std::strcpy(source.filename, "event.log");
    source.maxFileSize = 10u << 20;
    source.eventFilterLevel = SWSETTING_EVTLOG_OTHER;
    source.pollingInterval = 17;
    source.syncInterval = 24;
    source.syncTime = 3;
}

// The default setting and the keyed entries share these fields; only a keyed entry has the WWN
// that tells it from the others. Offsets count from the start of one source setting, so the
// caller's group or array supplies where it lies in the record.
std::vector<Node> sourceFields(bool keyed) {
    std::vector<Node> fields;
    if (keyed)
        fields.push_back(
            withRefusal(textField("WWN", offsetof(Source, WWN), sizeof Source::WWN), wwnRefusal));
    // unsignedField takes the upper bound before the lower, the other way round from signedField:
    // maxFileSize runs from 100 to 104857600 and pollingInterval from 17 to 255. Fields that the
    // library does not store as given are read-only, each with the reason the user is shown.
    const std::vector<Node> rest{
        readOnly(textField("sourceName", offsetof(Source, sourceName), sizeof Source::sourceName),
                 "a read always gives Vantrel Event Logger"),
        locations("logLocations", offsetof(Source, logLocations), false),
        viewOf(
            withRefusal(textField("filename", offsetof(Source, filename), sizeof Source::filename),
                        filenameRefusal),
            logsToFile, "logLocations holds file"),
        // A size of fewer than three digits reads back as the default.
        viewOf(unsignedField("maxFileSize", offsetof(Source, maxFileSize), 8, 104857600, 100),
               logsToFile, "logLocations holds file"),
        codeField("eventFilterLevel", offsetof(Source, eventFilterLevel), 1, levels(), true),
        unsignedField("pollingInterval", offsetof(Source, pollingInterval), 1, 255, 17),
        readOnly(
            signedField("syncInterval", offsetof(Source, syncInterval), 4, INT32_MIN, INT32_MAX),
            "the library does not write it: it reads back as 24"),
        readOnly(unsignedField("syncTime", offsetof(Source, syncTime), 1),
                 "the library does not write it: it reads back as 3"),
    };
    // Appended after the WWN, so the key stays the first field of an entry.
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

Node keyedSettings() {
    // The array has a fixed room for 20 entries, each sizeof(Source) bytes long; how many are in
    // use is held apart, in numSettings. The 20 here and the upper bound of numSettings in
    // evtlogLayout must agree, and both must fit the array in the struct.
    return counted(array("settings", offsetof(S, settings), 20, sizeof(Source), sourceFields(true)),
                   countAt<offsetof(S, numSettings)>, "numSettings", freshSource);
}

bool userDefined(const unsigned char *forward) {
    return forward[offsetof(Forward, spec)] == SWSETTING_FORWARD_USERDEFINED;
}
// Whatever is not userdefined counts as predefined, so exactly one of the two views applies:
// either url and method, or ip and port.
bool predefined(const unsigned char *forward) {
    return !userDefined(forward);
}
// useAuth is a number, not a boolean, and any value but 0 turns the login on.
bool withAuth(const unsigned char *forward) {
    return forward[offsetof(Forward, useAuth)] != 0;
}

Node forwarding() {
    // Built apart from the group because maskUserInfo has to be set before the node is copied into
    // the list below; setting it afterwards would change only this local copy.
    Node url = viewOf(textField("url", offsetof(Forward, url), sizeof Forward::url), userDefined,
                      "spec is 0 (userdefined)");
    url.maskUserInfo = true;
    return group(
        "httpForward", offsetof(S, httpForward),
        {
            booleanField("enabled", offsetof(Forward, enabled)),
            codeField("spec", offsetof(Forward, spec), 1,
                      {{SWSETTING_FORWARD_USERDEFINED, "userdefined"},
                       {SWSETTING_FORWARD_NX, "nx"},
                       {SWSETTING_FORWARD_WAVE, "wave"},
                       {SWSETTING_FORWARD_DIGI, "digi"}},
                      true),
            codeField("filterLevel", offsetof(Forward, filterLevel), 1, levels(), true),
            url,
            viewOf(textField("method", offsetof(Forward, method), sizeof Forward::method),
                   userDefined, "spec is 0 (userdefined)"),
            viewOf(textField("ip", offsetof(Forward, ip), sizeof Forward::ip), predefined,
                   "spec is a predefined receiver (nx, wave or digi)"),
            viewOf(unsignedField("port", offsetof(Forward, port), 2), predefined,
                   "spec is a predefined receiver (nx, wave or digi)"),
            booleanField("ssl", offsetof(Forward, ssl)),
            unsignedField("useAuth", offsetof(Forward, useAuth), 1),
            viewOf(textField("username", offsetof(Forward, username), sizeof Forward::username),
                   withAuth, "useAuth is not 0"),
            viewOf(passwordField("password", offsetof(Forward, password), sizeof Forward::password,
                                 true),
                   withAuth, "useAuth is not 0"),
        });
}

const Node &evtlogLayout() {
    // The tree is built once and shared by every record of this family, so it holds offsets only
    // and no values. The default setting and the keyed ones call the same sourceFields, which
    // keeps their ranges and conditions alike.
    static const Node root =
        group("", 0,
              {
                  // The writer always writes version 1.0.
                  readOnly(textField("version", offsetof(S, version), sizeof S::version),
                           "the library always writes 1.0"),
                  locations("logLocations", offsetof(S, logLocations), true),
                  unsignedField("numSettings", offsetof(S, numSettings), 1, 20),
                  group("defaultSetting", offsetof(S, defaultSetting), sourceFields(false)),
                  keyedSettings(),
                  forwarding(),
              });
    return root;
}

}  // namespace

// The library's writer takes a const record, so its wrapper is made for `const S`; with plain S
// the function would not match the template's parameter. The `false` is nullText: "(null)" stays
// ordinary text in this family.
const Family evtlogFamily{"evtlog",
                          "event logger settings",
                          "evtlogsetting.xml",
                          sizeof(S),
                          false,
                          SWSETTING_EVTLOG_FILE_MAX_SIZE,
                          evtlogLayout,
                          onRecord<S, readEvtlogSetting>,
                          onRecord<const S, writeEvtlogSetting>};

}  // namespace swsettingctl
