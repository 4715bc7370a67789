// Files and folders that the Windows file seam sees as reparse points
// (symbolic links, junctions), for tests under Wine, which makes none: while
// a ReparsePoints lives, the seam's system-call table reports
// FILE_ATTRIBUTE_REPARSE_POINT for every path marked where it asks for
// attributes, lists a folder or looks at what its walk opened as itself; a
// marked path it follows leads to itself.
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

// A junction put in place of the folder `from` after the seam's walk looked
// at it, leading to the folder `to`: while a SwappedJunction lives, the
// seam's calls by path (opens, moves, lookups, listings) of anything below
// `from` reach the same names below `to`, while its walk, folder by folder,
// still finds `from` as it is. The table is put back when it goes.
class SwappedJunction {
public:
    SwappedJunction(const std::string &from, const std::string &to);
    ~SwappedJunction();
    SwappedJunction(const SwappedJunction &) = delete;
    SwappedJunction &operator=(const SwappedJunction &) = delete;
};

// A folder that the seam's walk may not open to look at (as when its
// parent's owner denies reading its attributes), for as long as it lives.
class UnreadableFolder {
public:
    explicit UnreadableFolder(const std::string &path);
    ~UnreadableFolder();
    UnreadableFolder(const UnreadableFolder &) = delete;
    UnreadableFolder &operator=(const UnreadableFolder &) = delete;
};

}  // namespace swsetting::test
