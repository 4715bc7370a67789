/*
 * Pins down how setting texts become values and how values go back into fixed-size fields. Each
 * test calls a free function directly and shares nothing with the others, so they can run in any
 * order. Where many inputs follow one rule, a table of cases drives the checks, and a failure
 * prints the text concerned. The expected numbers include wrapped and cut results, so these are
 * part of the behaviour that callers see.
 */
#include "text/setting_text.h"

#include <gtest/gtest.h>

namespace swsetting {
namespace {

// Only the exact lower-case "(null)" counts as missing; another case or a leading blank makes it
// ordinary text that is kept whole.
TEST(SettingText, NullTextAndMissingTextReadAsEmpty) {
    EXPECT_EQ(withoutNullText(std::nullopt), "");
    EXPECT_EQ(withoutNullText(std::string("(null)")), "");
    EXPECT_EQ(withoutNullText(std::string("(NULL)")), "(NULL)");
    EXPECT_EQ(withoutNullText(std::string(" (null)")), " (null)");
}

TEST(SettingText, OnlyExactTrueIsTrue) {
    EXPECT_TRUE(isTrueText("true"));
    for (const char *text : {"TRUE", "True", "1", "", "true ", "yes"})
        EXPECT_FALSE(isTrueText(text)) << text;
}

// The end counts every character consumed, blanks and sign included: two blanks, a tab and "42"
// give 5. Without a digit it falls back to 0, even if a blank and a sign were passed, as in " -
// 5". A minus negates modulo 2^64.
TEST(SettingText, LeadingNumbers) {
    struct Case {
        const char *text;
        std::uint64_t value;
        std::size_t end;
    };
    const Case cases[] = {
        {"25", 25, 2},
        {"  \t42abc", 42, 5},
        {"+7", 7, 2},
        {"-1", ~std::uint64_t{0}, 2},
        {"", 0, 0},
        {"(null)", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {" - 5", 0, 0},
        {"3.7", 3, 1},
        // Digits past 2^64 wrap: 2^64 + 5.
        {"18446744073709551621", 5, 20},
    };
    for (const Case &c : cases) {
        const LeadingNumber n = parseLeadingNumber(c.text);
        EXPECT_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.end, c.end) << c.text;
    }
}

// Narrowing works modulo the width of the field: 300 is 256 + 44 and leaves 44, 65537 is 65536 + 1
// and leaves 1.
TEST(SettingText, NarrowFieldsKeepTheLowBits) {
    EXPECT_EQ(numberFromText<std::uint8_t>("300"), 44);
    EXPECT_EQ(numberFromText<std::uint8_t>("-1"), 255);
    EXPECT_EQ(numberFromText<std::uint16_t>("65537"), 1);
    EXPECT_EQ(numberFromText<std::int32_t>("-25"), -25);
    EXPECT_EQ(numberFromText<std::uint32_t>("-1"), 4294967295u);
    EXPECT_EQ(numberFromText<std::int32_t>("4294967297"), 1);
}

TEST(SettingText, SizesWithUnitLetters) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    // The 48 blanks and the 5 make 49 characters, so the K is the 50th and is lost: the result is
    // 5, not 5120.
    const std::string longText = std::string(48, ' ') + "5K";  // cut before its unit
    struct Case {
        std::string text;
        std::optional<std::uint64_t> size;
    };
    // Units are powers of 1024 in either case, and an unknown letter such as X multiplies by
    // nothing. Three characters are the least that is read: "1G" gives no size while "03g" gives 3
    // * 2^30. 17179869184G is 2^34 * 2^30 = 2^64, which wraps to 0.
    const Case cases[] = {
        {"100M", 104857600},
        {"101M", 105906176},
        {"1024K", 1048576},
        {"64k", 65536},
        {"10G", 10737418240u},
        {"03g", 3221225472u},
        {"1048576", 1048576},
        {"000", 0},
        {"12X", 12},
        {"1 M", 1048576},
        {"+3K", 3072},
        {"  7m", 7340032},
        {"0x10", 0},
        {longText, 5},
        // The number and the product wrap modulo 2^64.
        {"-1K", kMax - 1023},
        {"-100", kMax - 99},
        {"18446744073709551621", 5},
        {"17179869184G", 0},
        // Too short to read, or no number before the unit.
        {"50", std::nullopt},
        {"1G", std::nullopt},
        {"", std::nullopt},
        {"abM", std::nullopt},
        {" -M", std::nullopt},
        {"xyz", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(sizeFromText(c.text), c.size) << '"' << c.text << '"';
}

TEST(SettingText, HexDigits) {
    for (const char c : std::string_view("0123456789abcdefABCDEF")) EXPECT_TRUE(isHexDigit(c));
    // These are mostly the neighbours of the valid ranges in ASCII, where an off-by-one bound
    // would show. The length of 9 is given so that the final NUL is tested too.
    for (const char c : std::string_view("gG/:@`- \0", 9)) EXPECT_FALSE(isHexDigit(c)) << c;
}

// "[" and "{" differ by the same bit 0x20 as "A" and "a", as do the bytes 0xe9 and 0xc9, so
// folding by that bit alone would wrongly match them.
TEST(SettingText, CaseBlindComparison) {
    EXPECT_TRUE(equalsIgnoringCase("httpForward", "HTTPFORWARD"));
    EXPECT_TRUE(equalsIgnoringCase("", ""));
    EXPECT_FALSE(equalsIgnoringCase("true", "true "));
    EXPECT_FALSE(equalsIgnoringCase("digi", "dig"));
    EXPECT_FALSE(equalsIgnoringCase("[", "{"));  // no case but the letters'
    EXPECT_FALSE(equalsIgnoringCase("\xe9", "\xc9"));
}

// An 8-bit value must come out as digits, not as the character with that code.
TEST(SettingText, DecimalTexts) {
    EXPECT_EQ(decimalText(std::uint8_t{255}), "255");
    EXPECT_EQ(decimalText(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(decimalText(std::uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(SettingText, CopyingToAFieldCutsAndTerminates) {
    char field[8];
    // Filling with a non-zero byte makes sure that the zeros checked below were written by the
    // copy.
    std::memset(field, 'x', sizeof field);
    copyToField(field, "abcdefghij");
    EXPECT_STREQ(field, "abcdefg");
    copyToField(field, "ab");
    EXPECT_STREQ(field, "ab");
    // The shorter copy must also clear what "abcdefg" left behind the new terminator.
    for (std::size_t i = 2; i < sizeof field; ++i) EXPECT_EQ(field[i], '\0');
}

// A cut never splits a UTF-8 character, which would be saved back as
// another character; bytes that are no UTF-8 are cut where they fall.
TEST(SettingText, CuttingKeepsWholeUtf8Characters) {
    struct Case {
        std::string text, kept;
    };
    // Seven bytes fit before the terminator. In the last two cases the byte after the cut is no
    // UTF-8 continuation byte, so there is no character to keep whole and the lone lead byte
    // stays.
    const Case cases[] = {
        {"abcdef\xc3\xa9", "abcdef"},         // "é" would lose its second byte
        {"abcde\xc3\xa9x", "abcde\xc3\xa9"},  // "é" ends at the cut
        {"abcde\xe2\x82\xac", "abcde"},       // "€" would keep two of three bytes
        {"abcd\xf0\x9f\x98\x80", "abcd"},     // four bytes, cut after three
        {"abc\xf0\x9f\x98\x80x", "abc\xf0\x9f\x98\x80"},
        {"abcdef\xe9\xe9", "abcdef\xe9"},  // ISO-8859-1 bytes
        {"abcdef\xc3\x28", "abcdef\xc3"},  // a broken sequence
    };
    for (const Case &c : cases) {
        char field[8];
        copyToField(field, c.text);
        EXPECT_EQ(std::string(field), c.kept) << c.text;
    }
}

TEST(SettingText, FieldTextStopsAtTheFieldsEnd) {
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fieldText(unterminated), "abcd");
    char terminated[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(fieldText(terminated), "a");
}

}  // namespace
}  // namespace swsetting
