// What the save-fault wrappers of both systems share: which operation is to
// fail, how many were made, and the two switches. Atomic: tests save from
// several threads through the same wrappers.
#pragma once

#include <atomic>

namespace swsetting::test {

struct SaveFaultState {
    std::atomic<int> failAt{0};
    std::atomic<int> operations{0};
    std::atomic<bool> placed{false};
    std::atomic<bool> failedAfterPlacing{false};
    std::atomic<bool> diskFull{false};
    std::atomic<bool> refuseNewFiles{false};

    // Counts an operation; true when this one is to fail (the caller then
    // sets the system's error).
    bool failThis() {
        if (failAt == 0) return false;
        if (++operations != failAt) return false;
        failedAfterPlacing = placed.load();
        return true;
    }
    void reset() {
        failAt = 0;
        diskFull = false;
        refuseNewFiles = false;
    }
};

extern SaveFaultState saveFaults;

}  // namespace swsetting::test
