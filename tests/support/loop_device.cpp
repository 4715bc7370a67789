#include "loop_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "unavailable.h"

namespace swsetting::test {

namespace {

std::runtime_error failed(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

bool LoopDevice::available(std::string &why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = std::string("no /dev/loop-control: ") + std::strerror(errno);
        return false;
    }
    ::close(control);
    return true;
}

LoopDevice::LoopDevice(const std::string &backing) {
    const int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) throw failed("cannot open " + backing);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        ::close(file);
        throw Unavailable(std::string("cannot open /dev/loop-control: ") + std::strerror(errno));
    }
    // Another process may take the device found free before it is
    // configured: then another is asked for.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string path = "/dev/loop" + std::to_string(number);
        int device = -1;
        for (int wait = 0; wait < 100 && device < 0; ++wait) {
            device = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (device < 0 && errno == ENOENT)  // devtmpfs has not made the node yet
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else
                break;
        }
        if (device < 0) continue;
        loop_config config{};
        config.fd = static_cast<__u32>(file);
        config.block_size = 0;
        // Detached by the kernel too once nothing holds it: a process that
        // dies with a device mounted leaves none behind when it is unmounted.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) {
            fd_ = device;
            path_ = path;
            break;
        }
        ::close(device);
        if (errno != EBUSY) break;
    }
    ::close(control);
    ::close(file);
    if (fd_ < 0) throw Unavailable("no loop device for " + backing + ": " + std::strerror(errno));
    // Nothing that an earlier user of the device left in its page cache.
    ::ioctl(fd_, BLKFLSBUF, 0);
}

LoopDevice::~LoopDevice() {
    if (fd_ < 0) return;
    ::ioctl(fd_, BLKFLSBUF, 0);
    // A device still held (by a mount just let go) refuses for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::ioctl(fd_, LOOP_CLR_FD, 0) == 0 || errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd_);
}

}  // namespace swsetting::test
