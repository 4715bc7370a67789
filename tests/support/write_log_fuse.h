// A FUSE file system of one file, "disk", whose reads and writes go to a
// backing image and whose writes and fsyncs are recorded, in order, in a
// WriteLog. A loop device over "disk" then records what a file system on
// it sends to its disk: the loop driver turns the block layer's flushes
// (and FUA writes, which it does not offer) into fsync of its backing file.
// Requests are served one at a time, so the log's order is the order the
// loop driver sent them in.
#pragma once

#include <string>
#include <thread>

#include "write_log.h"

struct fuse;

namespace swsetting::test {

class WriteLogFileSystem {
public:
    // Mounts the file system at `mountpoint` (an empty folder) over the
    // image at `image`; throws std::runtime_error when it cannot.
    WriteLogFileSystem(const std::string &image, const std::string &mountpoint);
    ~WriteLogFileSystem();
    WriteLogFileSystem(const WriteLogFileSystem &) = delete;
    WriteLogFileSystem &operator=(const WriteLogFileSystem &) = delete;

    // The one file's path.
    std::string disk() const { return mountpoint_ + "/disk"; }
    WriteLog &log() { return log_; }

    // What the server's callbacks reach.
    struct Served {
        int image = -1;
        WriteLog *log = nullptr;
    };

private:
    std::string mountpoint_;
    WriteLog log_;
    Served served_;
    struct fuse *fuse_ = nullptr;
    std::thread server_;
};

}  // namespace swsetting::test
