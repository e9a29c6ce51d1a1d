// Retrace edges, waits and frame taking of the backends on a real clock.
#include "platform/live_backend.h"

#include <algorithm>

namespace {

constexpr uint64_t kMillisecondNs = 1000000;

}  // namespace

uint64_t LiveBackend::now_ns() {
    uint64_t t = holding_ ? held_ns_ : clock_ns();
    holding_ = false;
    t = std::max(t, last_given_);
    last_given_ = t;
    return t;
}

void LiveBackend::tick() {
    // Deviation: Retrace in the browser
    // A held edge is for the read that slept to it; a later one sees the clock.
    holding_ = false;
    const uint64_t now = clock_ns();
    const uint64_t edge = next_retrace_edge(now);
    sleep_until(std::min(edge, now + kMillisecondNs));
    if (clock_ns() >= edge) hold(edge);
    service_and_take();
}

void LiveBackend::wait_until(uint64_t deadline_ns) {
    holding_ = false;
    for (;;) {
        service_and_take();
        platform_safe_point();
        const uint64_t now = clock_ns();
        if (now >= deadline_ns) return;
        sleep_until(std::min(deadline_ns, next_retrace_edge(now)));
    }
}

uint64_t LiveBackend::present_lead_ns() {
    const uint64_t now = std::max(clock_ns(), last_given_);
    const uint64_t shown = picture_start_ns(refresh_index(next_retrace_start_after(now)) + 1);
    return shown - now;
}

void LiveBackend::start_frames() {
    taking_ = true;
    last_taken_ = static_cast<int64_t>(refresh_index(clock_ns()));
    stats_ = LiveFrameStats{};
}

void LiveBackend::stop_frames() { taking_ = false; }

void LiveBackend::hold(uint64_t t_ns) {
    if (t_ns < last_given_) return;
    held_ns_ = t_ns;
    holding_ = true;
}

// Deviation: Presenting
// As each picture starts (at the end of a retrace) the display is handed the picture as it
// stands, taken here on the main thread so that it is never read while the show draws.
void LiveBackend::service_and_take() {
    service();
    if (!taking_) return;
    // Pictures are taken up to the time the show is given, never past it: after a late wake-up
    // the show is held at the retrace start it slept through, and what it draws there (a flash)
    // belongs to the picture start after it, which is taken at the next call. Lateness is the
    // real clock's.
    const uint64_t given = std::max(holding_ ? held_ns_ : clock_ns(), last_given_);
    const auto latest = static_cast<int64_t>(refresh_index(given));
    if (latest <= last_taken_) return;
    const uint64_t late_ns = clock_ns() - picture_start_ns(static_cast<uint64_t>(latest));
    stats_.refreshes += static_cast<uint64_t>(latest - last_taken_);
    stats_.missed += static_cast<uint64_t>(latest - last_taken_ - 1);
    ++stats_.taken;
    stats_.max_late_ns = std::max(stats_.max_late_ns, late_ns);
    if (late_ns > kLateTakeNs) ++stats_.late;
    last_taken_ = latest;
    present_frame(static_cast<uint64_t>(latest));
}
