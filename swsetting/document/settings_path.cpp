#include "document/settings_path.h"

#include <cstring>
#include <vector>

#include "agent_setting_path.h"
#include "os/file_system.h"

namespace swsetting {

namespace {

// How each family asks for the folder: the bytes it zeroes, the size it
// offers, and which result it takes as success. These are the agent's own
// callers' buffer sizes and tests, kept as they are because the agent's
// common library answers each family as those callers always asked: the
// e-mail family zeroes one byte more than it offers, and the schedules
// alone take only the result 1 as success.
struct FolderRequest {
    int zeroedBytes;
    int offeredSize;
    bool onlyOneIsSuccess;
};

FolderRequest folderRequest(SettingsFamily family) {
    switch (family) {
        case SettingsFamily::Email:
            return {261, 260, false};
        case SettingsFamily::Schedule:
            return {260, 260, true};
        case SettingsFamily::EventLogger:
            return {260, 260, false};
        case SettingsFamily::UserDatabase:
            return {255, 255, false};
    }
    return {255, 255, false};
}

}  // namespace

std::optional<std::string> buildSettingPath(SettingsFamily family, const char *fileName) {
    const FolderRequest request = folderRequest(family);
    // One byte more than the family zeroes, so the folder text always ends
    // within the buffer whatever the agent wrote.
    std::vector<char> folder(static_cast<std::size_t>(request.zeroedBytes) + 1, '\0');
    const int result = GetAgentSettingPath(folder.data(), request.offeredSize);
    const bool found = request.onlyOneIsSuccess ? result == 1 : result != 0;

    std::string path;
    if (found) {
        path.assign(folder.data(), strnlen(folder.data(), folder.size()));
        path += fs::kPathSeparator;
    }
    path += fileName;
    if (path.size() >= kSettingsPathSize) return std::nullopt;
    return path;
}

}  // namespace swsetting
