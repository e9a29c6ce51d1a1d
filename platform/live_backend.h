// What the backends on a real clock (the desktop window, the browser page) share: busy reads
// that sleep to the next retrace edge, waits from edge to edge, a frame taken from Screen as
// each picture starts, and time control (platform/time_control.h): pause, exact seeks and
// steps. A backend adds its clock, its sleep, its servicing, its display and its sound output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/time_control.h"

// Refreshes since frames began to be taken (graphics mode), and what became of them.
struct LiveFrameStats {
    uint64_t refreshes = 0;  // picture starts passed
    uint64_t taken = 0;      // frames taken from Screen
    uint64_t missed = 0;     // picture starts that passed while the show was busy
    // Late is after the picture is due on screen: its picture start, plus the present delay.
    uint64_t max_late_ns = 0;   // latest take after it was due
    uint64_t late = 0;          // frames taken more than kLateTakeNs after they were due
    uint64_t ahead = 0;         // frames taken as the sleep to their picture start began
    uint64_t woke_late = 0;     // of those, sleeps that ended more than kLateTakeNs after due
    uint64_t paused_waits = 0;  // waits for input while paused
};

// A frame taken this long after its picture start counts as late (a wake-up a millisecond or so
// late is the rule on a desktop and in a browser).
inline constexpr uint64_t kLateTakeNs = 2000000;

// Next start or end of a retrace after t.
constexpr uint64_t next_retrace_edge(uint64_t t_ns) {
    if (in_retrace_at(t_ns)) return (refresh_index(t_ns) + 1) * kRefreshPeriodNs;
    return next_retrace_start_after(t_ns);
}

// A wait for input with no time at which it must end.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;
// A backend that cannot be woken by input looks for it this often while paused.
inline constexpr uint64_t kPausedLookNs = 100000000;

// Where a sound output stands when it is held: the sample frame heard now, and the samples it
// was handed but has not played yet (interleaved), which it plays first when it resumes.
struct OutputPosition {
    uint64_t heard = 0;
    uint64_t rendered = 0;  // frames asked of the renderer so far (heard + what is pending)
    std::vector<int16_t> pending;
};

class LiveBackend : public Backend {
public:
    // The clock as the show sees it: never going back, and a retrace edge that a busy read slept
    // past given once, so that a late wake-up does not lose a retrace (shorter than it may be).
    // It stands while paused; while a seek runs it is the virtual clock of the seek.
    uint64_t now_ns() final;
    // Sleeps to the next retrace edge, at most a millisecond, so that a polling loop sees every
    // edge without spinning a core.
    void tick() final;
    // Sleeps from retrace edge to retrace edge, so that frames are taken and interrupt work is
    // delivered on time during long waits.
    void wait_until(uint64_t deadline_ns) final;
    uint64_t present_lead_ns() override;
    void restart() override;
    // Checkpoints of the show are taken and given back while a seek runs (live_checkpoint.cpp).
    bool save_run(BackendRunState& run) override;
    void restore_run(const BackendRunState& run) override;
    bool seek_target(uint64_t& refresh) override;

    // A backend that implements the output_* hooks below gets these as they stand; one that
    // overrides them itself has no seeks or pause of its sound.
    void video_mode_changed(int mode) override;
    void console_write(const char* text) override;
    void console_clear() override;
    bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                    std::string& error) override;
    uint64_t audio_heard_frames() override;
    void audio_close() override;

    const LiveFrameStats& frame_stats() const { return stats_; }

    // Time control (see platform/time_control.h).
    void seek(uint64_t refresh, bool paused);
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    bool seeking() const { return seeking_; }
    uint64_t refresh_on_screen() const { return last_taken_ < 0 ? 0 : uint64_t(last_taken_); }
    void act(TimeAction action);
    // The show played through from its start on the seek's virtual clock, with no output and no
    // refresh to land on, so that its checkpoints are taken before the viewer starts it. Time
    // control and keys are ignored meanwhile; the console is not written. end_ahead gives the
    // backend back as installed, its clock starting the show from now.
    void begin_ahead();
    void end_ahead();
    bool ahead() const { return ahead_; }
    // For tests: called as each frame is taken (Screen and Dac as presented), with its refresh.
    using TakeHook = void (*)(uint64_t refresh);
    void set_take_hook(TakeHook hook) { take_hook_ = hook; }

protected:
    // The system's clock in nanoseconds since the backend started; it never goes back.
    virtual uint64_t clock_ns() = 0;
    // Sleeps or yields until clock_ns() reaches t_ns; it may wake late.
    virtual void sleep_until(uint64_t t_ns) = 0;
    // Sleeps until clock_ns() reaches t_ns, or less once something that the show's busy reads
    // look at may have changed since the last call returned: input came, or sound was rendered
    // (the music's status and its sync events change then, and at retrace edges). True when it
    // slept; false, at once, where the backend cannot tell: busy reads then look every
    // millisecond.
    virtual bool sleep_until_change(uint64_t) { return false; }
    // Takes in what the system has for the show (events, keys, sound that is due). Keys go
    // through key_pressed().
    virtual void service() = 0;
    // Hands the display the picture of this refresh as it stands: Screen through the colour
    // table (last_frame() holds it), with what is drawn over it for the viewer.
    virtual void present_frame(uint64_t refresh) = 0;
    // Sleeps until input may have come, at most max_ns of the system's clock (while paused;
    // kNoDeadline when nothing else is due). This one cannot be woken by input: it sleeps at
    // most kPausedLookNs.
    virtual void wait_for_input(uint64_t max_ns) {
        sleep_until(clock_ns() + std::min(max_ns, kPausedLookNs));
    }

    // True for a display that shows each picture only once its start has come
    // (showable_refresh()): the picture of a sleep to a picture start is then taken as the sleep
    // begins, since the show does not run until it ends, and a wake-up that comes late does not
    // make it late.
    virtual bool takes_pictures_ahead() const { return false; }
    // How far the show's clock runs ahead of what is seen and heard: a display that keeps the
    // show ahead (so that a stall of its thread finds the next pictures already taken) shows
    // each picture this long after its picture start on the show's clock.
    virtual uint64_t present_delay_ns() const { return 0; }
    // The latest refresh whose picture may be shown now: the show's clock less the present
    // delay, or any while paused.
    uint64_t showable_refresh();

    // The display's side of a mode switch (not called while a seek runs: the window stays).
    virtual void mode_switched(int) {}
    virtual void write_console(const char*) {}
    virtual void clear_console() {}
    // The sound output: opened held (asking the renderer for nothing) when `held`.
    virtual bool output_open(const char*, AudioFormat&, AudioRenderFn, void*, std::string& error,
                             bool) {
        error = "no sound output";
        return false;
    }
    virtual uint64_t output_heard_frames() { return 0; }
    virtual void output_close() {}
    // Stops asking the renderer and stops counting what is heard; fills where it stood.
    virtual void output_hold(OutputPosition& at) { at = OutputPosition{}; }
    // Plays `from.pending` first, then asks the renderer again; heard counts on from from.heard.
    virtual void output_resume(const OutputPosition&) {}

    // A key read from the system: taken by time control, or put into the key buffer (kept
    // until the landing while a seek runs).
    void key_pressed(uint16_t code);
    // The RGB of the picture last taken (320x200, 3 bytes a pixel), as the show drew it.
    const uint8_t* last_frame() const { return last_rgb_.data(); }

    // Frames are taken from the picture start after now on (graphics mode began), or not at all.
    void start_frames();
    void stop_frames();

private:
    uint64_t show_clock_ns();
    // The system's clock at a time of the show's clock.
    uint64_t system_ns(uint64_t show_ns) const;
    void service_and_take();
    // Takes the picture of the latest picture start up to the time the show is given, if it
    // was not taken yet.
    void take_due();
    // Counts the refreshes passed up to `refresh` and takes its picture.
    void take_counted(int64_t refresh, uint64_t late_ns);
    // Sleeps to t_ns; to a picture start, with the picture taken ahead where the display allows
    // it, and then never back to the show before it.
    void sleep_to(uint64_t t_ns);
    void take(uint64_t refresh);
    void hold(uint64_t t_ns);
    void hold_while_paused();
    void pause_now();
    void resume_now();
    // The seek's virtual clock: as the virtual backend's, so that the frames are the same.
    void seek_advance(uint64_t to_ns);
    void seek_render_audio();
    void seek_service();
    void finish_seek();
    uint64_t seek_frames_at(uint64_t t_ns) const;

    uint64_t held_ns_ = 0;
    bool holding_ = false;
    // The last busy read, and when it returned (the system's clock): see tick().
    bool looping_ = false;
    BusyRead last_read_ = BusyRead::Poll;
    uint64_t last_read_end_ns_ = 0;
    // The last busy read was held at this retrace edge, which it slept through.
    bool last_read_held_ = false;
    uint64_t last_held_edge_ = 0;
    uint64_t last_given_ = 0;
    bool taking_ = false;
    int64_t last_taken_ = -1;
    LiveFrameStats stats_;
    std::vector<uint8_t> last_rgb_ = std::vector<uint8_t>(kScreenBytes * 3);
    // Screen and the colour table that last_rgb_ was made from.
    struct {
        bool valid = false;
        std::vector<uint8_t> screen = std::vector<uint8_t>(kScreenBytes);
        std::vector<uint8_t> dac = std::vector<uint8_t>(sizeof(ColourTable::rgb));
    } rgb_from_;
    TakeHook take_hook_ = nullptr;

    // Show time = system clock - offset; the offset moves on by each pause and at each seek's
    // hand-over.
    int64_t offset_ns_ = 0;
    bool paused_ = false;
    uint64_t paused_at_ns_ = 0;  // show time at which the clock stands
    OutputPosition paused_output_;
    bool output_held_ = false;

    // Seeks.
    bool ahead_ = false;
    bool seeking_ = false;
    bool pause_on_arrival_ = false;
    uint64_t seek_target_ = 0;
    uint64_t seek_now_ = 0;
    // The show's keys typed while a seek runs, oldest first: the replay takes none, and they
    // reach the key buffer when the seek (or the one that replaced it) lands.
    std::vector<uint16_t> kept_keys_;
    // True while the show's state is the uninterrupted show's: since its start only the seek's
    // virtual clock has run and no key has reached it. A seek forward goes on from here.
    bool exact_ = true;
    uint64_t seek_services_ = 0;
    int mode_ = 0;
    int shown_mode_ = 0;
    uint64_t console_written_ = 0;
    uint64_t console_shown_ = 0;

    // The sound while a seek runs: rendered on this thread in blocks as the virtual clock
    // passes them, the last of them kept for the hand-over.
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* render_user_ = nullptr;
    bool output_open_ = false;
    uint64_t audio_start_ns_ = 0;
    uint64_t rendered_frames_ = 0;
    std::deque<int16_t> recent_;
    uint64_t recent_first_frame_ = 0;
};

// The installed backend when it is a live one, else nullptr.
LiveBackend* live_backend_or_null();
