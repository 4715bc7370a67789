// Paths as the Windows side of the file seam hands them to the system: the
// wide-character calls with the \\?\ prefix, which take paths of up to
// 32767 characters where the ANSI calls stop at MAX_PATH (260). A save's
// temporary file is named after its target and some 30 characters longer,
// so a settings file near the path limit of the library would otherwise
// never be saved.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace swsetting::fs::windows {

// `path` (in the code page of the ANSI file calls) made absolute against the
// current folder and normalised as the system does for those calls ("/" as
// "\", "." and ".." resolved, doubled separators dropped), with the prefix
// \\?\ (\\?\UNC\ for a share). A path that starts with \\?\ or \\.\ is
// taken as it is. Empty when it cannot be converted or made absolute.
std::optional<std::wstring> longPath(const std::string &path);

// How many characters of a long path are its root: "\\?\C:\", or
// "\\?\UNC\server\share\" (0 when the path has neither form).
std::size_t rootLength(const std::wstring &path);

// The folder that holds the entry at a long path: the path up to its last
// separator (the root itself, separator included, for an entry in it).
std::wstring folderOf(const std::wstring &path);

}  // namespace swsetting::fs::windows
