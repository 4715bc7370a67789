// A loop device over a file, detached when dropped.
#pragma once

#include <string>

namespace swsetting::test {

class LoopDevice {
public:
    // Attaches a free loop device (LOOP_CTL_GET_FREE, which makes one when
    // none is free) to the file at `backing`, with buffered I/O; throws
    // std::runtime_error when it cannot.
    explicit LoopDevice(const std::string &backing);
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    const std::string &path() const { return path_; }

    // Whether loop devices can be made here, and why not.
    static bool available(std::string &why);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace swsetting::test
