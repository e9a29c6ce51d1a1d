// What the backends on a real clock (the desktop window, the browser page) share: busy reads
// that sleep to the next retrace edge, waits from edge to edge, and a frame taken from Screen
// as each picture starts. A backend adds its clock, its sleep, its servicing and its display.
#pragma once

#include <cstdint>

#include "platform/backend.h"

// Refreshes since frames began to be taken (graphics mode), and what became of them.
struct LiveFrameStats {
    uint64_t refreshes = 0;    // picture starts passed
    uint64_t taken = 0;        // frames taken from Screen
    uint64_t missed = 0;       // picture starts that passed while the show was busy
    uint64_t max_late_ns = 0;  // latest take after its picture start
    uint64_t late = 0;         // frames taken more than kLateTakeNs after their picture start
};

// A frame taken this long after its picture start counts as late (a wake-up a millisecond or so
// late is the rule on a desktop and in a browser).
inline constexpr uint64_t kLateTakeNs = 2000000;

// Next start or end of a retrace after t.
constexpr uint64_t next_retrace_edge(uint64_t t_ns) {
    if (in_retrace_at(t_ns)) return (refresh_index(t_ns) + 1) * kRefreshPeriodNs;
    return next_retrace_start_after(t_ns);
}

class LiveBackend : public Backend {
public:
    // The clock as the show sees it: never going back, and a retrace edge that a busy read slept
    // past given once, so that a late wake-up does not lose a retrace (shorter than it may be).
    uint64_t now_ns() final;
    // Sleeps to the next retrace edge, at most a millisecond, so that a polling loop sees every
    // edge without spinning a core.
    void tick() final;
    // Sleeps from retrace edge to retrace edge, so that frames are taken and interrupt work is
    // delivered on time during long waits.
    void wait_until(uint64_t deadline_ns) final;
    uint64_t present_lead_ns() override;

    const LiveFrameStats& frame_stats() const { return stats_; }

protected:
    // The system's clock in nanoseconds since the backend started; it never goes back.
    virtual uint64_t clock_ns() = 0;
    // Sleeps or yields until clock_ns() reaches t_ns; it may wake late.
    virtual void sleep_until(uint64_t t_ns) = 0;
    // Takes in what the system has for the show (events, keys, sound that is due).
    virtual void service() = 0;
    // Hands the display the picture of this refresh as it stands: Screen through the colour
    // table.
    virtual void present_frame(uint64_t refresh) = 0;

    // Frames are taken from the picture start after now on (graphics mode began), or not at all.
    void start_frames();
    void stop_frames();

private:
    void service_and_take();
    void hold(uint64_t t_ns);

    uint64_t held_ns_ = 0;
    bool holding_ = false;
    uint64_t last_given_ = 0;
    bool taking_ = false;
    int64_t last_taken_ = -1;
    LiveFrameStats stats_;
};
