// The event logger settings ("evtlogsetting.xml"): the logger's locations,
// a default source setting, up to 20 source settings keyed by a WWN, and
// HTTP forwarding.
#include <swsetting/swsetting.h>

#include <cctype>
#include <cstddef>
#include <string>

#include "family.h"

namespace swsettingctl {

namespace {

using S = EvtlogSetting;
using Source = EvtlogSourceSetting;
using Forward = EvtlogHttpForward;

const std::vector<CodeName> &levels() {
    static const std::vector<CodeName> names{
        {SWSETTING_EVTLOG_OTHER, "other"},     {SWSETTING_EVTLOG_INFO, "info"},
        {SWSETTING_EVTLOG_WARNING, "warning"}, {SWSETTING_EVTLOG_MINOR, "minor"},
        {SWSETTING_EVTLOG_MAJOR, "major"},     {SWSETTING_EVTLOG_CRITICAL, "critical"},
        {SWSETTING_EVTLOG_FATAL, "fatal"}};
    return names;
}

Node locations(const char *name, std::size_t offset, bool noneAllowed) {
    std::vector<CodeName> codes{
        {SWSETTING_EVTLOG_SYSTEM_LOGGER, "system logger"},
        {SWSETTING_EVTLOG_FILE, "file"},
        {SWSETTING_EVTLOG_SYSTEM_LOGGER | SWSETTING_EVTLOG_FILE, "system logger and file"}};
    if (noneAllowed) codes.insert(codes.begin(), {0, "none"});
    return codeField(name, offset, 4, std::move(codes), true);
}

// A WWN: four groups of four hexadecimal digits joined by "-".
std::string wwnProblem(std::string_view text) {
    bool fits = text.size() == 19;
    for (std::size_t i = 0; fits && i < text.size(); ++i)
        fits =
            (i % 5 == 4) ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (fits) return "";
    return std::string("'").append(text).append(
        "' is not a WWN of the form xxxx-xxxx-xxxx-xxxx (hexadecimal)");
}

std::vector<Node> sourceFields(bool keyed) {
    std::vector<Node> fields;
    if (keyed) {
        fields.push_back(textField("WWN", offsetof(Source, WWN), sizeof Source::WWN));
        fields.back().check = wwnProblem;
    }
    const std::vector<Node> rest{
        readOnly(textField("sourceName", offsetof(Source, sourceName), sizeof Source::sourceName)),
        locations("logLocations", offsetof(Source, logLocations), false),
        textField("filename", offsetof(Source, filename), sizeof Source::filename),
        unsignedField("maxFileSize", offsetof(Source, maxFileSize), 8, 104857600, 1),
        codeField("eventFilterLevel", offsetof(Source, eventFilterLevel), 1, levels(), true),
        unsignedField("pollingInterval", offsetof(Source, pollingInterval), 1, 255, 17),
        readOnly(
            signedField("syncInterval", offsetof(Source, syncInterval), 4, INT32_MIN, INT32_MAX)),
        readOnly(unsignedField("syncTime", offsetof(Source, syncTime), 1)),
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

Node keyedSettings() {
    return counted(array("settings", offsetof(S, settings), 20, sizeof(Source), sourceFields(true)),
                   countAt<offsetof(S, numSettings)>, "numSettings");
}

Node forwarding() {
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
            textField("url", offsetof(Forward, url), sizeof Forward::url),
            textField("method", offsetof(Forward, method), sizeof Forward::method),
            textField("ip", offsetof(Forward, ip), sizeof Forward::ip),
            unsignedField("port", offsetof(Forward, port), 2),
            booleanField("ssl", offsetof(Forward, ssl)),
            unsignedField("useAuth", offsetof(Forward, useAuth), 1),
            textField("username", offsetof(Forward, username), sizeof Forward::username),
            passwordField("password", offsetof(Forward, password), sizeof Forward::password),
        });
}

const Node &evtlogLayout() {
    static const Node root =
        group("", 0,
              {
                  readOnly(textField("version", offsetof(S, version), sizeof S::version)),
                  locations("logLocations", offsetof(S, logLocations), true),
                  unsignedField("numSettings", offsetof(S, numSettings), 1, 20),
                  group("defaultSetting", offsetof(S, defaultSetting), sourceFields(false)),
                  keyedSettings(),
                  forwarding(),
              });
    return root;
}

}  // namespace

const Family evtlogFamily{"evtlog",
                          "event logger settings",
                          "evtlogsetting.xml",
                          sizeof(S),
                          evtlogLayout,
                          onRecord<S, readEvtlogSetting>,
                          onRecord<const S, writeEvtlogSetting>};

}  // namespace swsettingctl
