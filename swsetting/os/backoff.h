// Waiting for a file that another process holds for a moment, as SQLite's
// busy handler waits for a lock: short pauses that grow, each with a random
// part so that waiters do not keep meeting the holder in step, until a
// deadline.
#pragma once

#include <chrono>
#include <random>
#include <thread>

namespace swsetting::fs {

class Backoff {
public:
    explicit Backoff(std::chrono::milliseconds budget)
        : deadline_(std::chrono::steady_clock::now() + budget) {}

    // Pauses before the next try; false, without pausing, once the budget
    // is spent.
    bool pause() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) return false;
        std::uniform_int_distribution<long> jitter(pause_.count() / 2, pause_.count());
        const auto wait = std::min<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(jitter(random())), deadline_ - now);
        std::this_thread::sleep_for(wait);
        pause_ = std::min(pause_ * 2, kLongestPause);
        return true;
    }

private:
    static constexpr std::chrono::microseconds kFirstPause{100};
    static constexpr std::chrono::microseconds kLongestPause{4000};

    static std::minstd_rand &random() {
        thread_local std::minstd_rand generator(
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                  std::hash<std::thread::id>()(std::this_thread::get_id())));
        return generator;
    }

    std::chrono::steady_clock::time_point deadline_;
    std::chrono::microseconds pause_ = kFirstPause;
};

}  // namespace swsetting::fs
