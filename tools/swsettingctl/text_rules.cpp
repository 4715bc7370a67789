/*
 * Decides whether a text can be stored unchanged, hides the user-info in URLs, and lays text out
 * for a terminal. textProblem and displayWidth walk the bytes one UTF-8 sequence at a time through
 * the same decoder. table builds on padded, and padded on displayWidth, so columns line up by what
 * is shown and not by byte counts. Nothing is kept between calls.
 */
#include "text_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace swsettingctl {

namespace {

// The code point of the UTF-8 sequence at `text[i]` and its length, or 0
// for bytes that are not UTF-8.
std::size_t sequence(std::string_view text, std::size_t i, char32_t &c) {
    return swsetting::utf8::sequence(reinterpret_cast<const unsigned char *>(text.data()) + i,
                                     text.size() - i, c);
}

// Both ends of a range belong to it.
bool inRanges(char32_t c, const char32_t (*ranges)[2], std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (c >= ranges[i][0] && c <= ranges[i][1]) return true;
    return false;
}

// Characters that take no column: combining marks and zero-width ones.
bool zeroWidth(char32_t c) {
    static const char32_t ranges[][2] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
        {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
        {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF}};
    return inRanges(c, ranges, sizeof ranges / sizeof ranges[0]);
}

// East Asian wide and full-width characters, and emoji: two columns.
bool wide(char32_t c) {
    static const char32_t ranges[][2] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    return inRanges(c, ranges, sizeof ranges / sizeof ranges[0]);
}

// The end of a URL's authority, and where it begins (after "scheme://").
bool authority(std::string_view url, std::size_t &begin, std::size_t &end) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    begin = scheme + 3;
    end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    return true;
}

}  // namespace

std::string textProblem(std::string_view text, bool nullText) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t length = sequence(text, i, c);
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[i])));
            return "byte " + std::to_string(i + 1) + " (" + hex +
                   ") is not UTF-8, and the file stores UTF-8 only";
        }
        // Tabs and line breaks fall under this too.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(c));
            return "control character " + std::string(hex) + " at byte " + std::to_string(i + 1) +
                   ": control characters are not stored";
        }
        if (c == 0xFFFE || c == 0xFFFF)
            return "character U+" + std::string(c == 0xFFFE ? "FFFE" : "FFFF") + " at byte " +
                   std::to_string(i + 1) + " cannot be stored in XML";
        i += length;
    }
    // Only the whole text counts: "(null) x" passes.
    if (nullText && text == "(null)")
        return "the text (null) reads back as the empty text in this family's file";
    return "";
}

std::string maskUserInfo(std::string_view url) {
    std::size_t begin, end;
    if (!authority(url, begin, end)) return std::string(url);
    const std::size_t at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, begin)) + "***" + std::string(url.substr(begin + at));
}

bool hasMaskedUserInfo(std::string_view url) {
    std::size_t begin, end;
    // rfind from position 0 tests the start only, so "***@" must come right after "://".
    return authority(url, begin, end) && url.substr(begin, end - begin).rfind("***@", 0) == 0;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t length = sequence(text, i, c);
        if (length == 0) {
            // A stray byte is one column and one step; a length of 0 would keep the loop in place.
            length = 1;
            c = '?';
        }
        width += zeroWidth(c) ? 0 : wide(c) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    const std::size_t shown = displayWidth(text);
    // A text already wider is kept whole, not cut.
    if (shown < width) result.append(width - shown, ' ');
    return result;
}

std::string quotedText(std::string_view text) {
    std::string result = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            result += escape;
        } else {
            result += ch;
        }
    }
    return result + "\"";
}

std::string table(const std::vector<std::vector<std::string>> &rows) {
    // Rows may differ in length: widths grows to the longest one, and is complete before the first
    // line is put together.
    std::vector<std::size_t> widths;
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 == row.size() ? row[c] : padded(row[c], widths[c]) + "  ";
        // The last cell is not padded, but empty cells can still leave blanks at the end. In a
        // line of blanks alone find_last_not_of gives npos, npos + 1 is 0, and the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

}  // namespace swsettingctl
