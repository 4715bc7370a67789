// A file system mounted on a folder, unmounted when dropped.
#pragma once

#include <string>

namespace swsetting::test {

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
