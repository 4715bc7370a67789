/*
 * Reads a leading decimal number from a setting text and writes 64-bit integers back as decimal
 * text.
 */
#include "setting_text.h"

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
    // Unsigned subtraction negates modulo 2^64: "-1" gives 2^64 - 1, with end 2.
    return {negative ? 0 - value : value, i};
}

std::string decimalText(std::uint64_t value) {
    // The longest value, 2^64 - 1, has 20 digits. to_chars writes no NUL, so result.ptr marks the
    // end.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string decimalText(std::int64_t value) {
    // The longest value, -2^63, takes 20 characters with its sign.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace swsetting
