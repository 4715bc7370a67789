// Image files of a disk: sparse copies, and writes from a WriteLog put on
// them.
#pragma once

#include <cstdint>
#include <string>

#include "write_log.h"

namespace swsetting::test {

// A sparse file of `size` bytes at `path` (made anew).
void makeImage(const std::string &path, std::uint64_t size);

// Makes `to` a copy of `from`, copying only the parts that hold data (the
// holes stay holes), so that a copy of a mostly empty image is quick.
void copyImage(const std::string &from, const std::string &to);

// An image file open for writes, closed when dropped.
class ImageWriter {
public:
    explicit ImageWriter(const std::string &path);
    ~ImageWriter();
    ImageWriter(const ImageWriter &) = delete;
    ImageWriter &operator=(const ImageWriter &) = delete;

    // Puts a logged write on the image (a flush changes nothing here).
    void apply(const LogEntry &entry);

private:
    int fd_ = -1;
};

}  // namespace swsetting::test
