// Saves whose operations fail one after another: while a SaveFaults lives,
// the file seam's system-call table is wrapped so that the Nth operation a
// save can fail at (creating its temporary file, writing, flushing,
// setting permissions or attributes, putting the file in place) fails with
// the system's I/O error. The table is put back when it goes.
#pragma once

namespace swsetting::test {

class SaveFaults {
public:
    SaveFaults();
    ~SaveFaults();
    SaveFaults(const SaveFaults &) = delete;
    SaveFaults &operator=(const SaveFaults &) = delete;

    // Makes operation `n` (counting from 1 from now on) fail; 0 fails none.
    void failAt(int n);
    // Makes every write fail as on a full disk, or none again.
    void diskFull(bool full);
    // Makes every creation of a new file fail as in a folder this process
    // may not write (EACCES, ERROR_ACCESS_DENIED), or none again.
    void refuseNewFiles(bool refuse);
    // How many operations were made since the last failAt.
    int operations() const;
    // Whether the failure came after a file had been put in place.
    bool failedAfterPlacing() const;
};

}  // namespace swsetting::test
