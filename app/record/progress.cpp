// One line redrawn in place with a carriage return; the speed is the show time recorded over
// the real time taken.
#include "app/record/progress.h"

#include <cstdio>

std::string clock_text(double seconds) {
    // The fraction is dropped and minutes are not folded into hours: 125.9 gives 2:05 and 3700
    // gives 61:40.
    const int s = static_cast<int>(seconds < 0 ? 0 : seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

ProgressLine::ProgressLine(uint64_t expected_show_ms)
    : expected_show_ms_(expected_show_ms), started_(std::chrono::steady_clock::now()) {}

void ProgressLine::update(double show_s) {
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; later ones within 250 ms return early, so frequent calls cost
    // little.
    if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    drawn_ = true;
    const double real_s = std::chrono::duration<double>(now - started_).count();
    const double speed = real_s > 0 ? show_s / real_s : 0.0;
    std::string line = "\rrecording: " + clock_text(show_s);
    char rest[64];
    if (expected_show_ms_ != 0) {
        const double total_s = static_cast<double>(expected_show_ms_) / 1000.0;
        // Adding half a second makes the truncation in clock_text() round to the nearest second.
        line += " of about " + clock_text(total_s + 0.5);
        // With 90 s expected and 30 s recorded at 3.0x, (90 - 30) / 3 leaves 0:20. Running past
        // the estimate shows 0:00, and the trailing spaces cover the end of a longer earlier line.
        std::snprintf(rest, sizeof rest, ", %.1fx real time, %s left   ", speed,
                      clock_text(speed > 0 ? (total_s - show_s) / speed + 0.5 : 0).c_str());
    } else {
        std::snprintf(rest, sizeof rest, ", %.1fx real time   ", speed);
    }
    line += rest;
    std::fputs(line.c_str(), stderr);
}

void ProgressLine::end() {
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
}
