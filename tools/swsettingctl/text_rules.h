// What a settings text may hold to be stored as it is, how a URL's
// user-info is hidden, and how wide a text shows on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace swsettingctl {

// What keeps the library from storing `text` unchanged in a text field,
// or nothing: a control character (below 0x20, or 0x7F), bytes that are
// not UTF-8 (saved as ISO-8859-1), a character XML cannot hold (left
// out), or, where the family's files read it as the empty text, "(null)".
std::string textProblem(std::string_view text, bool nullText);

// The URL with the user-info of its authority replaced by "***"
// ("https://***@host/path"); other texts unchanged.
std::string maskUserInfo(std::string_view url);
// Whether a text holds a masked user-info.
bool hasMaskedUserInfo(std::string_view url);

// Columns the UTF-8 text takes on a terminal (wide characters 2,
// combining marks 0; a byte that is not UTF-8 counts 1).
std::size_t displayWidth(std::string_view text);
// The text followed by blanks up to `width` columns.
std::string padded(std::string_view text, std::size_t width);

// Rows as columns aligned by display width, two blanks apart.
std::string table(const std::vector<std::vector<std::string>> &rows);

// The text quoted as a JSON string, for messages and diffs: control
// characters escaped, so that nothing a file holds drives the terminal.
std::string quotedText(std::string_view text);

}  // namespace swsettingctl
