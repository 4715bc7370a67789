// Replays a recording's crash points: each image is rebuilt as the crash
// left it, mounted on a loop device of its own (the file system's recovery
// runs), the settings folder checked with the family's reader and its next
// save, and the file system's checker run read-only once it is unmounted.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "crash_points.h"
#include "save_recording.h"

namespace swsetting::reliability {

struct ReplaySummary {
    std::size_t points = 0;
    std::array<std::size_t, 4> byKind{};  // by CrashPoint::Kind
    std::size_t failed = 0;
    // In-place saves: points where the reader gave status 0 with a record
    // that is neither of the two.
    std::size_t partialRecords = 0;
    std::vector<std::string> failures;  // the first few, described
};

// Replays `points` in `workers` processes of their own.
ReplaySummary replay(const SaveRecording &recording, const std::vector<CrashPoint> &points,
                     int workers);

}  // namespace swsetting::reliability
