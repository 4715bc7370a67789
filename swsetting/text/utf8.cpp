/*
 * Recognises single UTF-8 sequences and uses that to cut a text without splitting a character.
 * cutLength steps back from the cut to a lead byte and asks sequence how far it reaches.
 */
#include "text/utf8.h"

namespace swsetting::utf8 {

std::size_t sequence(const unsigned char *s, std::size_t available, char32_t &codePoint) {
    const unsigned char lead = s[0];
    std::size_t length;
    // The smallest code point that needs this length; anything below it is an overlong form.
    char32_t min;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, which would otherwise read past the end of the text.
    if (length > available) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

std::size_t cutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    // A sequence is at most 4 bytes: its lead byte lies at most 3 bytes
    // before the cut.
    for (std::size_t back = 0; back < 4 && back < limit; ++back) {
        const std::size_t start = limit - 1 - back;
        if ((bytes[start] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        char32_t codePoint;
        const std::size_t length = sequence(bytes + start, text.size() - start, codePoint);
        // With limit 4 and "abc\xC3\xA9", start is 3 and the sequence's 2 bytes exceed the 1 that
        // fits, so the cut moves to 3.
        return length > back + 1 ? start : limit;
    }
    return limit;
}

}  // namespace swsetting::utf8
