// Files and folders that the Windows file seam sees as reparse points
// (symbolic links, junctions), for tests under Wine, which makes none: while
// a ReparsePoints lives, the seam's system-call table reports
// FILE_ATTRIBUTE_REPARSE_POINT for every path marked where it asks for
// attributes or lists a folder; a marked path it follows leads to itself.
// The table is put back when it goes.
#pragma once

#include <string>

namespace swsetting::test {

class ReparsePoints {
public:
    ReparsePoints();
    ~ReparsePoints();
    ReparsePoints(const ReparsePoints &) = delete;
    ReparsePoints &operator=(const ReparsePoints &) = delete;

    // Shows the file or folder at `path` as a reparse point from now on.
    void mark(const std::string &path);
    // Shows it so only to the seam's look at an open file, not to its
    // listings and lookups: a link put there after the seam looked.
    void markOnceOpen(const std::string &path);
};

}  // namespace swsetting::test
