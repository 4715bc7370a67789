/*
 * Turns a narrow path into a prefixed wide one, and splits such paths by their text alone.
 * longPath converts, makes absolute, then prefixes, in that order, because the system no longer
 * normalises a path that carries \\?\. folderOf asks rootLength first, so that its cut never falls
 * inside a root.
 */
#include "os/windows_path.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace swsetting::fs::windows {

namespace {

constexpr wchar_t kVerbatim[] = L"\\\\?\\";
constexpr wchar_t kDevice[] = L"\\\\.\\";
constexpr wchar_t kVerbatimShare[] = L"\\\\?\\UNC\\";

bool startsWith(const std::wstring &text, const wchar_t *prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::optional<std::wstring> widened(const std::string &text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here and left for
    // longPath to refuse.
    if (text.empty()) return std::wstring();
    // The code page the ANSI file calls use, so that a path means what it
    // meant to them.
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length) != length)
        return std::nullopt;
    return wide;
}

std::optional<std::wstring> fullPathOf(const std::wstring &path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) return std::nullopt;
        // On success the length excludes the terminator; otherwise it is the size needed including
        // it, so the call is repeated, more than once if the current folder grows meanwhile.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

}  // namespace

std::optional<std::wstring> longPath(const std::string &path) {
    const std::optional<std::wstring> wide = widened(path);
    // An embedded NUL would end the path early in calls that take c_str(), naming a different
    // file.
    if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
    if (startsWith(*wide, kVerbatim) || startsWith(*wide, kDevice)) return wide;
    const std::optional<std::wstring> full = fullPathOf(*wide);
    if (!full) return std::nullopt;
    // \\srv\data\x drops its two leading separators and becomes \\?\UNC\srv\data\x.
    if (startsWith(*full, L"\\\\")) return kVerbatimShare + full->substr(2);
    return kVerbatim + *full;
}

std::size_t rootLength(const std::wstring &path) {
    if (startsWith(path, kVerbatimShare)) {
        // \\?\UNC\server\share\ : past the share's name.
        std::size_t end = path.find(L'\\', std::wcslen(kVerbatimShare));
        // In \\?\UNC\srv\data\x the separators are at 11 and 16, giving 17.
        if (end != std::wstring::npos) end = path.find(L'\\', end + 1);
        return end == std::wstring::npos ? path.size() : end + 1;
    }
    const std::size_t prefix = std::wcslen(kVerbatim);
    // \\?\C:\a gives 7, a bare \\?\C: gives 6.
    if (startsWith(path, kVerbatim) && path.size() >= prefix + 2 && path[prefix + 1] == L':')
        return path.size() > prefix + 2 && path[prefix + 2] == L'\\' ? prefix + 3 : prefix + 2;
    return 0;
}

std::wstring folderOf(const std::wstring &path) {
    const std::size_t root = rootLength(path);
    const std::size_t slash = path.find_last_of(L'\\');
    // In \\?\C:\a the last separator (6) belongs to the root (7), so the root is returned with it.
    if (slash == std::wstring::npos || slash + 1 <= root) return path.substr(0, root);
    return path.substr(0, slash);
}

}  // namespace swsetting::fs::windows
