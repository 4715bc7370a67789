#include "configuration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "file_system.h"
#include "secure_memory.h"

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

// Looks `name` up in the configuration file; false when the file or the
// name is missing. A line longer than the buffer is not a setting.
bool readFromFile(const char *name, SecretText &value) {
    const char *configured = std::getenv("SWSETTING_CONFIG");
    const std::string path =
        configured && *configured ? configured : fs::defaultConfigurationPath();
    // The file holds secrets: the stream reads through a buffer of ours,
    // which is wiped, and not through one the C library frees unwiped.
    char buffer[4096];
    char line[1024];
    fs::InputFile file = fs::openForReading(path, fs::Waiting::None).file;
    if (!file) return false;
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    value.text.reserve(sizeof line);  // never reallocated, so no copy is freed unwiped
    bool found = false;
    bool continuation = false;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const std::size_t length = std::strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        const bool skip = continuation;
        continuation = !whole && !std::feof(file.get());
        if (skip || continuation) continue;
        const std::string_view entry = trimmed(line);
        const std::size_t equals = entry.find('=');
        if (entry.empty() || entry[0] == '#' || equals == std::string_view::npos) continue;
        if (trimmed(entry.substr(0, equals)) != name) continue;
        value.text = trimmed(entry.substr(equals + 1));
        found = true;
    }
    file.reset();
    secureZero(line, sizeof line);
    secureZero(buffer, sizeof buffer);
    return found;
}

bool configurationValue(const char *environmentName, const char *fileName, SecretText &value) {
    // A variable that is set but empty counts as unset.
    const char *fromEnvironment = std::getenv(environmentName);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        value.text = fromEnvironment;
        return true;
    }
    return readFromFile(fileName, value);
}

}  // namespace

std::optional<MailPasswordKey> configuredMailPasswordKey() {
    SecretText text;
    if (!configurationValue("SWSETTING_MAIL_PASSWORD_KEY", "mailPasswordKey", text))
        return std::nullopt;
    if (text.text.empty() || text.text.size() > sizeof(MailPasswordKey::bytes)) return std::nullopt;
    for (const char c : text.text)
        if (static_cast<unsigned char>(c) == 0 || static_cast<unsigned char>(c) > 0x7F)
            return std::nullopt;
    std::optional<MailPasswordKey> key(std::in_place);
    std::memset(key->bytes, 0, sizeof key->bytes);
    std::memcpy(key->bytes, text.text.data(), text.text.size());
    return key;
}

const MailPasswordKey *PasswordKeySource::key() {
    if (!fetched_) {
        key_ = configuredMailPasswordKey();
        fetched_ = true;
    }
    return key_ ? &*key_ : nullptr;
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
