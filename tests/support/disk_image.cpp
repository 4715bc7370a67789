/*
 * Makes, copies and patches disk images through plain POSIX calls. An image is sized first and
 * only its data is written, so untouched ranges stay holes that read as zeros. A copy walks the
 * source from one data range to the next, and an ImageWriter then puts logged writes on an image
 * at their own offsets. Failures are thrown as exceptions with the system's error text.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // SEEK_DATA, copy_file_range
#endif
#include "disk_image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace swsetting::test {

namespace {

// Reads errno, so it has to be called before anything else can change it.
std::runtime_error failed(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes the descriptor on every way out, including the throws between opening and the end of a
// copy.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void makeImage(const std::string &path, std::uint64_t size) {
    const Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw failed("cannot create " + path);
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) throw failed("cannot size " + path);
}

void copyImage(const std::string &from, const std::string &to) {
    const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw failed("cannot open " + from);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) throw failed("cannot stat " + from);
    const Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throw failed("cannot create " + to);
    // Sets the full length up front, so a hole at the end needs no copying.
    if (::ftruncate(out.get(), st.st_size) != 0) throw failed("cannot size " + to);
    off_t at = 0;
    while (at < st.st_size) {
        // With data only from 4096 to 8192, the first round finds data 4096 and hole 8192, copies
        // that range and goes on at 8192.
        off_t data = ::lseek(in.get(), at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            throw failed("cannot seek in " + from);
        }
        off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0) hole = st.st_size;
        off_t source = data, target = data;
        // One call may copy less than asked; it advances both offsets itself, so the loop carries
        // on where it stopped.
        while (source < hole) {
            const ssize_t copied = ::copy_file_range(in.get(), &source, out.get(), &target,
                                                     static_cast<size_t>(hole - source), 0);
            if (copied <= 0) throw failed("cannot copy " + from);
        }
        at = hole;
    }
}

ImageWriter::ImageWriter(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) throw failed("cannot open " + path);
}

ImageWriter::~ImageWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void ImageWriter::apply(const LogEntry &entry) {
    if (entry.kind != LogEntry::Kind::Write) return;
    // A short write counts as a failure too, so an entry is never taken as applied when only part
    // of it was.
    if (::pwrite(fd_, entry.bytes.data(), entry.bytes.size(), static_cast<off_t>(entry.offset)) !=
        static_cast<ssize_t>(entry.bytes.size()))
        throw failed("cannot write the image");
}

}  // namespace swsetting::test
