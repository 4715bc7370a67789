/*
 * Checks where the mail password key and the administrator password are taken from, and which
 * values are refused. The fixture points SWSETTING_CONFIG at a file in a scratch folder and unsets
 * the key's variable, so each test starts without a key and adds a file or a variable as it needs.
 * The settings are looked up anew on each call, which lets one test change its sources between
 * checks.
 */
#include "secret/configuration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace swsetting {
namespace {

class ConfigurationTest : public ::testing::Test {
protected:
    // The order of these members matters: file is made from folder, and config is given file.
    test::ScratchFolder folder;
    std::string file = folder.file("swsetting.conf");
    test::ScopedEnvironment config{"SWSETTING_CONFIG", file};
    test::ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", std::nullopt};
};

// The key must be present, as it is dereferenced unchecked. The bound of 16 is needed because a
// key of full length has no zero byte after it.
std::string keyText(const std::optional<PasswordKey> &key) {
    return std::string(reinterpret_cast<const char *>(key->bytes),
                       strnlen(reinterpret_cast<const char *>(key->bytes), 16));
}

TEST_F(ConfigurationTest, KeyComesFromTheFileOrTheEnvironment) {
    EXPECT_FALSE(configuredPasswordKey());
    test::writeFile(file,
                    "# deployment settings\n\n"
                    "adminPassword = not this one\n"
                    "  mailPasswordKey =  fileKey  \n");
    ASSERT_TRUE(configuredPasswordKey());
    EXPECT_EQ(keyText(configuredPasswordKey()), "fileKey");
    const PasswordKey padded = *configuredPasswordKey();
    // "fileKey" fills bytes 0 to 6; the other nine must be zero.
    for (int i = 7; i < 16; ++i) EXPECT_EQ(padded.bytes[i], 0);

    // The file still holds its key, so this shows that the variable takes precedence.
    test::ScopedEnvironment fromEnvironment("SWSETTING_MAIL_PASSWORD_KEY", "envKey");
    EXPECT_EQ(keyText(configuredPasswordKey()), "envKey");
}

// A variable that is set but empty is no setting: the file's key applies.
TEST_F(ConfigurationTest, AnEmptyVariableCountsAsUnset) {
    test::writeFile(file, "mailPasswordKey = fileKey\n");
    test::ScopedEnvironment empty("SWSETTING_MAIL_PASSWORD_KEY", "");
    ASSERT_TRUE(configuredPasswordKey());
    EXPECT_EQ(keyText(configuredPasswordKey()), "fileKey");
}

TEST_F(ConfigurationTest, InvalidKeysAreNoKeys) {
    // The first value has 17 characters, one more than a key holds; the second is short enough but
    // not ASCII.
    for (const char *value : {"seventeen chars!!", "caf\xc3\xa9"}) {
        test::ScopedEnvironment fromEnvironment("SWSETTING_MAIL_PASSWORD_KEY", value);
        EXPECT_FALSE(configuredPasswordKey()) << value;
    }
    test::ScopedEnvironment fromEnvironment("SWSETTING_MAIL_PASSWORD_KEY", "sixteen chars!!!");
    EXPECT_TRUE(configuredPasswordKey());
}

// ---- configuredAdminPassword --------------------------------------------

std::optional<std::string> adminPassword() {
    const std::optional<AdminPassword> password = configuredAdminPassword();
    if (!password) return std::nullopt;
    return std::string(password->text);
}

TEST_F(ConfigurationTest, AdminPasswordComesFromTheEnvironmentOverTheFile) {
    // The fixture does not unset this variable, so a value from the caller's environment has to be
    // kept out here.
    test::ScopedEnvironment unset("SWSETTING_ADMIN_PASSWORD", std::nullopt);
    EXPECT_FALSE(adminPassword());
    // Only the first equals sign separates name from value, and the spaces around the value are
    // dropped.
    test::writeFile(file, "mailPasswordKey = key\n  adminPassword =  from file = yes  \n");
    EXPECT_EQ(adminPassword(), "from file = yes");
    {
        test::ScopedEnvironment empty("SWSETTING_ADMIN_PASSWORD", "");
        EXPECT_EQ(adminPassword(), "from file = yes");
    }
    // Unlike the key, this password may hold characters outside ASCII.
    test::ScopedEnvironment fromEnvironment("SWSETTING_ADMIN_PASSWORD", "env p\xc3\xa4ss");
    EXPECT_EQ(adminPassword(), "env p\xc3\xa4ss");
}

// The password must fit the account's field and be text that a file holds.
TEST_F(ConfigurationTest, InvalidAdminPasswordsAreNone) {
    struct Case {
        std::string value;
        bool valid;
    };
    // The longest permitted length and one more, then two control characters, a tab and DEL.
    const Case cases[] = {
        {std::string(kMaxAdminPasswordLength, 'p'), true},
        {std::string(kMaxAdminPasswordLength + 1, 'p'), false},
        {"tab\there", false},
        {"delete\x7f", false},
        {"x", true},
    };
    for (const Case &c : cases) {
        test::ScopedEnvironment fromEnvironment("SWSETTING_ADMIN_PASSWORD", c.value);
        EXPECT_EQ(adminPassword().has_value(), c.valid) << c.value.size();
        if (c.valid) {
            // The text is compared as well, so a password that was cut or altered does not pass as
            // valid.
            EXPECT_EQ(adminPassword(), c.value);
        }
    }
}

TEST_F(ConfigurationTest, AnOverlongLineIsNoSetting) {
    // No piece of the overlong value may serve as the key.
    test::writeFile(file, "mailPasswordKey = " + std::string(2000, 'k') + "\n");
    EXPECT_FALSE(configuredPasswordKey());
}

}  // namespace
}  // namespace swsetting
