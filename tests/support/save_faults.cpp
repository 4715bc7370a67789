// The part of SaveFaults that is the same on both systems; the wrappers of
// the system calls are save_faults_posix.cpp's and save_faults_windows.cpp's.
#include "save_faults.h"

#include "save_fault_state.h"

namespace swsetting::test {

SaveFaultState saveFaults;

void SaveFaults::failAt(int n) {
    saveFaults.failAt = 0;
    saveFaults.operations = 0;
    saveFaults.placed = false;
    saveFaults.failedAfterPlacing = false;
    saveFaults.failAt = n;
}

void SaveFaults::diskFull(bool full) {
    saveFaults.diskFull = full;
}

void SaveFaults::refuseNewFiles(bool refuse) {
    saveFaults.refuseNewFiles = refuse;
}

int SaveFaults::operations() const {
    return saveFaults.operations;
}

bool SaveFaults::failedAfterPlacing() const {
    return saveFaults.failedAfterPlacing;
}

}  // namespace swsetting::test
