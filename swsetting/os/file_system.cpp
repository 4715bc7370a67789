// The part of the file seam that is the same on every system.
#include "os/file_system.h"

namespace swsetting::fs {

Status InputFile::readWhole(std::vector<char> &bytes, std::uint64_t limit) {
    const std::optional<std::uint64_t> size = this->size();
    if (!size) return Status::failed(Step::Read, 0);
    if (*size > limit) return Status::failed(Step::TooLarge, 0);
    // One byte more than the file has: a file that is being rewritten in
    // place shows by growing.
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(*size) + 1);
    bytes.resize(static_cast<std::size_t>(*size) + 1);
    std::size_t got = 0;
    const Status status = read(bytes.data(), bytes.size(), got);
    if (!status.ok()) return status;
    if (got > *size) return Status::failed(Step::Read, 0);
    bytes.resize(got);
    return {};
}

}  // namespace swsetting::fs
