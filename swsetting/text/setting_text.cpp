/*
 * Reads numbers and sizes from setting texts, compares texts without regard to ASCII case, and
 * writes integers as decimal text. sizeFromText takes off a unit letter and leaves the rest to
 * parseLeadingNumber, whose end of 0 tells it that no digits were found. Both ignore what follows
 * the digits.
 */
#include "text/setting_text.h"

#include <charconv>

namespace swsetting {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

LeadingNumber parseLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !isDigit(text[i])) return {};
    std::uint64_t value = 0;
    while (i < text.size() && isDigit(text[i]))
        value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    return {negative ? 0 - value : value, i};
}

std::optional<std::uint64_t> sizeFromText(std::string_view text) {
    // The cut comes before the unit is looked for, so a unit letter after the 49th character has
    // no effect.
    text = text.substr(0, 49);
    // The unit counts towards the length: "10K" is read, "1K" is not.
    if (text.size() < 3) return std::nullopt;
    std::uint64_t multiplier = 1;
    switch (text.back()) {
        case 'K':
        case 'k':
            multiplier = std::uint64_t{1} << 10;
            break;
        case 'M':
        case 'm':
            multiplier = std::uint64_t{1} << 20;
            break;
        case 'G':
        case 'g':
            multiplier = std::uint64_t{1} << 30;
            break;
        default:
            break;
    }
    if (multiplier != 1) text.remove_suffix(1);
    const LeadingNumber number = parseLeadingNumber(text);
    if (number.end == 0) return std::nullopt;
    // "10K" gives 10 * 1024 = 10240; "512" keeps the multiplier 1.
    return number.value * multiplier;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Upper and lower case ASCII letters lie 32 apart; bytes outside A to Z stay as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string decimalText(std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string decimalText(std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace swsetting
