// UTF-8 sequences: recognising them, and cutting a text without splitting one.
#pragma once

#include <cstddef>
#include <string_view>

namespace swsetting::utf8 {

// Length of the valid UTF-8 sequence at `s` (of `available` bytes), and its
// code point; 0 when the bytes there are not one (overlong forms and
// surrogates included).
std::size_t sequence(const unsigned char *s, std::size_t available, char32_t &codePoint);

// The length of `text` cut to at most `limit` bytes. When the cut would fall
// inside a valid UTF-8 sequence, the text ends before that character
// instead; bytes that are no UTF-8 are cut where the limit falls.
std::size_t cutLength(std::string_view text, std::size_t limit);

}  // namespace swsetting::utf8
