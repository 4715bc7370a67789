// The file systems the crash-point check records saves on: how each is
// made on an image, mounted, and checked read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swsetting::reliability {

struct RealFileSystem {
    const char *name;  // for test names
    const char *type;  // as mount(2) takes it
    std::uint64_t imageSize;
    std::vector<std::string> mkfs;     // the image's path follows
    std::string options;               // mount options
    std::vector<std::string> checker;  // read-only; the image's path follows
};

const std::vector<RealFileSystem> &realFileSystems();

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and error, together
};

// Runs a program found on PATH (or in /sbin, /usr/sbin) and waits for it.
CommandResult runCommand(const std::vector<std::string> &argv);

// Runs the file system's checker on `image`, read-only. btrfs check looks
// at every device with the image's file system id to tell whether it is
// mounted, and fails to open the image while another replay's loop device
// with that id goes away: that is tried again, not taken for damage.
CommandResult runChecker(const RealFileSystem &fs, const std::string &image);

// Whether the file system's programs are installed; else why not.
bool toolsInstalled(const RealFileSystem &fs, std::string &why);

// Makes the file system on a new sparse image at `image`.
void makeFileSystem(const RealFileSystem &fs, const std::string &image);

}  // namespace swsetting::reliability
