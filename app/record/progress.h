// The recording's progress line on standard error: the show time recorded, of how much, the
// speed against real time and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Minutes and seconds, "5:46".
std::string clock_text(double seconds);

class ProgressLine {
public:
    // expected_show_ms: how long the show runs (0: unknown, no time left is shown).
    explicit ProgressLine(uint64_t expected_show_ms);
    // Redraws the line for this much show time recorded, at most four times a second.
    void update(double show_s);
    // Ends the line so that what follows starts on a line of its own.
    void end();

private:
    uint64_t expected_show_ms_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};
