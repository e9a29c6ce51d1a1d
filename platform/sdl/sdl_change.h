// Wakes the show's thread when what its busy reads look at may have changed: a key or another
// input came (the window's thread), or sound was rendered (the audio output's thread: the
// music's status and its sync events change then, and at retrace edges). A busy read then sleeps
// to the next edge instead of looking every millisecond.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ChangeSignal {
public:
    void notify() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Sleeps until `deadline`, or until notify() is called (or was, since the last return).
    // True when woken by a change.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool changed =
            changed_.wait_until(lock, deadline, [this] { return count_ != seen_; });
        seen_ = count_;
        return changed;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    uint64_t seen_ = 0;
};
