// The benchmark programs' own malloc family, forwarding to the C library's
// and counting while a measurement runs.
#include "heap_counter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>

extern "C" {
// The C library's own entry points. The replacements below must call these, as calling malloc from
// malloc would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> liveBytes{0};
std::atomic<long> peakBytes{0};

// Counts the usable size, which can exceed the size asked for. A failed allocation is not counted.
void allocated(void *block) {
    if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
    allocations.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the value before the addition, so the size is added again.
    const long now = liveBytes.fetch_add(static_cast<long>(malloc_usable_size(block))) +
                     static_cast<long>(malloc_usable_size(block));
    long peak = peakBytes.load();
    // Only ever raises the peak: a failed exchange reloads `peak`, and the loop ends once another
    // thread has stored a higher one.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void released(void *block) {
    if (block != nullptr && counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(block)));
}

}  // namespace

extern "C" {

void *malloc(std::size_t size) {
    void *block = __libc_malloc(size);
    allocated(block);
    return block;
}

void *calloc(std::size_t count, std::size_t size) {
    void *block = __libc_calloc(count, size);
    allocated(block);
    return block;
}

void *realloc(void *block, std::size_t size) {
    // Must come first, as the old block's size can't be read after the move. A realloc counts as
    // one more allocation.
    released(block);
    void *moved = __libc_realloc(block, size);
    allocated(moved);
    return moved;
}

void free(void *block) {
    released(block);
    __libc_free(block);
}

}  // extern "C"

namespace swsetting::bench {

HeapUse measureHeap(void (*body)()) {
    // Counters are cleared before counting starts, so the figures cover this body alone;
    // measurements must not overlap.
    allocations = 0;
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
    body();
    counting = false;
    return {allocations.load(), peakBytes.load()};
}

}  // namespace swsetting::bench
