#include "mount.h"

#include <errno.h>
#include <sys/mount.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace swsetting::test {

Mount::Mount(const std::string &device, const std::string &target, const std::string &type,
             const std::string &options)
    : target_(target) {
    if (::mount(device.c_str(), target.c_str(), type.c_str(), 0,
                options.empty() ? nullptr : options.c_str()) != 0)
        throw std::runtime_error("cannot mount " + device + " (" + type + ", " + options +
                                 "): " + std::strerror(errno));
    mounted_ = true;
}

bool Mount::unmount() {
    if (!mounted_) return true;
    // A process that just left the folder may hold it for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::umount2(target_.c_str(), 0) == 0) {
            mounted_ = false;
            return true;
        }
        if (errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Mount::~Mount() {
    if (!unmount()) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace swsetting::test
