// What a test needs from the machine and cannot get here (a loop device, a
// FUSE mount, a file system the kernel lacks, the right to mount): thrown
// so that the test skips itself with the reason instead of failing.
#pragma once

#include <stdexcept>

namespace swsetting::test {

class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace swsetting::test
