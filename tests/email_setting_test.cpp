// The e-mail settings as a caller of the shared library sees them.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif
#include "test_support.h"

namespace {

using swsetting::test::readFile;
using swsetting::test::writeFile;

// The ciphertexts below hold for this key alone; another key means making them anew.
constexpr const char *kKey = "test-key-1";

// Tests compare this text byte for byte, so element order, indentation and the last newline count.
// The three "(null)" texts stand for empty strings in the record, as expectDefaults shows.
const std::string kDefaultFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<emailSetting>\n"
    "  <version>3.0</version>\n"
    "  <PwdEncryptMethod>1</PwdEncryptMethod>\n"
    "  <setByUser>false</setByUser>\n"
    "  <SMTPHost>0.0.0.0</SMTPHost>\n"
    "  <SMTPEncryption>0</SMTPEncryption>\n"
    "  <SMTPPort>25</SMTPPort>\n"
    "  <SMTPAuth>no</SMTPAuth>\n"
    "  <username>(null)</username>\n"
    "  <password>(null)</password>\n"
    "  <from>(null)</from>\n"
    "  <subject>Event notification</subject>\n"
    "</emailSetting>\n";

// Ciphertexts under kKey, made with OpenSSL's AES-128-ECB with the PKCS#7
// pad (the cipher's own tests compare it with OpenSSL at large).
std::string cipherOf(const std::string &clear) {
    // The digits show the padding: 6 characters fill one block (32 digits), 16 characters need a
    // second block for the pad alone (64 digits), and 40 characters become 48 bytes (96 digits).
    // The first two blocks of the q text are equal because ECB encrypts equal blocks alike.
    static const std::map<std::string, std::string> ciphertexts = {
        {"s3cret", "b290a927f7e1993ec0e7dad1c6d164cd"},
        {"pa55word", "2fee59f98f08da515f0861220e00b0f9"},
        {"from file", "621e6944f727cb43f61b64165c0861f4"},
        {"0123456789abcdef", "fe7aede1208b633f280a86faaa988684cd8200a16c4753ad038c342c8cf5f935"},
        {std::string(40, 'q'),
         "2a39654eed7f3a6741b55d07a7486a432a39654eed7f3a6741b55d07a7486a43"
         "9d67d700fd691a2397ce97381e5a227c"},
    };
    // Throws std::out_of_range for a text without an entry, so a new password in a test needs its
    // ciphertext added above.
    return ciphertexts.at(clear);
}

// Single blocks encrypted without a pad: "ABCDEFGHIJKLMNO" and 0x80, which
// decrypts to no valid pad and no zero byte; and "abc", 0, "defghijklm", 0.
constexpr const char *kNoPadBlock = "80d1fcb02b5eadd2be87e29ab2daf5b3";
// Shows that a decrypted password ends at its first zero byte: PasswordRule expects "abc" from it.
constexpr const char *kZeroInsideBlock = "0a81a0f6e5be4ba74feb540424cebc41";

// Gives the uppercase spelling of a ciphertext's digits. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives each test its own settings folder and a working key. The order of the members matters:
// path is built from folder and aside from path, and the library calls take no path, so the folder
// has to be set up before a test body runs.
class EmailSettingTest : public ::testing::Test {
protected:
    swsetting::test::SettingsFolder folder;
    swsetting::test::ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", std::string(kKey)};
    std::string path = folder.file("emailsetting.xml");
    std::string aside = path + ".old";

    // The elements go in as raw markup, so a test can pass unknown, empty or repeated ones. No
    // version is added, which leaves the caller's version in force unless the test writes one.
    void writeSettings(const std::string &elements) {
        writeFile(path, "<?xml version=\"1.0\"?>\n<emailSetting>" + elements + "</emailSetting>\n");
    }

    // Reads into a copy of start, so that a field the file does not set shows the caller's value
    // afterwards. The status is checked without ending the test, and the record comes back on
    // failure too, which lets tests check that a failed read changed nothing.
    EmailSetting read(const EmailSetting &start = {}, int32_t expected = SWSETTING_OK) {
        EmailSetting setting = start;
        EXPECT_EQ(readEmailSetting(&setting), expected);
        return setting;
    }
};

// Compares every field the library reads or writes.
void expectFields(const EmailSetting &actual, const EmailSetting &expected) {
    // The string comparisons stop at the terminating NUL; what lies behind it is checked for the
    // password in PasswordRule. Reserved bytes are not compared here.
    EXPECT_STREQ(actual.SMTPHost, expected.SMTPHost);
    EXPECT_EQ(actual.SMTPPort, expected.SMTPPort);
    EXPECT_EQ(actual.SMTPAuth, expected.SMTPAuth);
    EXPECT_EQ(actual.setByUser, expected.setByUser);
    EXPECT_EQ(actual.SMTPEncryption, expected.SMTPEncryption);
    EXPECT_STREQ(actual.username, expected.username);
    EXPECT_STREQ(actual.password, expected.password);
    EXPECT_STREQ(actual.from, expected.from);
    EXPECT_STREQ(actual.subject, expected.subject);
    EXPECT_EQ(actual.versionMajor, expected.versionMajor);
    EXPECT_EQ(actual.versionMinor, expected.versionMinor);
    EXPECT_EQ(actual.PwdEncryptMethod, expected.PwdEncryptMethod);
}

void expectDefaults(const EmailSetting &s) {
    // Value-initialised, so what is not set below is expected as zero or empty: setByUser,
    // SMTPEncryption, versionMinor, username, password and from.
    EmailSetting defaults{};
    std::strcpy(defaults.SMTPHost, "0.0.0.0");
    defaults.SMTPPort = 25;
    // 3 is the record's value for "no", the word in the default file.
    defaults.SMTPAuth = 3;
    std::strcpy(defaults.subject, "Event notification");
    defaults.versionMajor = 3;
    defaults.PwdEncryptMethod = 1;
    expectFields(s, defaults);
}

// The lines printed to standard output when a file is taken for damaged. They are the same whether
// the move aside then succeeds or not, so they announce the attempt and do not prove its result.
std::string recoveryLines(const std::string &path) {
    return "[E] XML parse error!!!!!\n"
           "[E] try to rename " +
           path + ", " + path +
           ".old\n"
           "[E] create a new one with default\n";
}

TEST_F(EmailSettingTest, FirstReadWritesTheDefaultFile) {
    const EmailSetting s = read();
    expectDefaults(s);
    EXPECT_EQ(readFile(path), kDefaultFile);
}

TEST_F(EmailSettingTest, ReadFillsOnlyWhatTheFileHolds) {
    // Holds one known element, one unknown element that must be passed over, and one known but
    // empty element.
    writeSettings("<SMTPHost>mail.example.com</SMTPHost><other>x</other><SMTPPort/>");
    EmailSetting start{};
    std::strcpy(start.subject, "kept");
    // The file gives no version, so this one counts. With a major below 3 the upgrade would set
    // fields the file does not hold.
    start.versionMajor = 3;
    start.SMTPAuth = 4;
    // Reserved bytes belong to the caller and must come back as they were.
    start.reserved1 = 0x5A;
    const EmailSetting s = read(start);
    EXPECT_STREQ(s.SMTPHost, "mail.example.com");
    EXPECT_EQ(s.SMTPPort, 0);  // an empty element reads as the empty text
    EXPECT_STREQ(s.subject, "kept");
    EXPECT_EQ(s.SMTPAuth, 4);
    EXPECT_EQ(s.reserved1, 0x5A);
}

TEST_F(EmailSettingTest, VersionsAndTheirUpgrade) {
    // startMajor is what the caller passes in; the numbers after it are what must come back.
    struct Case {
        const char *elements;
        uint32_t startMajor;
        uint32_t major, minor;
        uint8_t pwdEncryptMethod, encryption;
    };
    // A major below 3 becomes 3.0 with method 1. From major 2 the encryption is kept, from 0 or 1
    // it is cleared: 2.5 keeps its 2, 1.0 ends with 0. Major 3 and above stay as read, so 3.7
    // keeps method 0. The fields are unsigned: -1 becomes 4294967295 as major, which is above 3
    // and is not upgraded, and 255 as method. "v.25" has no leading number, counts as 0 and is
    // upgraded.
    const Case cases[] = {
        {"<version>2.5</version><PwdEncryptMethod>0</PwdEncryptMethod><SMTPEncryption>2</"
         "SMTPEncryption>",
         0, 3, 0, 1, 2},
        {"<version>1.0</version><SMTPEncryption>2</SMTPEncryption>", 0, 3, 0, 1, 0},
        {"<version>3.7</version><PwdEncryptMethod>0</PwdEncryptMethod><SMTPEncryption>2</"
         "SMTPEncryption>",
         0, 3, 7, 0, 2},
        {"<version>2</version><SMTPEncryption>2</SMTPEncryption>", 0, 3, 0, 1, 2},
        {"<SMTPEncryption>2</SMTPEncryption>", 0, 3, 0, 1, 0},
        {"<SMTPEncryption>2</SMTPEncryption><PwdEncryptMethod>0</PwdEncryptMethod>", 4, 4, 9, 0, 2},
        {"<version>-1.5</version><PwdEncryptMethod>-1</PwdEncryptMethod>", 0, 4294967295u, 5, 255,
         0},
        {"<version>v.25</version>", 0, 3, 0, 1, 0},
    };
    for (const Case &c : cases) {
        writeSettings(c.elements);
        EmailSetting start{};
        start.versionMajor = c.startMajor;
        // Only the row starting at major 4 may hand this 9 back. In the others the minor has to
        // come from the file or from the upgrade.
        start.versionMinor = 9;
        const EmailSetting s = read(start);
        EXPECT_EQ(s.versionMajor, c.major) << c.elements;
        EXPECT_EQ(s.versionMinor, c.minor) << c.elements;
        EXPECT_EQ(s.PwdEncryptMethod, c.pwdEncryptMethod) << c.elements;
        EXPECT_EQ(s.SMTPEncryption, c.encryption) << c.elements;
    }
}

TEST_F(EmailSettingTest, AuthenticationWords) {
    // "plain" and "no" mean 3, "login" and "yes" mean 4. The words are compared with their case,
    // so "Yes" is unknown, and an unknown or empty word leaves the field alone.
    const std::pair<const char *, uint8_t> cases[] = {
        {"plain", 3}, {"no", 3}, {"login", 4}, {"yes", 4}, {"Yes", 7}, {"(null)", 7}, {"", 7},
    };
    for (const auto &[word, expected] : cases) {
        writeSettings(std::string("<SMTPAuth>") + word + "</SMTPAuth>");
        EmailSetting start{};
        // No word stands for 7, so a 7 afterwards proves that the field was not set.
        start.SMTPAuth = 7;
        EXPECT_EQ(read(start).SMTPAuth, expected) << word;
    }
}

TEST_F(EmailSettingTest, FieldsAreCutToTheirWidth) {
    // Version 3.0 keeps the upgrade from clearing SMTPEncryption, whose narrowed value is checked
    // below. The subject is 524288 characters long, far beyond its field but still an acceptable
    // file.
    writeSettings("<version>3.0</version><SMTPHost>" + std::string(300, 'h') +
                  "</SMTPHost><username>" + std::string(40, 'u') + "</username><from>" +
                  std::string(60, 'f') + "</from><subject>" + std::string(512 << 10, 's') +
                  "</subject><SMTPPort>  443x</SMTPPort>"
                  "<SMTPEncryption>300</SMTPEncryption><setByUser>TRUE</setByUser>");
    const EmailSetting s = read();
    // Each text keeps as many characters as fit before the terminating NUL: 254 of 300, 31 of 40,
    // 47 of 60 and 127 of 524288.
    EXPECT_EQ(std::string(s.SMTPHost), std::string(254, 'h'));
    EXPECT_EQ(std::string(s.username), std::string(31, 'u'));
    EXPECT_EQ(std::string(s.from), std::string(47, 'f'));
    EXPECT_EQ(std::string(s.subject), std::string(127, 's'));
    // Leading blanks are skipped and the number ends at the first character that is not a digit.
    EXPECT_EQ(s.SMTPPort, 443);
    // The field holds one byte: 300 - 256 = 44.
    EXPECT_EQ(s.SMTPEncryption, 44);
    // The word for true is lowercase; "TRUE" does not count.
    EXPECT_EQ(s.setByUser, 0);
}

TEST_F(EmailSettingTest, PasswordRule) {
    const std::string secret = cipherOf("s3cret");
    const std::string noPad = kNoPadBlock, zeroInside = kZeroInsideBlock;
    // startMethod is the caller's PwdEncryptMethod. It decides in rows where the password comes
    // before the method element, since elements take effect in file order.
    struct Case {
        std::string elements;
        uint8_t startMethod;
        std::string password;
    };
    // Method 0 takes the text as it stands, method 1 decrypts hexadecimal digits of either case,
    // and method 2 gives an empty password. Under method 1 a text that is no ciphertext also gives
    // an empty one: 31 digits, "(null)" or nothing. A block without a valid pad is still used
    // whole, 16 bytes here. Results are cut to 31 characters, in clear or decrypted.
    const Case cases[] = {
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + secret + "</password>", 0, "s3cret"},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + upper(secret) + "</password>", 0,
         "s3cret"},
        {"<PwdEncryptMethod>0</PwdEncryptMethod><password>in clear</password>", 1, "in clear"},
        {"<PwdEncryptMethod>0</PwdEncryptMethod><password>" + std::string(40, 'p') + "</password>",
         1, std::string(31, 'p')},
        // The element before PwdEncryptMethod follows the caller's value.
        {"<password>in clear</password><PwdEncryptMethod>1</PwdEncryptMethod>", 0, "in clear"},
        {"<password>" + secret + "</password><PwdEncryptMethod>0</PwdEncryptMethod>", 1, "s3cret"},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + secret.substr(1) + "</password>", 0,
         ""},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>(null)</password>", 0, ""},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password/>", 0, ""},
        {"<PwdEncryptMethod>2</PwdEncryptMethod><password>in clear</password>", 0, ""},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + noPad + "</password>", 0,
         "ABCDEFGHIJKLMNO\x80"},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + zeroInside + "</password>", 0, "abc"},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + cipherOf("0123456789abcdef") +
             "</password>",
         0, "0123456789abcdef"},
        {"<PwdEncryptMethod>1</PwdEncryptMethod><password>" + cipherOf(std::string(40, 'q')) +
             "</password>",
         0, std::string(31, 'q')},
    };
    for (const Case &c : cases) {
        writeSettings(c.elements);
        EmailSetting start{};
        // Keeps the version upgrade, which sets the method itself, out of these rows.
        start.versionMajor = 3;
        start.PwdEncryptMethod = c.startMethod;
        // Fills the field without a terminator, so bytes the read fails to clear show up below.
        std::memset(start.password, 'x', sizeof start.password);
        const EmailSetting s = read(start);
        // strnlen keeps the check inside the field even if no NUL was written.
        EXPECT_EQ(std::string(s.password, strnlen(s.password, sizeof s.password)), c.password)
            << c.elements;
        // The rest of the field must be zero, not just the byte after the text, so nothing of an
        // earlier password stays behind. ASSERT stops at the first wrong byte instead of reporting
        // up to 32.
        for (size_t i = c.password.size(); i < sizeof s.password; ++i)
            ASSERT_EQ(s.password[i], '\0') << c.elements;
    }
}

TEST_F(EmailSettingTest, WriteStoresThePasswordEncrypted) {
    EmailSetting s{};
    std::strcpy(s.SMTPHost, "smtp.example.com");
    // The port is written as a signed number, without a range check.
    s.SMTPPort = -587;
    s.SMTPAuth = 0;  // anything but 3 logs in
    // Any value but 0 is written as "true", so this 2 comes back as 1.
    s.setByUser = 2;
    s.SMTPEncryption = 200;
    std::strcpy(s.username, "mailer");
    std::strcpy(s.password, "pa55word");
    std::strcpy(s.from, "agent@example.com");
    std::strcpy(s.subject, "Alert & <news> \"quoted\"");
    // A write raises a major below 3 to 3 but keeps the minor, giving 3.7; the upgrade on reading
    // sets the minor to 0 instead.
    s.versionMajor = 1;
    s.versionMinor = 7;
    // Does not keep the password in clear: the file says method 1 and holds the ciphertext.
    s.PwdEncryptMethod = 0;
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    // The write changes the caller's record too, so code that writes a record twice must expect
    // the raised major.
    EXPECT_EQ(s.versionMajor, 3u);
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<emailSetting>\n"
              "  <version>3.7</version>\n"
              "  <PwdEncryptMethod>1</PwdEncryptMethod>\n"
              "  <setByUser>true</setByUser>\n"
              "  <SMTPHost>smtp.example.com</SMTPHost>\n"
              "  <SMTPEncryption>200</SMTPEncryption>\n"
              "  <SMTPPort>-587</SMTPPort>\n"
              "  <SMTPAuth>yes</SMTPAuth>\n"
              "  <username>mailer</username>\n"
              "  <password>" +
                  cipherOf("pa55word") +
                  "</password>\n"
                  "  <from>agent@example.com</from>\n"
                  "  <subject>Alert &amp; &lt;news&gt; \"quoted\"</subject>\n"
                  "</emailSetting>\n");

    // Three fields change on the way through the file: 0 is written as "yes" and read as 4, 2 as
    // "true" and read as 1, and the method comes back as 1. The version in s was already raised by
    // the write.
    EmailSetting expected = s;
    expected.SMTPAuth = 4;
    expected.setByUser = 1;
    expected.PwdEncryptMethod = 1;
    expectFields(read(), expected);
}

TEST_F(EmailSettingTest, WithoutLoginNoUserOrPasswordIsWritten) {
    EmailSetting s{};
    // 3 means no login, so the user and password set below must not reach the file.
    s.SMTPAuth = 3;
    std::strcpy(s.username, "mailer");
    std::strcpy(s.password, "pa55word");
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    // The dereference relies on the file being there, which the ASSERT on the write ensures.
    const std::string file = *readFile(path);
    EXPECT_NE(file.find("<username>(null)</username>"), std::string::npos);
    EXPECT_NE(file.find("<password>(null)</password>"), std::string::npos);
    // An empty subject is written as an empty element, not as "(null)".
    EXPECT_NE(file.find("<subject></subject>"), std::string::npos);
    const EmailSetting back = read();
    // "(null)" in the file comes back as an empty string, not as that text.
    EXPECT_STREQ(back.username, "");
    EXPECT_STREQ(back.password, "");
    EXPECT_STREQ(back.subject, "");
}

TEST_F(EmailSettingTest, AClearPasswordIsStoredEncryptedByTheNextWrite) {
    writeSettings(
        "<version>3.0</version><PwdEncryptMethod>0</PwdEncryptMethod>"
        "<SMTPAuth>yes</SMTPAuth><password>clear one</password>");
    // Version 3.0 needs no upgrade, so the record keeps method 0 and the password in clear.
    EmailSetting s = read();
    EXPECT_STREQ(s.password, "clear one");
    EXPECT_EQ(s.PwdEncryptMethod, 0);
    // The record still says method 0; the write encrypts all the same.
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    EXPECT_EQ(readFile(path)->find("clear one"), std::string::npos);
    EXPECT_STREQ(read().password, "clear one");
}

// Texts that are not UTF-8, or hold characters XML cannot carry, must not
// make a file that the next read would throw away.
TEST_F(EmailSettingTest, AnyRecordTextReadsBack) {
    EmailSetting s{};
    s.SMTPAuth = 3;
    // The byte e9 alone is not valid UTF-8, and XML 1.0 cannot hold the character 01. The first is
    // taken as Latin-1 and becomes c3 a9, the second is dropped, which leaves its two neighbouring
    // blanks side by side.
    std::strcpy(s.subject, "caf\xe9 \x01 ok");
    std::memset(s.from, 'f', sizeof s.from);  // no terminating NUL
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    // The recovery announces itself on standard output, so an empty capture proves that the file
    // was accepted as well-formed.
    testing::internal::CaptureStdout();
    const EmailSetting back = read();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(back.subject, "caf\xc3\xa9  ok");
    // One byte of the field is kept for the NUL, so a completely filled field loses its last
    // character.
    EXPECT_EQ(std::string(back.from), std::string(47, 'f'));
}

TEST_F(EmailSettingTest, ADamagedFileIsMovedAsideAndReplaced) {
    // The open elements make the text malformed, although the host name itself could be read.
    const std::string damaged = "<emailSetting><SMTPHost>cut off";
    writeFile(path, damaged);
    testing::internal::CaptureStdout();
    const EmailSetting s = read();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), recoveryLines(path));
    // After the recovery the read succeeds with the defaults; nothing of "cut off" may reach the
    // record.
    expectDefaults(s);
    EXPECT_EQ(readFile(aside), damaged);
    EXPECT_EQ(readFile(path), kDefaultFile);
}

TEST_F(EmailSettingTest, ADamagedFileStaysWhenAnOldAsideFileIsThere) {
    writeFile(path, "damaged");
    // The move aside does not overwrite an earlier .old file. As the damaged file cannot be moved
    // then, no default replaces it and the read reports SWSETTING_E_PARSE.
    writeFile(aside, "older damage");
    EmailSetting start{};
    std::strcpy(start.subject, "caller's");
    testing::internal::CaptureStdout();
    const EmailSetting s = read(start, SWSETTING_E_PARSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), recoveryLines(path));
    // A failed recovery leaves the caller's record as it was, without the defaults.
    EXPECT_STREQ(s.subject, "caller's");
    EXPECT_EQ(readFile(path), "damaged");
    EXPECT_EQ(readFile(aside), "older damage");
}

TEST_F(EmailSettingTest, AnyBytesGiveADefinedStatus) {
    std::string deep;
    // None of the 3000 elements is closed, so the document is malformed however deep a parser
    // would follow it.
    for (int i = 0; i < 3000; ++i) deep += "<a>";
    // Over a limit on what a document holds: damaged like any other.
    std::string attributes = "<emailSetting";
    // Runs from a0 to a256. The names differ because a repeated attribute would make the document
    // malformed by itself.
    for (int i = 0; i < 257; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    attributes += "><SMTPHost>planted</SMTPHost></emailSetting>";
    // The length 52 in the third entry counts the NUL behind the first tag (14 + 1 + 22 + 15);
    // without it the string would end at that NUL.
    const std::string cases[] = {
        "",
        "plain text",
        std::string("<emailSetting>\0<SMTPHost>x</SMTPHost></emailSetting>", 52),
        "\x7f"
        "ELF\x02\x01\x01\x00\x00\x00\xff\xfe\xfd",
        "<emailSetting>" + deep + "</emailSetting>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><emailSetting/>",
        attributes,
    };
    for (const std::string &bytes : cases) {
        // A leftover .old file would block the move aside, and the read would fail instead of
        // giving the defaults.
        std::filesystem::remove(aside);
        writeFile(path, bytes);
        testing::internal::CaptureStdout();
        const EmailSetting s = read();
        // Ends the capture so that the next round can start one; the text itself is checked in
        // other tests.
        testing::internal::GetCapturedStdout();
        expectDefaults(s);
        // Comparing inside EXPECT_TRUE keeps the full bytes out of a failure message, which shows
        // the first 40 instead.
        EXPECT_TRUE(readFile(aside) == bytes) << bytes.substr(0, 40);
    }
}

TEST_F(EmailSettingTest, EntitiesNeverReachBeyondTheDocument) {
    // A readable file next to the settings: if the external entity were loaded, its text would
    // land in SMTPHost.
    const std::string secret = folder.file("secret.txt");
    writeFile(secret, "secret-content");
    std::string bomb = "<!ENTITY a \"" + std::string(1000, 'x') + "\">";
    writeFile(
        path, "<?xml version=\"1.0\"?><!DOCTYPE emailSetting [<!ENTITY ext SYSTEM \"file://" +
                  secret + "\">" + bomb + "]><emailSetting><SMTPHost>[&ext;]</SMTPHost><subject>" +
                  [] {
                      // 20000 references to an entity of 1000 characters stand for 20 million
                      // characters, of which the subject field keeps 127.
                      std::string refs;
                      for (int i = 0; i < 20000; ++i) refs += "&a;";
                      return refs;
                  }() +
                  "</subject></emailSetting>");
    // The substitution default of libxml2 is shared by the process and belongs to the host
    // program, so the result has to be the same with either setting.
    for (int hostSubstitutes = 0; hostSubstitutes < 2; ++hostSubstitutes) {
        const int old = xmlSubstituteEntitiesDefault(hostSubstitutes);
        const EmailSetting s = read();
        // Restored right after the read so that other tests see the former default.
        xmlSubstituteEntitiesDefault(old);
        // The brackets prove that the element was read and that the external entity added nothing
        // between them.
        EXPECT_STREQ(s.SMTPHost, "[]");
        EXPECT_EQ(std::string(s.subject), std::string(127, 'x'));
    }
}

// A first read that finds no file writes the defaults while a writer saves:
// the default never replaces the writer's file once the writer has reported
// it saved.
TEST_F(EmailSettingTest, AFirstReadNeverReplacesAFileJustWritten) {
    EmailSetting written{};
    written.SMTPAuth = 3;
    std::strcpy(written.SMTPHost, "written.example.com");
    int lost = 0;
    // The two threads meet differently from round to round, so one round would prove little.
    for (int round = 0; round < 300; ++round) {
        // Without a file the reader has to create the defaults, which is the step that competes
        // with the writer.
        std::filesystem::remove(path);
        // Set by the writer thread and looked at after join, so it needs no lock.
        int32_t status = -1;
        std::thread writer([&] {
            // The write may raise the version in the record it is given, so each round starts from
            // a fresh copy.
            EmailSetting w = written;
            status = writeEmailSetting(&w);
        });
        EmailSetting r{};
        const int32_t readStatus = readEmailSetting(&r);
        writer.join();
        ASSERT_EQ(readStatus, SWSETTING_OK);
        ASSERT_EQ(status, SWSETTING_OK);
        // Looks at the file once both are done. A read that fell back to defaults is fine during
        // the race, but afterwards the writer's host must be there.
        if (std::strcmp(read().SMTPHost, "written.example.com") != 0) ++lost;
    }
    EXPECT_EQ(lost, 0);
}

// A well-formed file too large to take in is not damaged: it stays where it
// is, and the read fails without the recovery. A file of the cap is read.
TEST_F(EmailSettingTest, AFileAboveTheSizeCapIsLeftInPlace) {
    // Builds a well-formed file of exactly size bytes: the subject takes what head and tail leave.
    // size must be at least their joint length, or the unsigned subtraction wraps.
    const auto ofSize = [](std::size_t size) {
        const std::string head = "<?xml version=\"1.0\"?>\n<emailSetting><subject>";
        const std::string tail = "</subject></emailSetting>\n";
        return head + std::string(size - head.size() - tail.size(), 's') + tail;
    };
    // The cap itself still belongs to the accepted sizes.
    writeFile(path, ofSize(SWSETTING_EMAIL_FILE_MAX_SIZE));
    EXPECT_EQ(std::string(read().subject), std::string(127, 's'));
    const std::string above = ofSize(SWSETTING_EMAIL_FILE_MAX_SIZE + 1);
    writeFile(path, above);
    testing::internal::CaptureStdout();
    // One byte more fails with the status of a damaged file; the silent output and the absent .old
    // file tell the two apart.
    read({}, SWSETTING_E_PARSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(readFile(path) == above);
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// A text cut to its field ends before a character that would not fit whole,
// so that writing the record back gives the same valid UTF-8.
TEST_F(EmailSettingTest, ACutNeverSplitsACharacter) {
    // 126 letters and a two-byte character make 128 bytes for 127 places. The first byte of the
    // character would still fit, but half a character must not be kept, so the text ends after
    // 126.
    writeSettings("<version>3.0</version><subject>" + std::string(126, 'a') + "\xc3\xa9</subject>");
    EmailSetting s = read();
    EXPECT_EQ(std::string(s.subject), std::string(126, 'a'));
    s.SMTPAuth = 3;
    std::strcpy(s.from, "\xc3\xa9t\xc3\xa9");
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    const std::string file = *readFile(path);
    // A lone c3 left by a cut would be taken as Latin-1 by the write and stored as c3 83, so that
    // pair in the file betrays a split character.
    EXPECT_EQ(file.find("\xc3\x83"), std::string::npos) << "a cut \"\xc3\xa9\" became \"\xc3\x83\"";
    EXPECT_STREQ(read().from, "\xc3\xa9t\xc3\xa9");
}

TEST_F(EmailSettingTest, AFailedSaveReportsAndKeepsThePreviousFile) {
    EmailSetting s{};
    s.SMTPAuth = 3;
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    const auto before = readFile(path);
    std::strcpy(s.subject, "changed");
    // A successful write would raise this to 3. It must still be 1 after the failures, since the
    // record changes only once the file is saved.
    s.versionMajor = 1;
    {
        swsetting::test::SavesFail failing(path);
        EXPECT_EQ(writeEmailSetting(&s), SWSETTING_E_SAVE);
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(s.versionMajor, 1u);

    // Points the library to a folder that does not exist for the rest of the test; the write
    // reports this instead of succeeding.
    swsetting::test::ScopedEnvironment missing("AGENT_SETTING_PATH", folder.file("missing"));
    EXPECT_EQ(writeEmailSetting(&s), SWSETTING_E_SAVE);
}

TEST_F(EmailSettingTest, WithoutAKeyNothingChanges) {
    EmailSetting s{};
    // With a login the password has to be encrypted, so the file holds a ciphertext that needs the
    // key for reading as well.
    s.SMTPAuth = 4;
    std::strcpy(s.password, "needs a key");
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    const auto before = readFile(path);

    // No key, one of 17 characters and an empty one are refused alike; AES-128 takes a key of 16
    // bytes.
    for (const std::optional<std::string> &badKey :
         {std::optional<std::string>(), std::optional<std::string>("a key of 17 chars"),
          std::optional<std::string>("")}) {
        swsetting::test::ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", badKey);
        EmailSetting changed = s;
        // The unchanged 2 below shows that the missing key stops the write before it touches the
        // record.
        changed.versionMajor = 2;
        std::strcpy(changed.subject, "new");
        EXPECT_EQ(writeEmailSetting(&changed), SWSETTING_E_CONFIG);
        EXPECT_EQ(changed.versionMajor, 2u);
        EXPECT_EQ(readFile(path), before);

        EmailSetting start{};
        std::strcpy(start.subject, "caller's");
        const EmailSetting r = read(start, SWSETTING_E_CONFIG);
        // Comparing the bytes covers the reserved parts too: not even fields that need no key may
        // have been filled.
        EXPECT_EQ(std::memcmp(&r, &start, sizeof r), 0);

        // Nothing to encrypt: no key needed.
        EmailSetting noLogin = s;
        noLogin.SMTPAuth = 3;
        EXPECT_EQ(writeEmailSetting(&noLogin), SWSETTING_OK);
        // The noLogin write has just replaced the file, and a write with a password must still be
        // refused.
        ASSERT_EQ(writeEmailSetting(&s), SWSETTING_E_CONFIG);
        // Puts the ciphertext back for the next key, whose read has to meet it.
        writeFile(path, *before);
    }
}

TEST_F(EmailSettingTest, TheKeyCanComeFromTheConfigurationFile) {
    // Removes the fixture's key from the environment, so the line in none.conf is the one source
    // left.
    swsetting::test::ScopedEnvironment noKey("SWSETTING_MAIL_PASSWORD_KEY", std::nullopt);
    writeFile(folder.file("none.conf"), std::string("mailPasswordKey = ") + kKey + "\n");
    writeSettings("<PwdEncryptMethod>1</PwdEncryptMethod><password>" + cipherOf("from file") +
                  "</password>");
    EXPECT_STREQ(read().password, "from file");
}

// Calls may come from any thread. Readers of a file that a writer keeps
// replacing always find it whole: no read fails, none takes the file for
// damaged and moves it aside. (On Windows a replace can be refused while a
// reader has the file open; the writer then reports it.)
TEST_F(EmailSettingTest, ReadersAndAWriterOnSeveralThreads) {
    EmailSetting s{};
    s.SMTPAuth = 4;
    std::strcpy(s.password, "threads");
    std::strcpy(s.subject, "shared");
    ASSERT_EQ(writeEmailSetting(&s), SWSETTING_OK);
    // Counted in an atomic because five threads report here; the check itself runs on the test's
    // own thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            // The write takes a record it may change, so the shared s is copied and stays
            // read-only for the threads.
            EmailSetting w = s;
            const int32_t status = writeEmailSetting(&w);
            if (status != SWSETTING_OK && status != SWSETTING_E_SAVE) ++failures;
        }
    });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) {
                EmailSetting r{};
                // Checks status, a decrypted text and a plain one, so a partly written file would
                // be noticed in any of them.
                if (readEmailSetting(&r) != SWSETTING_OK ||
                    std::strcmp(r.password, "threads") != 0 ||
                    std::strcmp(r.subject, "shared") != 0)
                    ++failures;
            }
        });
    // The lambdas refer to s and failures on this stack, so the threads have to end before the
    // test does.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // A reader that met a half-written file would have moved it here.
    EXPECT_FALSE(std::filesystem::exists(aside));
}

#if defined(_WIN32)
// A file that another process holds without sharing cannot be read; it is
// not taken for a missing file (no defaults over it) nor for a damaged one
// (not moved aside).
TEST_F(EmailSettingTest, AHeldFileIsNeitherReplacedNorMovedAside) {
    writeSettings("<SMTPHost>held</SMTPHost>");
    const auto before = readFile(path);
    // The share mode 0 refuses other opens for as long as the handle is open.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    testing::internal::CaptureStdout();
    read({}, SWSETTING_E_PARSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Released first, because readFile could not open the file either.
    CloseHandle(held);
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(aside));
    // Once the handle is gone the same file reads normally, so the refusal left no lasting effect.
    EXPECT_STREQ(read().SMTPHost, "held");
}
#endif

}  // namespace
