// Which of the show's 70 Hz refreshes a display shows when it runs at its own rate. A display
// slower than 70 Hz must leave some refreshes out; the ones marked "must show" (a sync flash, the
// first picture of a scene) are never among them while a neighbour can go instead.
#pragma once

#include <cstdint>
#include <vector>

// The pictures handed to a presenter that it has not shown yet, in slots that the presenter
// owns (one picture buffer per slot). Not thread-safe: a presenter with two threads guards it.
class PresentPacing {
public:
    // slots: how many pictures may wait at once (at least 2).
    explicit PresentPacing(int slots);

    // Forgets every waiting picture (a new window, a new graphics mode).
    void reset();

    // A refresh taken from the show (refresh numbers rise). Returns the slot its picture goes
    // into. When every slot holds a waiting picture, one is left out to make room: the oldest
    // that need not be shown, else the oldest of all.
    int offer(uint64_t refresh, bool must_show);

    // A display frame: the slot of the picture to show now, or -1 when none came since the last
    // choice. Normally the newest waiting picture; but a must-show picture that the newest would
    // leave out is shown first (if it is at most kMostBehind refreshes older than the newest),
    // and a neighbour goes in its place. Pictures older than the one chosen are left out. The
    // chosen slot may be reused by the next offer: copy it before. Only pictures of refreshes up
    // to `latest` are looked at: one taken ahead of its picture start waits for it.
    int choose(uint64_t latest = UINT64_MAX);

    // The newest waiting picture, leaving out every other (a read-back that wants what the show
    // drew last). -1 when none waits.
    int take_newest();

    bool waiting() const { return !queue_.empty(); }
    // Refresh number of the picture chosen last.
    uint64_t last_chosen() const { return last_chosen_; }

    // A must-show picture is shown ahead of the newest only this many refreshes behind it: the
    // picture on the display never lags the show by more, however dense the marks are.
    static constexpr uint64_t kMostBehind = 2;

    struct Stats {
        uint64_t offered = 0;
        uint64_t shown = 0;
        uint64_t left_out = 0;
        uint64_t must_show_left_out = 0;
        uint64_t held_for_must_show = 0;  // display frames that showed a must-show picture
                                          // in place of the newest
    };
    const Stats& stats() const { return stats_; }

private:
    struct Waiting {
        uint64_t refresh;
        bool must_show;
        int slot;
    };
    void leave_out(const Waiting& w);

    std::vector<Waiting> queue_;  // oldest first
    std::vector<int> free_;
    uint64_t last_chosen_ = 0;
    Stats stats_;
};

// Called by a backend as it takes the picture of a refresh (Screen and Dac as it presents
// them): true when that picture must be shown. A mark (platform_mark_refresh_important) applies
// to the first picture taken after it that differs from Screen and the colour table as they
// stood when it was made.
bool take_refresh_mark();
// Forgets a pending mark (a new backend).
void reset_refresh_marks();

// The display model: show refreshes at picture_start_ns(n), each taken by the presenter
// take_delay_ns later, and a display that chooses a picture at each of its refreshes
// (display_phase_ns + m * period). Returns, per display frame from the first refresh's time to
// the last one's, the show refresh it shows (-1 before any came). It runs the same
// PresentPacing that the presenters use.
std::vector<int64_t> model_display(const std::vector<bool>& must_show, uint32_t display_rate_mhz,
                                   uint64_t display_phase_ns, uint64_t take_delay_ns = 0);
