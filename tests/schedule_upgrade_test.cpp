// The schedule read parses its file once where it can: whatever the file,
// it returns, stores and leaves on disk what the full sequence gives
// (default file, upgrade with its own parse, then the read's parse).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <optional>
#include <string>

#include "document/xml_document.h"
#include "families/schedule_setting.h"
#include "test_support.h"

namespace swsetting {
namespace {

// What one run leaves behind: the returned status, the filled structure and the file's bytes
// afterwards, with nullopt when there is no file.
struct Outcome {
    std::int32_t status;
    BGASchdSetting setting;
    std::optional<std::string> file;
};

// The read as a sequence of its steps, each parsing the file itself.
std::int32_t readStepByStep(const std::string &path, BGASchdSetting &setting) {
    // Neither call takes a path, so AGENT_SETTING_PATH must already name the scratch folder, as
    // run() arranges. Creation comes first so that a missing file also goes through the upgrade.
    createBGASchdFile();
    upgradeBGASchdFile();
    // Read only after the upgrade; bytes taken earlier would lack whatever it added.
    const std::optional<std::string> bytes = test::readFile(path);
    XmlDocument doc = bytes ? parseXmlDocument(bytes->data(), bytes->size()) : nullptr;
    // Returns before setting is touched, so after a failed parse it still holds the caller's fill.
    if (!doc) return SWSETTING_E_PARSE;
    readBGASchdDocument(doc.get(), setting);
    return SWSETTING_OK;
}

// Each call works in its own scratch folder, so a file upgraded by one run is never the input of
// the next. With nullopt the folder starts without a file.
Outcome run(const std::optional<std::string> &bytes, bool stepByStep) {
    test::ScratchFolder folder;
    test::ScopedEnvironment settings("AGENT_SETTING_PATH", folder.path().string());
    const std::string path = folder.file("bgasetting.xml");
    if (bytes) test::writeFile(path, *bytes);
    Outcome outcome{};
    // The same nonzero fill in both runs makes bytes that neither path writes compare equal, while
    // a member that only one path sets, even to zero, shows up as a difference.
    std::memset(&outcome.setting, 0x33, sizeof outcome.setting);
    outcome.status =
        stepByStep ? readStepByStep(path, outcome.setting) : readBGASchdSetting(&outcome.setting);
    outcome.file = test::readFile(path);
    return outcome;
}

bool parses(const std::string &bytes, int options, const char *encoding) {
    return static_cast<bool>(parseXmlDocument(bytes.data(), bytes.size(), options, encoding));
}

// Leaves overall open, so that file() can add further counts and the note before closing it.
const char *const kOverall =
    "  <overall>\n"
    "    <version>1.0</version>\n"
    "    <numMPSchd>1</numMPSchd>\n"
    "    <numRCSchd>1</numRCSchd>\n"
    "    <lastUpdateTime>x</lastUpdateTime>\n";
// SchdList stays open here too; file() appends moreLists and then the closing tags.
const char *const kLists =
    "  <SchdList>\n"
    "    <MPSchdList><MPSchd><startTime>5</startTime></MPSchd></MPSchdList>\n"
    "    <RCSchdList><RCSchd><deviceID>3,4</deviceID></RCSchd></RCSchdList>\n"
    "    <BRCSchdList><BRCSchd>(null)</BRCSchd></BRCSchdList>\n"
    "    <SCSchdList><SCSchd>(null)</SCSchd></SCSchdList>\n";

std::string file(const std::string &declaration, const std::string &counts,
                 const std::string &moreLists, const std::string &text = "x") {
    return declaration + "\n<BGASchdSetting>\n" + kOverall + counts + "    <note>" + text +
           "</note>\n  </overall>\n" + kLists + moreLists + "  </SchdList>\n</BGASchdSetting>\n";
}

TEST(ScheduleUpgrade, OneParseGivesWhatTheFullSequenceGives) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Labelled UTF-16 but written in UTF-8.
    const std::string utf16Label = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // The count says 2 but powerLists holds a single PSOnSchd, so the comparison also covers a
    // count that disagrees with its list.
    const std::string power = "<numPSOnSchd>2</numPSOnSchd><numPSOffSchd>1</numPSOffSchd>";
    const std::string time = "<numNTPSchd>1</numNTPSchd>";
    const std::string powerLists =
        "<PSOnSchdList><PSOnSchd><startTime>8</startTime></PSOnSchd></PSOnSchdList>"
        "<PSOffSchdList><PSOffSchd>(null)</PSOffSchd></PSOffSchdList>";
    const std::string timeLists =
        "<NTPSchdList><NTPSchd><enabled>true</enabled></NTPSchd></NTPSchdList>";
    // Which of the two parses in the loop below accept the bytes: the default one, which follows
    // the declaration, or the one with UTF-8 forced.
    enum Accepts { Both, OnlyUtf8Forced, OnlyDefault, Neither };
    struct Case {
        const char *label;
        std::optional<std::string> bytes;
        Accepts accepts;
        bool upgraded;  // the file on disk changes
    };
    // The byte E9 followed by "<" is not valid UTF-8, so the forced parse rejects those ISO-8859-1
    // files, and the one without NTP stays as it was. C3 A9 is valid under both encodings, one
    // character in UTF-8 and two in ISO-8859-1, so both parses accept it and the upgrade goes
    // ahead.
    const Case cases[] = {
        {"no file", std::nullopt, Both, true},
        {"current layout", file(utf8, power + time, powerLists + timeLists), Both, false},
        {"no PSOn, PSOff", file(utf8, time, timeLists), Both, true},
        {"no NTP", file(utf8, power, powerLists), Both, true},
        {"neither", file(utf8, "", ""), Both, true},
        {"labelled UTF-16, current", file(utf16Label, power + time, powerLists + timeLists),
         OnlyUtf8Forced, false},
        {"labelled UTF-16, no NTP", file(utf16Label, power, powerLists), OnlyUtf8Forced, true},
        {"ISO-8859-1, current", file(latin1, power + time, powerLists + timeLists, "caf\xe9"),
         OnlyDefault, false},
        {"ISO-8859-1, no NTP", file(latin1, power, powerLists, "caf\xe9"), OnlyDefault, false},
        {"ISO-8859-1 in UTF-8, no PSOn", file(latin1, time, timeLists, "caf\xc3\xa9"), Both, true},
        {"damaged", std::string("<BGASchdSetting><overall>"), Neither, false},
        {"root alone", std::string("<BGASchdSetting/>"), Both, false},
        {"no list section", std::string("<r><overall><numRCSchd>2</numRCSchd></overall></r>"), Both,
         true},
    };
    for (const Case &c : cases) {
        if (c.bytes) {
            // Checks the premise of the case against the libxml2 in use: if a parse accepted other
            // files than the table says, the comparison below would no longer exercise the
            // intended path.
            const bool byDefault = parses(*c.bytes, 0, nullptr);
            const bool forced = parses(*c.bytes, XML_PARSE_NOBLANKS, "UTF-8");
            EXPECT_EQ(byDefault, c.accepts == Both || c.accepts == OnlyDefault) << c.label;
            EXPECT_EQ(forced, c.accepts == Both || c.accepts == OnlyUtf8Forced) << c.label;
        }
        const Outcome once = run(c.bytes, false);
        const Outcome steps = run(c.bytes, true);
        EXPECT_EQ(once.status, steps.status) << c.label;
        // Compares raw bytes, which is meaningful only because run() fills the whole structure
        // beforehand.
        EXPECT_EQ(std::memcmp(&once.setting, &steps.setting, sizeof once.setting), 0) << c.label;
        EXPECT_EQ(once.file, steps.file) << c.label;
        // Equal outcomes alone would also hold if neither path upgraded anything. For "no file"
        // the input is nullopt, so a created file counts as a change.
        EXPECT_EQ(once.file != c.bytes, c.upgraded) << c.label;
    }
}

}  // namespace
}  // namespace swsetting
