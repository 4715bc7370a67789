// Heap use of a stretch of code: how many blocks it allocates and its peak
// of live heap bytes above where it started. Every benchmark program counts
// through its own malloc, free, calloc and realloc (heap_counter.cpp), which
// also see libxml2's allocations.
#pragma once

#include <cstddef>

namespace swsetting::bench {

struct HeapUse {
    long allocations = 0;
    long peakBytes = 0;
};

// Runs `body` once with the heap counted.
HeapUse measureHeap(void (*body)());

}  // namespace swsetting::bench
