// The event-logger settings, with their HTTP forwarding block, as a caller
// of the shared library sees them.
#include <gtest/gtest.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using swsetting::test::readFile;
using swsetting::test::writeFile;

constexpr const char *kKey = "test-key-1";

// Ciphertexts under kKey, made once with
//   openssl enc -aes-128-ecb -K 746573742d6b65792d31000000000000 -nosalt
// (PKCS#7 pad), written as lowercase hexadecimal digits.
constexpr const char *kSecretCipher = "b29d52f7bd41abbad4da7b1317b6bf1a";  // "s3cret"
// With 31 characters this is the longest password the field holds. One pad byte completes two
// blocks, hence the 64 digits below.
constexpr const char *kLongPassword = "Forward&<pass> of 31 characters";
constexpr const char *kLongPasswordCipher =
    "1bcfedc84d49e6810eb24010278f0497a87f60dbe5ddf7a95c67d38cf0235fe2";
constexpr const char *kHttpPassCipher = "34c52eb8d83a88422a39e89fc1a580a8";  // "http pass"
// "ABCDEFGHIJKLMNO" and 0x80 encrypted without a pad: decrypts to no valid pad.
constexpr const char *kNoPadBlock = "80d1fcb02b5eadd2be87e29ab2daf5b3";

// Compared byte for byte. The setting with the empty WWN is the default setting. It names no
// filename and no maxFileSize, so "event.log" and 10485760 in the record come from the reader's
// defaults, not from this text.
const std::string kDefaultFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<eventLoggerSetting>\n"
    "  <version>1.0</version>\n"
    "  <logLocations>\n"
    "    <log>system logger</log>\n"
    "    <log>file</log>\n"
    "  </logLocations>\n"
    "  <setting WWN=\"\">\n"
    "    <sourceName>Vantrel Event Logger</sourceName>\n"
    "    <pollingInterval>17</pollingInterval>\n"
    "    <log>system logger</log>\n"
    "    <eventFilterLevel>info</eventFilterLevel>\n"
    "    <syncInterval>24</syncInterval>\n"
    "    <syncTime>3</syncTime>\n"
    "  </setting>\n"
    "</eventLoggerSetting>\n";

// Makes a distinct, well-formed WWN for a test entry: 7 gives "00a0-B1c2-0000-0007". The 19
// characters and the NUL fill the buffer exactly, which holds for i from 0 to 0xffff.
std::string wwn(int i) {
    char text[20];
    std::snprintf(text, sizeof text, "00a0-B1c2-0000-%04x", i);
    return text;
}

// Both texts go in as raw markup. An empty wwnValue addresses the default setting.
std::string setting(const std::string &wwnValue, const std::string &children = "") {
    return "<setting WWN=\"" + wwnValue + "\">" + children + "</setting>";
}

// Gives each test its own folder and key. folder comes first because path is built from it, and
// the library calls find the file without being given a path.
class EvtlogSettingTest : public ::testing::Test {
protected:
    swsetting::test::SettingsFolder folder;
    // The forwarding password is encrypted under the same key variable as the mail password.
    swsetting::test::ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", std::string(kKey)};
    std::string path = folder.file("evtlogsetting.xml");

    void writeSettings(const std::string &elements) {
        writeFile(path, "<?xml version=\"1.0\"?>\n<eventLoggerSetting>" + elements +
                            "</eventLoggerSetting>\n");
    }

    // Works on a copy of start, so fields the file does not set show the caller's values. The
    // record comes back on failure as well, for tests that check what a failed read left.
    EvtlogSetting read(const EvtlogSetting &start = {}, int32_t expected = SWSETTING_OK) {
        EvtlogSetting s = start;
        EXPECT_EQ(readEvtlogSetting(&s), expected);
        return s;
    }

    // The default setting read from one "setting" element with these children.
    EvtlogSourceSetting readSource(const std::string &children) {
        writeSettings(setting("", children));
        return read().defaultSetting;
    }

    // Starts from the caller's block where a test needs to tell a cleared field from an untouched
    // one. expected covers reads that end with an error but still fill part of the block.
    EvtlogHttpForward readForward(const std::string &children, const EvtlogSetting &start = {},
                                  int32_t expected = SWSETTING_OK) {
        writeSettings("<httpForward>" + children + "</httpForward>");
        return read(start, expected).httpForward;
    }
};

void expectSource(const EvtlogSourceSetting &s, const char *filename, uint32_t logLocations,
                  uint64_t maxFileSize, uint8_t level, uint8_t polling) {
    // The name is fixed: a file that holds another source name still gives this one.
    EXPECT_STREQ(s.sourceName, "Vantrel Event Logger");
    EXPECT_STREQ(s.filename, filename);
    EXPECT_EQ(s.logLocations, logLocations);
    EXPECT_EQ(s.maxFileSize, maxFileSize);
    EXPECT_EQ(s.eventFilterLevel, level);
    EXPECT_EQ(s.pollingInterval, polling);
    // The defaults for the two sync values; SourceTexts checks other values apart from this
    // helper.
    EXPECT_EQ(s.syncInterval, 24);
    EXPECT_EQ(s.syncTime, 3);
}

void expectForward(const EvtlogHttpForward &a, const EvtlogHttpForward &b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.spec, b.spec);
    EXPECT_EQ(a.filterLevel, b.filterLevel);
    EXPECT_EQ(a.ssl, b.ssl);
    EXPECT_STREQ(a.ip, b.ip);
    EXPECT_EQ(a.port, b.port);
    EXPECT_STREQ(a.url, b.url);
    EXPECT_EQ(a.useAuth, b.useAuth);
    EXPECT_STREQ(a.username, b.username);
    EXPECT_STREQ(a.password, b.password);
    EXPECT_STREQ(a.method, b.method);
}

TEST_F(EvtlogSettingTest, FirstReadWritesTheDefaultFile) {
    const EvtlogSetting s = read();
    EXPECT_EQ(readFile(path), kDefaultFile);
    EXPECT_STREQ(s.version, "1.0");
    // The sum of two bits, 1 for the system logger and 2 for the file.
    EXPECT_EQ(s.logLocations, 3u);
    EXPECT_EQ(s.numSettings, 0);
    EXPECT_EQ(s.httpForward.enabled, 0);
    // The setting lists the system logger alone, so its bits are 1 although the top level has
    // both.
    expectSource(s.defaultSetting, "event.log", 1, 10485760, SWSETTING_EVTLOG_INFO, 17);
    EXPECT_STREQ(s.defaultSetting.WWN, "");
}

#if !defined(_WIN32)
// The file holds the forwarding password: it is its owner's alone.
TEST_F(EvtlogSettingTest, TheFileIsTheOwnersAlone) {
    namespace stdfs = std::filesystem;
    // The file can come into being in two ways, by a first read that writes the defaults and by a
    // write. Both are checked.
    for (int write = 0; write < 2; ++write) {
        // The permissions have to come from creating the file, not from one that was there before.
        stdfs::remove(path);
        EvtlogSetting s{};
        if (write)
            ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
        else
            read();
        // The mask drops the special mode bits, leaving read and write for the owner as the
        // expected set.
        EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
                  stdfs::perms::owner_read | stdfs::perms::owner_write);
    }
}
#endif

TEST_F(EvtlogSettingTest, TheDefaultsWrittenAndReadAgain) {
    EvtlogSetting s = read();
    s.defaultSetting.syncInterval = 12;
    s.defaultSetting.syncTime = 5;
    // The record's version does not reach the file, which says 1.0 again.
    std::strcpy(s.version, "7.7");
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const EvtlogSetting back = read();
    EXPECT_EQ(back.logLocations, 1u);  // both bits were set: only the first is written
    EXPECT_STREQ(back.version, "1.0");
    EXPECT_EQ(back.numSettings, 0);
    // Neither sync value is written: they come back as the defaults.
    expectSource(back.defaultSetting, "event.log", 1, 10485760, SWSETTING_EVTLOG_INFO, 17);
}

TEST_F(EvtlogSettingTest, TheWriterPutsEveryElementInItsPlace) {
    EvtlogSetting s{};
    s.logLocations = SWSETTING_EVTLOG_FILE;
    // In a setting both bits are written, one log element for each, unlike the top level, where
    // the first set bit alone is.
    s.defaultSetting.logLocations = 3;
    std::strcpy(s.defaultSetting.sourceName, "Src & <co>");
    std::strcpy(s.defaultSetting.filename, "a&b.log");
    s.defaultSetting.maxFileSize = 1048576;
    s.defaultSetting.eventFilterLevel = 7;
    s.defaultSetting.pollingInterval = 200;
    // Entries beyond this count are not written.
    s.numSettings = 2;
    std::strcpy(s.settings[0].WWN, "0000-1111-2222-333a");
    s.settings[0].logLocations = SWSETTING_EVTLOG_FILE;  // an empty filename is left out
    s.settings[0].maxFileSize = 0;                       // and so is a size of 0
    // Level 0 has no word of its own and is written as "unknown".
    s.settings[0].eventFilterLevel = 0;
    std::strcpy(s.settings[1].WWN, "\"&<x>");  // written as it is, passed over on reading
    s.settings[1].maxFileSize = 50;            // no file bit: no size written
    // For a receiver other than the user-defined one, ip and port are written but no url or
    // method. useAuth 0 leaves out the user and the password.
    s.httpForward.spec = SWSETTING_FORWARD_NX;
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<eventLoggerSetting>\n"
              "  <version>1.0</version>\n"
              "  <logLocations>\n"
              "    <log>file</log>\n"
              "  </logLocations>\n"
              "  <setting WWN=\"\">\n"
              "    <sourceName>Src &amp; &lt;co&gt;</sourceName>\n"
              "    <log>system logger</log>\n"
              "    <log>file</log>\n"
              "    <filename>a&amp;b.log</filename>\n"
              "    <maxFileSize>1048576</maxFileSize>\n"
              "    <eventFilterLevel>fatal</eventFilterLevel>\n"
              "    <pollingInterval>200</pollingInterval>\n"
              "  </setting>\n"
              "  <setting WWN=\"0000-1111-2222-333a\">\n"
              "    <sourceName></sourceName>\n"
              "    <log>file</log>\n"
              "    <eventFilterLevel>unknown</eventFilterLevel>\n"
              "    <pollingInterval>0</pollingInterval>\n"
              "  </setting>\n"
              "  <setting WWN=\"&quot;&amp;&lt;x&gt;\">\n"
              "    <sourceName></sourceName>\n"
              "    <eventFilterLevel>unknown</eventFilterLevel>\n"
              "    <pollingInterval>0</pollingInterval>\n"
              "  </setting>\n"
              "  <httpForward>\n"
              "    <enabled>false</enabled>\n"
              "    <filterLevel>unknown</filterLevel>\n"
              "    <spec>nx</spec>\n"
              "    <ip></ip>\n"
              "    <port>0</port>\n"
              "    <ssl>false</ssl>\n"
              "    <useAuth>0</useAuth>\n"
              "    <protocol>http</protocol>\n"
              "  </httpForward>\n"
              "</eventLoggerSetting>\n");

    const EvtlogSetting back = read();
    EXPECT_EQ(back.logLocations, 2u);
    expectSource(back.defaultSetting, "a&b.log", 3, 1048576, 7, 200);
    // The second WWN does not have the required form, so one of the two written settings comes
    // back.
    ASSERT_EQ(back.numSettings, 1);
    EXPECT_STREQ(back.settings[0].WWN, "0000-1111-2222-333a");
    // What was left out or out of range returns as a default: no filename gives "event.log", no
    // size 10485760, and interval 0 becomes 17. The word "unknown" reads as
    // SWSETTING_EVTLOG_OTHER.
    expectSource(back.settings[0], "event.log", 2, 10485760, SWSETTING_EVTLOG_OTHER, 17);
}

TEST_F(EvtlogSettingTest, SourceTexts) {
    // One row holds the children of a default setting and the values they must leave in the
    // record.
    struct Case {
        std::string children;
        std::string filename;
        uint32_t logLocations;
        uint64_t maxFileSize;
        uint8_t level, polling;
    };
    // Intervals keep their low byte, and one below 17 becomes 17: 300 gives 44, 256 gives 0 and so
    // 17. K, k and M multiply by 1024 or 1048576; 100M is kept and 101M falls back to 10485760.
    // Element names and words match by their beginning and with their case, so "files and more"
    // sets the file bit while "System Logger" sets none and leaves the default 1. An unknown level
    // keeps an earlier one: critical, then INFO, stays 6.
    const Case cases[] = {
        {"", "event.log", 1, 10485760, 1, 17},
        {"<pollingInterval>5</pollingInterval>", "event.log", 1, 10485760, 1, 17},
        {"<pollingInterval>16</pollingInterval>", "event.log", 1, 10485760, 1, 17},
        {"<pollingInterval>256</pollingInterval>", "event.log", 1, 10485760, 1, 17},
        {"<pollingInterval>300</pollingInterval>", "event.log", 1, 10485760, 1, 44},
        {"<pollingInterval>200</pollingInterval>", "event.log", 1, 10485760, 1, 200},
        {"<pollingIntervalX> 18x</pollingIntervalX>", "event.log", 1, 10485760, 1, 18},
        {"<maxFileSize>100M</maxFileSize>", "event.log", 1, 104857600, 1, 17},
        {"<maxFileSize>101M</maxFileSize>", "event.log", 1, 10485760, 1, 17},
        {"<maxFileSize>1024K</maxFileSize>", "event.log", 1, 1048576, 1, 17},
        {"<maxFileSize>64k</maxFileSize>", "event.log", 1, 65536, 1, 17},
        {"<maxFileSize>10G</maxFileSize>", "event.log", 1, 10485760, 1, 17},
        {"<maxFileSize>000</maxFileSize>", "event.log", 1, 10485760, 1, 17},
        {"<maxFileSize>12X</maxFileSize>", "event.log", 1, 12, 1, 17},
        {"<maxFileSize>50</maxFileSize>", "event.log", 1, 10485760, 1, 17},
        {"<maxFileSize>1</maxFileSize><maxFileSize>abM</maxFileSize>", "event.log", 1, 10485760, 1,
         17},
        {"<maxFileSize>4096</maxFileSize><maxFileSize>abM</maxFileSize>", "event.log", 1, 4096, 1,
         17},
        {"<maxFileSize>-1M</maxFileSize>", "event.log", 1, 10485760, 1, 17},
        {"<log>file</log>", "event.log", 2, 10485760, 1, 17},
        {"<log>files and more</log><logX>system logger!</logX>", "event.log", 3, 10485760, 1, 17},
        {"<log>System Logger</log><log/>", "event.log", 1, 10485760, 1, 17},
        {"<filename>(null)</filename>", "(null)", 1, 10485760, 1, 17},
        {"<filename/>", "event.log", 1, 10485760, 1, 17},
        {"<filename>" + std::string(300, 'f') + "</filename>", std::string(255, 'f'), 1, 10485760,
         1, 17},
        {"<eventFilterLevel>warning</eventFilterLevel>", "event.log", 1, 10485760, 3, 17},
        {"<eventFilterLevel>informational</eventFilterLevel>", "event.log", 1, 10485760, 2, 17},
        {"<eventFilterLevel>critical</eventFilterLevel><eventFilterLevel>INFO</eventFilterLevel>",
         "event.log", 1, 10485760, 6, 17},
        {"<eventFilterLevel>unknown</eventFilterLevel>", "event.log", 1, 10485760, 1, 17},
        {"<sourceName>other</sourceName><SyncTime>9</SyncTime>", "event.log", 1, 10485760, 1, 17},
    };
    for (const Case &c : cases) {
        const EvtlogSourceSetting s = readSource(c.children);
        // expectSource makes many checks; the trace names the row when one of them fails.
        SCOPED_TRACE(c.children);
        expectSource(s, c.filename.c_str(), c.logLocations, c.maxFileSize, c.level, c.polling);
    }
    // Read apart from the table because expectSource insists on 24 and 3. The interval is signed
    // and keeps its -12; the time keeps its low byte, 261 - 256 = 5.
    const EvtlogSourceSetting s =
        readSource("<syncInterval>-12</syncInterval><syncTime>261</syncTime>");
    EXPECT_EQ(s.syncInterval, -12);
    EXPECT_EQ(s.syncTime, 5);
}

TEST_F(EvtlogSettingTest, SizesComeBackAsWritten) {
    // 104857600 is 100 times 1048576 and the largest size accepted; one byte more falls back to
    // the default, as the much too small 50 does.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1048576, 1048576}, {104857600, 104857600}, {50, 10485760}, {104857601, 10485760}};
    for (const auto &[written, back] : cases) {
        EvtlogSetting s{};
        // Without the file bit no size would be written, and each read would give the default.
        s.defaultSetting.logLocations = SWSETTING_EVTLOG_FILE;
        s.defaultSetting.maxFileSize = written;
        ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
        EXPECT_EQ(read().defaultSetting.maxFileSize, back) << written;
    }
}

TEST_F(EvtlogSettingTest, WwnsChooseTheTarget) {
    struct Case {
        std::string wwn;
        const char *stored;  // null: passed over
    };
    // A WWN is four groups of four hexadecimal digits joined by dashes, 19 characters. What
    // follows them is cut off, and the case of the digits is kept. A short text, another
    // separator, a letter beyond f, a shifted dash or a leading blank makes the setting be passed
    // over.
    const Case cases[] = {
        {"0123-4567-89ab-CDEF", "0123-4567-89ab-CDEF"},
        {"0123-4567-89ab-CDEF-and-more", "0123-4567-89ab-CDEF"},
        {"0123-4567-89ab-CDE", nullptr},
        {"0123_4567-89ab-CDEF", nullptr},
        {"0123-4567-89ab:CDEF", nullptr},
        {"0123-4567-89ag-CDEF", nullptr},
        {"01234-567-89ab-CDEF", nullptr},
        {" 0123-4567-89ab-CDE", nullptr},
    };
    for (const Case &c : cases) {
        writeSettings(setting(c.wwn, "<pollingInterval>99</pollingInterval>"));
        const EvtlogSetting s = read();
        // A setting with a malformed WWN must not fall back to the default setting, which would
        // show as 99 here.
        EXPECT_EQ(s.defaultSetting.pollingInterval, 17) << c.wwn;
        // For a refused WWN there is no entry to look at, so the checks below are skipped.
        if (c.stored == nullptr) {
            EXPECT_EQ(s.numSettings, 0) << c.wwn;
            continue;
        }
        ASSERT_EQ(s.numSettings, 1) << c.wwn;
        EXPECT_STREQ(s.settings[0].WWN, c.stored);
        EXPECT_EQ(s.settings[0].pollingInterval, 99);
    }
    // Without a WWN attribute a setting is passed over.
    writeSettings("<setting><pollingInterval>99</pollingInterval></setting>");
    const EvtlogSetting s = read();
    EXPECT_EQ(s.numSettings, 0);
    EXPECT_EQ(s.defaultSetting.pollingInterval, 17);
}

TEST_F(EvtlogSettingTest, AtMostTwentySettingsAndNoWwnIsCompared) {
    // Two settings with the same WWN stay two entries in file order; the second neither replaces
    // nor joins the first.
    std::string elements = setting(wwn(0), "<filename>first</filename>") +
                           setting(wwn(0), "<filename>second</filename>");
    // Adds 19 more, which makes 21 settings in the file, one more than the record has room for.
    for (int i = 2; i < 21; ++i) elements += setting(wwn(i));
    writeSettings(elements);
    const EvtlogSetting s = read();
    ASSERT_EQ(s.numSettings, 20);
    EXPECT_STREQ(s.settings[0].WWN, wwn(0).c_str());
    EXPECT_STREQ(s.settings[0].filename, "first");
    EXPECT_STREQ(s.settings[1].WWN, wwn(0).c_str());
    EXPECT_STREQ(s.settings[1].filename, "second");
    // Position 19 holds wwn(19), so it is the last setting, wwn(20), that was dropped.
    EXPECT_STREQ(s.settings[19].WWN, wwn(19).c_str());
    // The last entry also got its missing log bits set to 1, so the range step reaches the end of
    // the array.
    EXPECT_EQ(s.settings[19].logLocations, 1u);
}

TEST_F(EvtlogSettingTest, TheLastDefaultSettingCounts) {
    EvtlogSetting s{};
    s.numSettings = 1;
    // An entry with an empty WWN is written after the default setting and looks just like it. On
    // reading both go to defaultSetting, the later one wins with 99 over 50, and no entry is
    // stored.
    std::strcpy(s.settings[0].WWN, "");
    s.settings[0].pollingInterval = 99;
    s.defaultSetting.pollingInterval = 50;
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const EvtlogSetting back = read();
    EXPECT_EQ(back.numSettings, 0);
    EXPECT_EQ(back.defaultSetting.pollingInterval, 99);
}

TEST_F(EvtlogSettingTest, ARecordWithSettingsGetsTheFilesAppended) {
    writeSettings("<logLocations><log>file</log></logLocations>" +
                  setting(wwn(7), "<pollingInterval>70</pollingInterval>"));
    EvtlogSetting start{};
    // The caller's three entries stay at 0 to 2, and the one from the file goes to 3.
    start.numSettings = 3;
    // The bits are added to the caller's, not put in their place: 1 from here and 2 from the file
    // make 3.
    start.logLocations = SWSETTING_EVTLOG_SYSTEM_LOGGER;
    for (int i = 0; i < 3; ++i) {
        std::strcpy(start.settings[i].WWN, wwn(100 + i).c_str());
        // Below the smallest interval, to show that the range step covers the caller's entries as
        // well as the appended one. The size set next is in range and stays.
        start.settings[i].pollingInterval = 5;
        start.settings[i].maxFileSize = 4096;
    }
    // Reserved bytes of an entry and of the record pass through a read unchanged.
    start.settings[0].reserved[0] = 0x5A;
    start.reserved[0] = 0xA5;
    const EvtlogSetting s = read(start);
    EXPECT_EQ(s.logLocations, 3u);
    ASSERT_EQ(s.numSettings, 4);
    EXPECT_STREQ(s.settings[2].WWN, wwn(102).c_str());
    EXPECT_EQ(s.settings[2].pollingInterval, 17);  // brought into range
    EXPECT_EQ(s.settings[2].maxFileSize, 4096u);
    EXPECT_EQ(s.settings[2].logLocations, 1u);
    EXPECT_STREQ(s.settings[3].WWN, wwn(7).c_str());
    EXPECT_EQ(s.settings[3].pollingInterval, 70);
    EXPECT_EQ(s.settings[0].reserved[0], 0x5A);
    EXPECT_EQ(s.reserved[0], 0xA5);
    // Without logLocations the caller's bits stay, 0 included.
    writeSettings("");
    EXPECT_EQ(read().logLocations, 0u);
}

// A count above 20 stands for all 20 entries: nothing is appended and
// nothing beyond them is touched.
TEST_F(EvtlogSettingTest, ACountAboveTwentyMeansAllTwenty) {
    writeSettings(setting(wwn(1)));
    EvtlogSetting start{};
    // More than the array holds; used as a loop bound it would run past the 20 entries.
    start.numSettings = 200;
    const EvtlogSetting s = read(start);
    // The count itself comes back as the caller gave it, so callers must limit it before they walk
    // the array.
    EXPECT_EQ(s.numSettings, 200);
    // The range step still runs over the 20 entries and turns their 0 into 17.
    for (const EvtlogSourceSetting &entry : s.settings) EXPECT_EQ(entry.pollingInterval, 17);
    // The setting from the file found no free place and overwrote nothing.
    EXPECT_EQ(s.settings[0].WWN[0], '\0');

    // Each entry needs a well-formed WWN, or the read below would pass it over and the count would
    // fall short of 20.
    for (int i = 0; i < 20; ++i) std::strcpy(start.settings[i].WWN, wwn(i).c_str());
    ASSERT_EQ(writeEvtlogSetting(&start), SWSETTING_OK);
    EXPECT_EQ(read().numSettings, 20);
}

TEST_F(EvtlogSettingTest, TopLevelNames) {
    // The top-level names version, logLocations and setting match by their beginning and with
    // their case: "versionX" and "settings" count, "Setting" does not, so the interval is 98 and
    // not 99. httpForward matches as a whole name in any case: "HTTPFORWARD" counts, while
    // "httpForwarding" would have set enabled back to 0.
    writeSettings(
        "<versionX>2.5-long-text</versionX><logLocationsAll><logger>system "
        "logger</logger><other>file</other></logLocationsAll><Setting WWN=\"\"><pollingInterval>"
        "99</pollingInterval></Setting><settings WWN=\"\"><pollingInterval>98</pollingInterval>"
        "</settings><HTTPFORWARD><ENABLED>TRUE</ENABLED></HTTPFORWARD><httpForwarding><enabled>"
        "false</enabled></httpForwarding>");
    const EvtlogSetting s = read();
    // The field keeps 7 characters before its NUL.
    EXPECT_STREQ(s.version, "2.5-lon");
    // "logger" begins with "log" and counts; "other" does not, so the file bit stays unset.
    EXPECT_EQ(s.logLocations, 1u);
    EXPECT_EQ(s.defaultSetting.pollingInterval, 98);
    EXPECT_EQ(s.httpForward.enabled, 1);
    writeSettings("<version/>");
    EvtlogSetting start{};
    std::strcpy(start.version, "old");
    // An empty element clears the caller's text, unlike a missing one, which leaves it.
    EXPECT_STREQ(read(start).version, "");
}

TEST_F(EvtlogSettingTest, AnUnknownSpecEndsTheRead) {
    // The read follows file order and stops at the unknown spec. What stands before it in the
    // block is kept, while the url, both settings and the version after it are not read.
    writeSettings(
        "<httpForward><enabled>true</enabled><filterLevel>major</filterLevel>"
        "<spec>nowhere</spec><url>never read</url></httpForward>" +
        setting("", "<pollingInterval>99</pollingInterval>") + setting(wwn(1)) +
        "<version>9</version>");
    EvtlogSetting start{};
    // The refused text must not disturb the receiver the caller had.
    start.httpForward.spec = 2;
    const EvtlogSetting s = read(start, SWSETTING_E_FORWARD_SPEC);
    EXPECT_EQ(s.httpForward.enabled, 1);
    EXPECT_EQ(s.httpForward.filterLevel, 5);
    EXPECT_EQ(s.httpForward.spec, 2);
    EXPECT_STREQ(s.httpForward.url, "");
    EXPECT_EQ(s.numSettings, 0);
    EXPECT_EQ(s.defaultSetting.pollingInterval, 0);  // no range step
    EXPECT_STREQ(s.version, "");

    // What came before the block stays, without its range step.
    writeSettings(setting(wwn(1)) + "<httpForward><spec/></httpForward>");
    const EvtlogSetting before = read({}, SWSETTING_E_FORWARD_SPEC);
    EXPECT_EQ(before.numSettings, 1);
    // A new entry starts out with interval 17, so this value alone does not show that the range
    // step ran. The log bits still at 0 show that it did not; the step would have made them 1.
    EXPECT_EQ(before.settings[0].pollingInterval, 17);
    EXPECT_EQ(before.settings[0].logLocations, 0u);
}

TEST_F(EvtlogSettingTest, ADamagedFileStaysAndTheRecordIsUntouched) {
    // Cut off inside an element. Unlike the e-mail settings, these are not replaced by the
    // defaults: the read fails and the file stays.
    writeFile(path, "<eventLoggerSetting><version>1.0");
    EvtlogSetting start{};
    std::strcpy(start.version, "mine");
    start.httpForward.enabled = 1;
    const EvtlogSetting s = read(start, SWSETTING_E_PARSE);
    // Not even the version that precedes the break may reach the record.
    EXPECT_EQ(std::memcmp(&s, &start, sizeof s), 0);
    EXPECT_EQ(readFile(path), "<eventLoggerSetting><version>1.0");
}

TEST_F(EvtlogSettingTest, EntitiesInAWwnStopAtItsLength) {
    std::string refs;
    // In full the attribute would be 20 million zeros.
    for (int i = 0; i < 20000; ++i) refs += "&a;";
    writeFile(path, "<!DOCTYPE eventLoggerSetting [<!ENTITY a \"" + std::string(1000, '0') +
                        "\">]><eventLoggerSetting><setting WWN=\"" + refs +
                        "\"/></eventLoggerSetting>");
    // Twenty million zeros have no dash where a WWN needs one, so the setting is passed over. The
    // read as such succeeds, since the document is well-formed.
    EXPECT_EQ(read().numSettings, 0);
}

TEST_F(EvtlogSettingTest, ReceiversWrittenAndReadBack) {
    // The user-defined receiver is described by its url and method. The ip and port set here do
    // not go into the file.
    EvtlogHttpForward userDefined{};
    userDefined.enabled = 1;
    userDefined.spec = SWSETTING_FORWARD_USERDEFINED;
    userDefined.filterLevel = SWSETTING_EVTLOG_CRITICAL;
    userDefined.ssl = 1;
    std::strcpy(userDefined.ip, "10.0.0.1");
    userDefined.port = 8443;
    std::strcpy(userDefined.url, "https://example.com/events?a=1&b=<2>");
    std::strcpy(userDefined.method, "POST");
    userDefined.useAuth = 1;
    std::strcpy(userDefined.username, "forwarder");
    std::strcpy(userDefined.password, kLongPassword);

    EvtlogHttpForward predefined{};
    // Any value but 0 is written as "true" and comes back as 1.
    predefined.enabled = 7;
    // Not one of the known receivers; it is written as "digi" and read back as that one.
    predefined.spec = 5;
    // Written as "unknown", which this block reads as SWSETTING_EVTLOG_INFO, unlike a source
    // setting, where it gives SWSETTING_EVTLOG_OTHER.
    predefined.filterLevel = 0;
    predefined.ssl = 0;
    // At 15 characters this is as long as a dotted address gets, and the port is the largest its
    // 16 bits hold.
    std::strcpy(predefined.ip, "192.168.100.200");
    predefined.port = 65535;
    std::strcpy(predefined.url, "not written");
    predefined.useAuth = 0;
    std::strcpy(predefined.username, "not written");

    struct Case {
        // Refers to the blocks above, which outlive the loop; expected is a copy of its own.
        const EvtlogHttpForward &written;
        EvtlogHttpForward expected;
    };
    EvtlogHttpForward userBack = userDefined;
    // The read starts from a zeroed record, so fields that were not written come back as empty or
    // 0.
    userBack.ip[0] = '\0';
    userBack.port = 0;
    EvtlogHttpForward predefinedBack = predefined;
    predefinedBack.enabled = 1;
    predefinedBack.spec = SWSETTING_FORWARD_DIGI;
    predefinedBack.filterLevel = SWSETTING_EVTLOG_INFO;
    predefinedBack.url[0] = '\0';
    predefinedBack.username[0] = '\0';
    for (const Case &c : {Case{userDefined, userBack}, Case{predefined, predefinedBack}}) {
        EvtlogSetting s{};
        s.httpForward = c.written;
        ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
        expectForward(read().httpForward, c.expected);
    }
    // The file still holds the last round's block, the one written with the unknown receiver.
    EXPECT_NE(readFile(path)->find("<spec>digi</spec>"), std::string::npos);
}

TEST_F(EvtlogSettingTest, ThePasswordIsWrittenAsOpenSslEncryptsIt) {
    EvtlogSetting s{};
    s.httpForward.spec = SWSETTING_FORWARD_WAVE;
    s.httpForward.ssl = 1;
    std::strcpy(s.httpForward.ip, "10.1.2.3");
    s.httpForward.port = 443;
    // Any value but 0 asks for a login, and the number itself is kept in the file.
    s.httpForward.useAuth = 2;
    std::strcpy(s.httpForward.username, "a&b");
    std::strcpy(s.httpForward.password, kLongPassword);
    s.httpForward.filterLevel = SWSETTING_EVTLOG_MINOR;
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const std::string file = *readFile(path);
    // ssl decides two elements, the ssl word and the protocol, so "true" goes with "https". The
    // user name is escaped, while the password consists of hexadecimal digits.
    EXPECT_NE(file.find("  <httpForward>\n"
                        "    <enabled>false</enabled>\n"
                        "    <filterLevel>minor</filterLevel>\n"
                        "    <spec>wave</spec>\n"
                        "    <ip>10.1.2.3</ip>\n"
                        "    <port>443</port>\n"
                        "    <ssl>true</ssl>\n"
                        "    <useAuth>2</useAuth>\n"
                        "    <username>a&amp;b</username>\n"
                        "    <password>" +
                        std::string(kLongPasswordCipher) +
                        "</password>\n"
                        "    <protocol>https</protocol>\n"
                        "  </httpForward>\n"),
              std::string::npos)
        << file;
    EXPECT_STREQ(read().httpForward.password, kLongPassword);

    // An empty password is an empty element and needs no key.
    swsetting::test::ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", std::nullopt);
    s.httpForward.password[0] = '\0';
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    EXPECT_NE(readFile(path)->find("<password></password>"), std::string::npos);
    EvtlogSetting start{};
    std::strcpy(start.httpForward.password, "caller's");
    // The empty element clears the caller's password, and reading it needs no key either.
    EXPECT_STREQ(read(start).httpForward.password, "");
}

TEST_F(EvtlogSettingTest, ForwardingTexts) {
    // Names and words match in any case here. enabled is 1 for "true" and 0 for other texts, "1"
    // included. An unknown or empty filterLevel gives 2. useAuth takes "true" as 1 and otherwise a
    // number, so "yes" gives 0. The port keeps its low 16 bits: 65537 gives 1 and -1 gives 65535.
    // A repeated element overwrites the earlier one, as the empty useauth does with 258.
    struct Case {
        std::string children;
        uint8_t enabled, filterLevel, ssl, useAuth;
        uint16_t port;
    };
    // The caller's block starts with 9 in ssl, useAuth and port.
    const Case cases[] = {
        {"", 0, 0, 9, 9, 9},
        {"<Enabled>TRUE</Enabled><FILTERLEVEL>Fatal</FILTERLEVEL>", 1, 7, 9, 9, 9},
        {"<enabled>1</enabled><filterLevel>unknown</filterLevel>", 0, 2, 9, 9, 9},
        {"<enabled/><filterLevel/><ssl>True</ssl>", 0, 2, 1, 9, 9},
        {"<filterLevel>info and more</filterLevel><ssl>1</ssl>", 0, 2, 0, 9, 9},
        {"<useAuth>TRUE</useAuth><port>65537</port>", 0, 0, 9, 1, 1},
        {"<useAuth>2</useAuth><port>-1</port>", 0, 0, 9, 2, 65535},
        {"<useAuth>yes</useAuth><port/>", 0, 0, 9, 0, 0},
        {"<useAuth>258</useAuth><useauth/>", 0, 0, 9, 0, 9},
        // protocol and ssl set one field: the later one decides.
        {"<ssl>true</ssl><protocol>HTTPS</protocol>", 0, 0, 1, 9, 9},
        {"<ssl>true</ssl><protocol>http</protocol>", 0, 0, 0, 9, 9},
        {"<protocol>https</protocol><ssl>false</ssl>", 0, 0, 0, 9, 9},
        {"<protocol>https</protocol><protocol/>", 0, 0, 0, 9, 9},
    };
    for (const Case &c : cases) {
        EvtlogSetting start{};
        // Starts at 1 because a block without an enabled element must switch forwarding off; the
        // other fields keep the caller's value when their element is missing.
        start.httpForward.enabled = 1;
        start.httpForward.port = 9;
        start.httpForward.useAuth = 9;
        start.httpForward.ssl = 9;
        const EvtlogHttpForward f = readForward(c.children, start);
        SCOPED_TRACE(c.children);
        EXPECT_EQ(f.enabled, c.enabled);
        EXPECT_EQ(f.filterLevel, c.filterLevel);
        EXPECT_EQ(f.ssl, c.ssl);
        EXPECT_EQ(f.useAuth, c.useAuth);
        EXPECT_EQ(f.port, c.port);
    }

    // A receiver's name has to match as a whole, in any case: "digi" with a blank behind it is
    // refused, and so is an empty text. -1 marks the refused ones.
    const std::pair<const char *, int> specs[] = {{"userdefined", 0}, {"NX", 1},     {"Wave", 2},
                                                  {"DIGI", 3},        {"digi ", -1}, {"", -1}};
    for (const auto &[text, code] : specs) {
        EvtlogSetting start{};
        // 9 is no receiver's code, so a 9 afterwards proves that a refused name left the field
        // alone.
        start.httpForward.spec = 9;
        const std::string element = *text ? std::string("<spec>") + text + "</spec>" : "<spec/>";
        const EvtlogHttpForward f =
            readForward(element, start, code < 0 ? SWSETTING_E_FORWARD_SPEC : SWSETTING_OK);
        EXPECT_EQ(f.spec, code < 0 ? 9 : code) << text;
    }

    // Each text is longer than its field and is cut to what fits before the NUL: 15, 255, 7 and
    // 127 characters.
    const EvtlogHttpForward texts =
        readForward("<IP>123.123.123.123.99</IP><URL>" + std::string(300, 'u') +
                    "</URL><Method>PROPFIND</"
                    "Method><UserName>" +
                    std::string(130, 'n') + "</UserName>");
    EXPECT_STREQ(texts.ip, "123.123.123.123");
    EXPECT_EQ(std::string(texts.url), std::string(255, 'u'));
    EXPECT_STREQ(texts.method, "PROPFIN");
    EXPECT_EQ(std::string(texts.username), std::string(127, 'n'));

    // The fields start filled, so that an empty element is seen to clear its text and not merely
    // to be skipped.
    EvtlogSetting start{};
    std::strcpy(start.httpForward.ip, "x");
    std::strcpy(start.httpForward.url, "x");
    std::strcpy(start.httpForward.method, "x");
    std::strcpy(start.httpForward.username, "x");
    const EvtlogHttpForward empty = readForward("<ip/><url/><method/><username/>", start);
    EXPECT_STREQ(empty.ip, "");
    EXPECT_STREQ(empty.url, "");
    EXPECT_STREQ(empty.method, "");
    EXPECT_STREQ(empty.username, "");
}

TEST_F(EvtlogSettingTest, PasswordRule) {
    const std::string longClear(40, 'p');
    std::string upperCipher = kSecretCipher;
    for (char &c : upperCipher) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // No element says how the password is stored, so the text itself decides. Whole blocks of
    // hexadecimal digits that decrypt to a valid pad are a ciphertext; anything else is taken as a
    // password in clear and cut to 31 characters. A ciphertext short of one digit, or ending in
    // "g", therefore comes back as the text it is, and so does "(null)", where the e-mail settings
    // give an empty password.
    const std::pair<std::string, std::string> cases[] = {
        {kSecretCipher, "s3cret"},
        {upperCipher, "s3cret"},
        {kLongPasswordCipher, kLongPassword},
        {"in clear", "in clear"},
        {longClear, std::string(31, 'p')},
        {kNoPadBlock, std::string(kNoPadBlock).substr(0, 31)},
        {std::string(kSecretCipher).substr(1), std::string(kSecretCipher).substr(1, 31)},
        {std::string(kSecretCipher, 31) + "g", std::string(kSecretCipher, 31)},
        {"(null)", "(null)"},
    };
    for (const auto &[text, password] : cases) {
        EvtlogSetting start{};
        // Leaves no NUL in the field, so both the terminator and the cleared rest must come from
        // the read.
        std::memset(start.httpForward.password, 'x', sizeof start.httpForward.password);
        const EvtlogHttpForward f =
            readForward("<useAuth>1</useAuth><PASSWORD>" + text + "</PASSWORD>", start);
        // strnlen keeps the comparison inside the field if the terminator is missing.
        EXPECT_EQ(std::string(f.password, strnlen(f.password, sizeof f.password)), password)
            << text;
        // The whole rest of the field has to be zero, so no byte of a longer earlier password
        // remains.
        for (size_t i = password.size(); i < sizeof f.password; ++i)
            ASSERT_EQ(f.password[i], '\0') << text;
    }
}

TEST_F(EvtlogSettingTest, WithoutAuthenticationNoUserOrPasswordIsWritten) {
    // useAuth stays 0, so the user and password set below have to be left out of the file.
    EvtlogSetting s{};
    std::strcpy(s.httpForward.username, "user");
    std::strcpy(s.httpForward.password, "pass");
    std::strcpy(s.httpForward.url, "http://x/");
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const std::string file = *readFile(path);
    EXPECT_EQ(file.find("<username>"), std::string::npos);
    EXPECT_EQ(file.find("<password>"), std::string::npos);
    // Looks for the clear text anywhere in the file, not just inside a password element.
    EXPECT_EQ(file.find("pass"), std::string::npos);
    EvtlogSetting start{};
    std::strcpy(start.httpForward.username, "caller");
    std::strcpy(start.httpForward.password, "caller's");
    const EvtlogHttpForward back = read(start).httpForward;
    // The elements are left out, not written as "(null)" as in the e-mail settings, so a read
    // keeps what the caller had.
    EXPECT_STREQ(back.username, "caller");
    EXPECT_STREQ(back.password, "caller's");
    // The zeroed spec is the user-defined receiver, for which the url is written.
    EXPECT_STREQ(back.url, "http://x/");
}

TEST_F(EvtlogSettingTest, AFailedSaveReportsAndKeepsThePreviousFile) {
    EvtlogSetting s{};
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const auto before = readFile(path);
    // Makes the new text differ from the saved one, or a replaced file could not be told from a
    // kept one.
    s.defaultSetting.pollingInterval = 99;
    {
        swsetting::test::SavesFail failing(path);
        EXPECT_EQ(writeEvtlogSetting(&s), SWSETTING_E_SAVE);
    }
    EXPECT_EQ(readFile(path), before);
    // Names a folder that does not exist; the write fails and does not create it.
    swsetting::test::ScopedEnvironment missing("AGENT_SETTING_PATH", folder.file("missing"));
    EXPECT_EQ(writeEvtlogSetting(&s), SWSETTING_E_SAVE);
}

TEST_F(EvtlogSettingTest, WithoutAKeyNothingChanges) {
    EvtlogSetting s{};
    s.httpForward.useAuth = 1;
    std::strcpy(s.httpForward.password, "http pass");
    ASSERT_EQ(writeEvtlogSetting(&s), SWSETTING_OK);
    const auto before = readFile(path);
    // Confirms that the file holds the ciphertext, without which the reads below would need no key
    // and could not fail.
    EXPECT_NE(before->find(kHttpPassCipher), std::string::npos);

    // One round has no key at all, the other one that is a character longer than the 16 bytes of
    // AES-128.
    for (const std::optional<std::string> &badKey :
         {std::optional<std::string>(), std::optional<std::string>("a key of 17 chars")}) {
        swsetting::test::ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", badKey);
        EXPECT_EQ(writeEvtlogSetting(&s), SWSETTING_E_CONFIG);
        EXPECT_EQ(readFile(path), before);

        EvtlogSetting start{};
        std::strcpy(start.version, "mine");
        start.httpForward.enabled = 1;
        const EvtlogSetting r = read(start, SWSETTING_E_CONFIG);
        // The version stands before the password in the file, yet "mine" has to survive: a read
        // that lacks the key changes no field, however early its element comes.
        EXPECT_EQ(std::memcmp(&r, &start, sizeof r), 0);

        // A password in clear, or none to encrypt: no key needed.
        writeSettings("<httpForward><password>in clear</password></httpForward>");
        // A text that is no ciphertext is taken as it stands, so the missing key does not matter.
        EXPECT_STREQ(read().httpForward.password, "in clear");
        // Still carries the password, but with useAuth 0 it is not written and needs no
        // encryption.
        EvtlogSetting noAuth = s;
        noAuth.httpForward.useAuth = 0;
        EXPECT_EQ(writeEvtlogSetting(&noAuth), SWSETTING_OK);
        // The two steps above replaced the file; the next round compares with the first one again
        // and needs its ciphertext.
        writeFile(path, *before);
    }
}

}  // namespace
