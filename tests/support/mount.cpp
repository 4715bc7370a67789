/*
 * Mounts a file system for the life of an object, in a mount namespace that can first be made
 * private. Mount neither checks nor enters a namespace, so useOwnMountNamespace has to come before
 * it if the mounts are to stay unseen elsewhere. The destructor goes through unmount() and falls
 * back to a lazy detach.
 */
#include "mount.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "unavailable.h"

namespace swsetting::test {

bool useOwnMountNamespace(std::string &why) {
    static int error = -1;  // the first call's
    if (error < 0) {
        // -1 stands for "not tried yet"; later calls answer from the stored value and do not
        // unshare again.
        error = 0;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            error = errno;
    }
    if (error != 0) why = std::string("no mount namespace of its own: ") + std::strerror(error);
    return error == 0;
}

Mount::Mount(const std::string &device, const std::string &target, const std::string &type,
             const std::string &options)
    : target_(target) {
    if (::mount(device.c_str(), target.c_str(), type.c_str(), 0,
                options.empty() ? nullptr : options.c_str()) != 0) {
        // No such file system in the kernel, or no right to mount.
        if (errno == ENODEV || errno == EPERM)
            throw Unavailable("cannot mount " + type + ": " + std::strerror(errno));
        throw std::runtime_error("cannot mount " + device + " (" + type + ", " + options +
                                 "): " + std::strerror(errno));
    }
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
        // Only a busy target is worth waiting for, about one second in all (100 times 10 ms).
        if (errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Mount::~Mount() {
    if (!unmount()) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace swsetting::test
