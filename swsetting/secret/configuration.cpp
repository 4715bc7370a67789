#include "secret/configuration.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.h"
#include "os/file_system.h"
#include "secret/secure_memory.h"

namespace swsetting {

namespace {

// A text that held a secret is wiped when dropped.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText() { secureZero(text.data(), text.size()); }
};

std::string_view trimmed(std::string_view s) {
    const char *blanks = " \t\r\n";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The configuration file is small; a larger one is not read.
constexpr std::uint64_t kMaxConfigurationSize = 64 * 1024;
// A line longer than this is not a setting.
constexpr std::size_t kMaxLineLength = 1023;

// The configuration file's bytes, wiped when dropped.
struct ConfigurationBytes {
    std::vector<char> bytes;
    ~ConfigurationBytes() { secureZero(bytes.data(), bytes.capacity()); }
};

// Looks `name` up in the configuration file; false when the file or the
// name is missing, or the file is not to be trusted: it is used only when
// root or the running user owns it and its folder and neither may be
// written by group or others (on Windows: both trusted by their owner and
// DACL, os/windows_security.h), so that nobody else can choose a key or the
// initial administrator password. The last line that sets `name` counts;
// a line holding a NUL byte is no setting.
bool readFromFile(const char *name, SecretText &value) {
    const char *configured = environmentValue("SWSETTING_CONFIG");
    const std::string path =
        configured && *configured ? configured : fs::defaultConfigurationPath();
    fs::InputFile file;
    if (!fs::InputFile::open(path, file, fs::Owner::Private, fs::Waiting::None).ok()) return false;
    ConfigurationBytes read;
    if (!file.readWhole(read.bytes, kMaxConfigurationSize).ok()) return false;
    file = fs::InputFile();

    value.text.reserve(kMaxLineLength);  // never reallocated, so no copy is freed unwiped
    bool found = false;
    const std::string_view bytes(read.bytes.data(), read.bytes.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.size() > kMaxLineLength || line.find('\0') != std::string_view::npos) continue;
        const std::string_view entry = trimmed(line);
        const std::size_t equals = entry.find('=');
        if (entry.empty() || entry[0] == '#' || equals == std::string_view::npos) continue;
        if (trimmed(entry.substr(0, equals)) != name) continue;
        value.text = trimmed(entry.substr(equals + 1));
        found = true;
    }
    return found;
}

bool configurationValue(const char *environmentName, const char *fileName, SecretText &value) {
    // A variable that is set but empty counts as unset.
    const char *fromEnvironment = environmentValue(environmentName);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        value.text = fromEnvironment;
        return true;
    }
    return readFromFile(fileName, value);
}

}  // namespace

std::optional<PasswordKey> configuredPasswordKey() {
    SecretText text;
    if (!configurationValue("SWSETTING_MAIL_PASSWORD_KEY", "mailPasswordKey", text))
        return std::nullopt;
    if (text.text.empty() || text.text.size() > sizeof(PasswordKey::bytes)) return std::nullopt;
    for (const char c : text.text)
        if (static_cast<unsigned char>(c) == 0 || static_cast<unsigned char>(c) > 0x7F)
            return std::nullopt;
    std::optional<PasswordKey> key(std::in_place);
    std::memset(key->bytes, 0, sizeof key->bytes);
    std::memcpy(key->bytes, text.text.data(), text.text.size());
    return key;
}

AdminPassword::~AdminPassword() {
    secureZero(text, sizeof text);
}

std::optional<AdminPassword> configuredAdminPassword() {
    SecretText text;
    if (!configurationValue("SWSETTING_ADMIN_PASSWORD", "adminPassword", text)) return std::nullopt;
    if (text.text.empty() || text.text.size() > kMaxAdminPasswordLength) return std::nullopt;
    for (const char c : text.text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    std::optional<AdminPassword> password(std::in_place);
    std::memset(password->text, 0, sizeof password->text);
    std::memcpy(password->text, text.text.data(), text.text.size());
    return password;
}

}  // namespace swsetting
