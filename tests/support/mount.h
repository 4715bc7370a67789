// A file system mounted on a folder, unmounted when dropped.
#pragma once

#include <string>

namespace swsetting::test {

// This process (and the children it starts) in a mount namespace of its
// own whose mounts propagate nowhere, once for the process: nothing it
// mounts is copied into another process's namespace, where it would live on
// (its file system never shut down) after this process unmounts it, and all
// of it goes when the process does. False, and why, when it cannot.
bool useOwnMountNamespace(std::string &why);

class Mount {
public:
    // Mounts `device` (of file system `type`, with `options`) on `target`;
    // throws std::runtime_error with the system's error when it cannot.
    Mount(const std::string &device, const std::string &target, const std::string &type,
          const std::string &options);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    const std::string &target() const { return target_; }
    // Unmounts now; false when it could not.
    bool unmount();

private:
    std::string target_;
    bool mounted_ = false;
};

}  // namespace swsetting::test
