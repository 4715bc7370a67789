// How setting values are written as element texts and read back: the empty
// value "(null)", booleans, decimal numbers, and texts cut to a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace swsetting {

// The text that stands for an empty value in the e-mail, schedule and
// user-database files.
inline constexpr std::string_view kNullText = "(null)";

// An element's text as the families that know "(null)" see it: no text, and
// exactly "(null)", are the empty text.
inline std::string_view withoutNullText(const std::optional<std::string> &text) {
    if (!text || *text == kNullText) return {};
    return *text;
}

// Only the exact text "true" is true.
inline bool isTrueText(std::string_view text) {
    return text == "true";
}
inline const char *booleanText(bool value) {
    return value ? "true" : "false";
}

// The leading decimal integer of a text: optional white space, an optional
// sign, then digits. The value wraps modulo 2^64 (a minus sign negates it
// modulo 2^64), so a field of any width keeps the low bits of the number.
struct LeadingNumber {
    std::uint64_t value = 0;
    // Index just after the digits, or 0 when the text holds no number.
    std::size_t end = 0;
};
LeadingNumber parseLeadingNumber(std::string_view text);

// The text's leading number in a field of type T, keeping its low bits; a
// text without a number reads as 0.
template <typename T>
T numberFromText(std::string_view text) {
    return static_cast<T>(parseLeadingNumber(text).value);
}

// A size with an optional unit letter: the text, cut to 49 characters, ends
// in "K", "M" or "G" of either case for 1024, 1048576 or 1073741824 (any
// other last character counts as a digit's place and the multiplier is 1);
// the rest is an unsigned 64-bit number read as parseLeadingNumber reads it.
// The result is the number times the multiplier, wrapping modulo 2^64.
// Empty when the text is shorter than 3 characters or holds no number
// before its unit.
std::optional<std::uint64_t> sizeFromText(std::string_view text);

// 0-9, a-f and A-F.
inline bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whole texts compared without regard to the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

std::string decimalText(std::uint64_t value);
std::string decimalText(std::int64_t value);
inline std::string decimalText(std::uint32_t value) {
    return decimalText(std::uint64_t{value});
}
inline std::string decimalText(std::int32_t value) {
    return decimalText(std::int64_t{value});
}
inline std::string decimalText(std::uint16_t value) {
    return decimalText(std::uint64_t{value});
}
inline std::string decimalText(std::uint8_t value) {
    return decimalText(std::uint64_t{value});
}

// A record's text field, up to its NUL or its end when the caller left none.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Stores `text` into a text field, cut to the field's width less one (never
// inside a UTF-8 character); the rest of the field is zeroed.
template <std::size_t N>
void copyToField(char (&field)[N], std::string_view text) {
    const std::size_t length = utf8::cutLength(text, N - 1);
    if (length > 0) std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

}  // namespace swsetting
