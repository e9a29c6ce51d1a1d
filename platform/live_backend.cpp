// Retrace edges, waits and frame taking of the backends on a real clock; their pause, and their
// seeks on a virtual clock that hands over to the real one at the refresh sought.
#include "platform/live_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/time_control.h"

namespace {

constexpr uint64_t kMillisecondNs = 1000000;
// A busy read that follows the same read within this time is taken for its loop's next look
// (a loop's turn takes microseconds; drawing between two reads takes longer).
constexpr uint64_t kLoopGapNs = 100000;
// While a seek runs, the system's input is taken in at every this many busy reads or waits.
constexpr uint64_t kSeekServiceEvery = 512;

}  // namespace

uint64_t LiveBackend::show_clock_ns() {
    if (paused_) return paused_at_ns_;
    const int64_t t = static_cast<int64_t>(clock_ns()) - offset_ns_;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

uint64_t LiveBackend::now_ns() {
    if (seeking_) return seek_now_;
    uint64_t t = holding_ ? held_ns_ : show_clock_ns();
    holding_ = false;
    t = std::max(t, last_given_);
    last_given_ = t;
    return t;
}

void LiveBackend::tick() {
    // Deviation: Retrace in the browser
    if (seeking_) {
        seek_advance(seek_now_ + kVirtualTickNs);
        seek_service();
        return;
    }
    hold_while_paused();
    if (seeking_) return;
    exact_ = false;
    // A held edge is for the read that slept to it; a later one sees the clock.
    holding_ = false;
    // A picture start that passed while the show ran since its last read is taken before this
    // read sleeps: the show does not run again until it wakes, so the picture is the same, and
    // it is on its way to the display now rather than after the sleep. The clock is read first:
    // a start it has passed must not be left behind the sleep planned from it.
    const uint64_t now = show_clock_ns();
    take_due();
    const uint64_t edge = next_retrace_edge(now);
    const uint64_t step = std::min(edge, now + kMillisecondNs);
    // A read that comes right after the same read returned is a loop's next look, and the loop
    // goes on until what it reads changes: at a retrace edge, or with a change the backend is
    // told of. Such a read sleeps to the edge, or to where the steps of a millisecond would
    // have seen the change, so that the loop ends when it did. Any other read keeps its
    // millisecond: the show goes on from where it returns.
    const BusyRead read = platform_busy_read();
    // A read held at an edge that the clock has since passed the next edge after (a wake-up
    // later than the retrace is long) returned a state that no longer stands: the next look
    // keeps its millisecond and sees the clock, or a retrace wait held at each retrace start
    // would never see the retrace end.
    const bool stale = last_read_held_ && next_retrace_edge(last_held_edge_) <= now;
    const bool loop =
        looping_ && read == last_read_ && !stale && clock_ns() - last_read_end_ns_ < kLoopGapNs;
    // In a retrace the steps stay: a sync event heard there, a millisecond before the picture
    // starts, is still drawn in that picture, as the millisecond steps would have drawn it.
    if (loop && step < edge && !in_retrace_at(now) && sleep_until_change(system_ns(edge))) {
        const uint64_t woke = show_clock_ns();
        if (woke < edge) {
            const uint64_t steps =
                std::max<uint64_t>(1, (woke - now + kMillisecondNs - 1) / kMillisecondNs);
            sleep_until(system_ns(std::min(edge, now + steps * kMillisecondNs)));
        }
    } else {
        sleep_to(step);
    }
    last_read_held_ = !seeking_ && !paused_ && show_clock_ns() >= edge;
    if (last_read_held_) {
        hold(edge);
        last_held_edge_ = edge;
    }
    service_and_take();
    looping_ = true;
    last_read_ = read;
    last_read_end_ns_ = clock_ns();
}

uint64_t LiveBackend::system_ns(uint64_t show_ns) const {
    return static_cast<uint64_t>(static_cast<int64_t>(show_ns) + offset_ns_);
}

void LiveBackend::wait_until(uint64_t deadline_ns) {
    holding_ = false;
    looping_ = false;
    for (;;) {
        if (seeking_) {
            if (seek_now_ >= deadline_ns) return;
            // Retrace edge to retrace edge, as the virtual backend steps.
            const uint64_t start = next_retrace_start_after(seek_now_);
            const uint64_t end = picture_start_ns(refresh_index(seek_now_) + 1);
            seek_advance(std::min({start, end, deadline_ns}));
            seek_service();
            platform_safe_point();
            continue;
        }
        hold_while_paused();
        if (seeking_) continue;
        exact_ = false;
        service_and_take();
        platform_safe_point();
        if (seeking_ || paused_) continue;
        const uint64_t now = show_clock_ns();
        // A picture start that passed during the safe point (or between the clock's reads) is
        // taken before the show runs on or sleeps past it; the safe point draws nothing but
        // through the platform, which takes it first.
        take_due();
        if (now >= deadline_ns) return;
        sleep_to(std::min(deadline_ns, next_retrace_edge(now)));
    }
}

void LiveBackend::sleep_to(uint64_t t_ns) {
    const auto refresh = static_cast<int64_t>(refresh_index(t_ns));
    const bool ahead = takes_pictures_ahead() && t_ns == picture_start_ns(refresh) && taking_ &&
                       !seeking_ && !paused_ && refresh > last_taken_;
    if (!ahead) {
        sleep_until(system_ns(t_ns));
        return;
    }
    // Nothing runs between here and the picture start (the show is held until it), so the
    // picture is the one it will have then.
    take_counted(refresh, 0);
    ++stats_.ahead;
    sleep_until(system_ns(t_ns));
    // A wait that input ended early, or a pause, does not give the show back before the picture
    // start: what it drew there would not be in the picture already taken. A seek drops it.
    while (!seeking_ && show_clock_ns() < t_ns) {
        hold_while_paused();
        if (!seeking_ && show_clock_ns() < t_ns) sleep_until(system_ns(t_ns));
    }
    if (!seeking_ && show_clock_ns() > t_ns + present_delay_ns() + kLateTakeNs) ++stats_.woke_late;
}

uint64_t LiveBackend::showable_refresh() {
    if (paused_ || seeking_) return UINT64_MAX;
    const uint64_t now = show_clock_ns();
    const uint64_t delay = present_delay_ns();
    return refresh_index(now > delay ? now - delay : 0);
}

uint64_t LiveBackend::present_lead_ns() {
    if (seeking_) return Backend::present_lead_ns();
    const uint64_t now = std::max(show_clock_ns(), last_given_);
    const uint64_t shown = picture_start_ns(refresh_index(next_retrace_start_after(now)) + 1);
    return shown - now + present_delay_ns();
}

void LiveBackend::start_frames() {
    taking_ = true;
    last_taken_ = static_cast<int64_t>(refresh_index(show_clock_ns()));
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
    take_due();
}

void LiveBackend::take_due() {
    if (!taking_ || seeking_ || paused_) return;
    // Pictures are taken up to the time the show is given, never past it: after a late wake-up
    // the show is held at the retrace start it slept through, and what it draws there (a flash)
    // belongs to the picture start after it, which is taken at the next call. Lateness is the
    // clock's.
    const uint64_t given = std::max(holding_ ? held_ns_ : show_clock_ns(), last_given_);
    const auto latest = static_cast<int64_t>(refresh_index(given));
    if (latest <= last_taken_) return;
    const uint64_t now = show_clock_ns();
    // Late is after the picture is due on screen.
    const uint64_t start = picture_start_ns(static_cast<uint64_t>(latest)) + present_delay_ns();
    take_counted(latest, now > start ? now - start : 0);
}

void LiveBackend::take_counted(int64_t refresh, uint64_t late_ns) {
    stats_.refreshes += static_cast<uint64_t>(refresh - last_taken_);
    stats_.missed += static_cast<uint64_t>(refresh - last_taken_ - 1);
    stats_.max_late_ns = std::max(stats_.max_late_ns, late_ns);
    if (late_ns > kLateTakeNs) ++stats_.late;
    take(static_cast<uint64_t>(refresh));
}

void LiveBackend::take(uint64_t refresh) {
    ++stats_.taken;
    last_taken_ = static_cast<int64_t>(refresh);
    // The picture is Screen through the colour table: when neither changed since the last take,
    // neither did the picture (most refreshes of a still scene).
    if (!rgb_from_.valid || std::memcmp(rgb_from_.screen.data(), Screen, kScreenBytes) != 0 ||
        std::memcmp(rgb_from_.dac.data(), Dac.rgb, sizeof Dac.rgb) != 0) {
        std::memcpy(rgb_from_.screen.data(), Screen, kScreenBytes);
        std::memcpy(rgb_from_.dac.data(), Dac.rgb, sizeof Dac.rgb);
        rgb_from_.valid = true;
        render_rgb_frame(last_rgb_.data());
    }
    if (take_hook_ != nullptr) take_hook_(refresh);
    present_frame(refresh);
}

void LiveBackend::restart() {
    // The show runs again from its start on the seek's virtual clock.
    seek_now_ = 0;
    last_given_ = 0;
    holding_ = false;
    looping_ = false;
    mode_ = 0;
    console_written_ = 0;
    render_ = nullptr;
    render_user_ = nullptr;
    output_open_ = false;
    output_held_ = false;
    audio_start_ns_ = 0;
    rendered_frames_ = 0;
    recent_.clear();
    recent_first_frame_ = 0;
    exact_ = true;
}

// ---- the show's calls that a seek keeps from the system ----

void LiveBackend::video_mode_changed(int mode) {
    mode_ = mode;
    if (seeking_) return;
    shown_mode_ = mode;
    mode_switched(mode);
}

void LiveBackend::console_write(const char* text) {
    // A run from the start writes again what the run before it wrote: that is not repeated.
    if (ahead_) {
        ++console_written_;
        return;
    }
    const bool shown_before = console_written_ < console_shown_;
    if (++console_written_ > console_shown_) console_shown_ = console_written_;
    if (!shown_before) write_console(text);
}

void LiveBackend::console_clear() {
    if (!seeking_) clear_console();
}

bool LiveBackend::audio_open(const char* device, AudioFormat& format, AudioRenderFn render,
                             void* user, std::string& error) {
    if (!output_open(device, format, render, user, error, seeking_)) return false;
    format_ = format;
    render_ = render;
    render_user_ = user;
    output_open_ = true;
    output_held_ = seeking_;
    audio_start_ns_ = seeking_ ? seek_now_ : show_clock_ns();
    rendered_frames_ = 0;
    recent_.clear();
    recent_first_frame_ = 0;
    return true;
}

uint64_t LiveBackend::audio_heard_frames() {
    if (seeking_) return std::min(seek_frames_at(seek_now_), rendered_frames_);
    if (paused_ && output_held_) return paused_output_.heard;
    return output_heard_frames();
}

void LiveBackend::audio_close() {
    output_close();
    output_open_ = false;
    output_held_ = false;
    render_ = nullptr;
}

// ---- keys, pause ----

void LiveBackend::key_pressed(uint16_t code) {
    if (ahead_) return;
    const TimeAction action = time_action_for_key(code);
    if (action != TimeAction::None) {
        act(action);
        return;
    }
    // Deviation: Time control
    // The run that a seek replays had no keys: the show's keys typed meanwhile wait for the
    // landing, as many as the key buffer holds.
    if (seeking_) {
        if (kept_keys_.size() < static_cast<std::size_t>(kKeyBufferKeys)) {
            kept_keys_.push_back(code);
        }
        return;
    }
    key_buffer_push(code);
    exact_ = false;
}

// Nothing runs while paused: the thread sleeps until input comes, or until a notice drawn over
// the picture is to go, and then shows the picture without it.
void LiveBackend::hold_while_paused() {
    while (paused_ && !seeking_) {
        looping_ = false;
        if (platform_quit_requested() || platform_restart_pending()) {
            // The show ends (or runs again): it must reach its next safe point.
            resume_now();
            return;
        }
        const uint64_t notice_ns = time_notice_remaining_ns();
        ++stats_.paused_waits;
        wait_for_input(notice_ns == 0 ? kNoDeadline : notice_ns);
        service();
        if (notice_ns != 0 && time_notice_remaining_ns() == 0 && paused_ && !seeking_ && taking_ &&
            last_taken_ >= 0) {
            present_frame(static_cast<uint64_t>(last_taken_));
        }
    }
}

void LiveBackend::pause_now() {
    paused_at_ns_ = show_clock_ns();
    paused_ = true;
    if (output_open_ && !output_held_) {
        output_hold(paused_output_);
        output_held_ = true;
    }
}

void LiveBackend::resume_now() {
    offset_ns_ = static_cast<int64_t>(clock_ns()) - static_cast<int64_t>(paused_at_ns_);
    paused_ = false;
    // From here the show runs on the system's clock: no longer the virtual run's state.
    exact_ = false;
    if (output_open_ && output_held_) {
        output_resume(paused_output_);
        output_held_ = false;
    }
}

void LiveBackend::set_paused(bool paused) {
    if (ahead_) return;
    if (seeking_) {
        pause_on_arrival_ = paused;
        return;
    }
    if (paused == paused_) return;
    if (paused) {
        pause_now();
    } else {
        resume_now();
    }
    // The picture on screen again, with the overlay's word for the state.
    if (taking_ && last_taken_ >= 0) present_frame(static_cast<uint64_t>(last_taken_));
}

void LiveBackend::act(TimeAction action) {
    if (ahead_) return;
    const bool paused_now = seeking_ ? pause_on_arrival_ : paused_;
    const uint64_t on_screen = seeking_ ? seek_target_ : refresh_on_screen();
    switch (action) {
        case TimeAction::None:
            return;
        case TimeAction::Pause:
            set_paused(!paused_now);
            return;
        case TimeAction::StepForward:
            if (paused_now) seek(on_screen + 1, true);
            return;
        case TimeAction::StepBack:
            if (paused_now && on_screen > 1) seek(on_screen - 1, true);
            return;
        case TimeAction::Overlay:
        case TimeAction::Screenshot:
            if (action == TimeAction::Screenshot) {
                const ShowTimeline& timeline = time_control_timeline();
                if (timeline.save_screenshot == nullptr || last_taken_ < 0) return;
                std::string message;
                const bool saved =
                    timeline.save_screenshot(last_rgb_.data(), refresh_on_screen(), message);
                if (!saved) std::fprintf(stderr, "sarvel: %s\n", message.c_str());
                time_notice_show(message);
            } else {
                time_control_toggle_overlay();
            }
            if (paused_ && taking_ && last_taken_ >= 0) {
                present_frame(static_cast<uint64_t>(last_taken_));
            }
            return;
        default:
            seek(time_action_target(action, on_screen), paused_now);
            return;
    }
}

// ---- seeks ----

void LiveBackend::seek(uint64_t refresh, bool paused) {
    if (ahead_) return;
    const ShowTimeline& timeline = time_control_timeline();
    if (timeline.last_refresh != 0) refresh = std::min(refresh, timeline.last_refresh);
    pause_on_arrival_ = paused;
    // While the state is the virtual run's (nothing run yet, or held where a seek landed) its
    // time is the seek's clock.
    const uint64_t now = seeking_ || exact_ ? seek_now_ : show_clock_ns();
    if (!seeking_) {
        // The output asks the renderer for nothing more of this run.
        if (output_open_ && !output_held_) {
            OutputPosition dropped;
            output_hold(dropped);
            output_held_ = true;
        }
        paused_ = false;
        seek_now_ = now;
        seeking_ = true;
    }
    seek_target_ = refresh;
    // Ahead of a state that is still the uninterrupted run's: run on. Otherwise from the start.
    const bool ahead = refresh > refresh_index(now) || (now == 0 && refresh == 0);
    if (!(exact_ && ahead)) platform_request_restart();
}

void LiveBackend::begin_ahead() {
    ahead_ = true;
    kept_keys_.clear();
    seeking_ = true;
    pause_on_arrival_ = false;
    seek_now_ = 0;
    // No refresh is ever reached: the run goes on to the show's end.
    seek_target_ = UINT64_MAX;
    exact_ = true;
}

void LiveBackend::end_ahead() {
    ahead_ = false;
    seeking_ = false;
    kept_keys_.clear();
    seek_target_ = 0;
    seek_services_ = 0;
    paused_ = false;
    taking_ = false;
    last_taken_ = -1;
    rgb_from_.valid = false;
    stats_ = LiveFrameStats{};
    restart();
    // The show's clock starts now, as it does for a backend installed now.
    offset_ns_ = static_cast<int64_t>(clock_ns());
}

uint64_t LiveBackend::seek_frames_at(uint64_t t_ns) const {
    if (t_ns < audio_start_ns_) return 0;
    return (t_ns - audio_start_ns_) * static_cast<uint64_t>(format_.rate_hz) / 1000000000ull;
}

void LiveBackend::seek_advance(uint64_t to_ns) {
    if (to_ns < seek_now_) return;
    const uint64_t from = seek_now_;
    seek_now_ = to_ns;
    seek_render_audio();
    // A restart pending: the old run's refreshes are not the new run's.
    if (platform_restart_pending()) return;
    for (uint64_t n = refresh_index(from) + 1; picture_start_ns(n) <= seek_now_; ++n) {
        if (n >= seek_target_) {
            finish_seek();
            return;
        }
    }
}

void LiveBackend::seek_render_audio() {
    if (render_ == nullptr || !output_open_) return;
    const uint64_t due = seek_frames_at(seek_now_ + kVirtualAudioLeadNs);
    const auto channels = static_cast<std::size_t>(format_.channels);
    const uint64_t keep_frames =
        kVirtualAudioLeadNs * static_cast<uint64_t>(format_.rate_hz) / 1000000000ull +
        4 * kVirtualAudioBlockFrames;
    while (rendered_frames_ + kVirtualAudioBlockFrames <= due) {
        int16_t block[kVirtualAudioBlockFrames * 2];
        render_(render_user_, block, kVirtualAudioBlockFrames);
        if (recent_.empty()) recent_first_frame_ = rendered_frames_;
        recent_.insert(recent_.end(), block, block + kVirtualAudioBlockFrames * channels);
        rendered_frames_ += kVirtualAudioBlockFrames;
        while (recent_.size() / channels > keep_frames + kVirtualAudioBlockFrames) {
            recent_.erase(recent_.begin(), recent_.begin() + kVirtualAudioBlockFrames * channels);
            recent_first_frame_ += kVirtualAudioBlockFrames;
        }
        if (render_ == nullptr) break;
    }
}

void LiveBackend::seek_service() {
    if (++seek_services_ % kSeekServiceEvery == 0) service();
}

// The refresh sought is reached: the real clock goes on from the virtual one, the display is
// given this refresh's picture, and the sound goes on from the frame heard now with what was
// rendered ahead of it.
void LiveBackend::finish_seek() {
    seeking_ = false;
    offset_ns_ = static_cast<int64_t>(clock_ns()) - static_cast<int64_t>(seek_now_);
    last_given_ = std::max(last_given_, seek_now_);
    OutputPosition at;
    if (output_open_) {
        at.heard = std::min(seek_frames_at(seek_now_), rendered_frames_);
        at.rendered = rendered_frames_;
        const auto channels = static_cast<std::size_t>(format_.channels);
        const uint64_t from = std::max(at.heard, recent_first_frame_);
        if (from < rendered_frames_) {
            at.pending.assign(recent_.begin() + static_cast<std::ptrdiff_t>(
                                                    (from - recent_first_frame_) * channels),
                              recent_.end());
        }
    }
    if (mode_ != shown_mode_) {
        shown_mode_ = mode_;
        mode_switched(mode_);
    }
    // The keys typed while it ran reach the show now, as if typed at this refresh: an Esc among
    // them is a first Esc here (the seek cleared any before it), and its notice is in the
    // picture taken below.
    if (!kept_keys_.empty()) {
        for (const uint16_t code : kept_keys_) key_buffer_push(code);
        kept_keys_.clear();
        exact_ = false;
    }
    if (pause_on_arrival_) {
        paused_at_ns_ = seek_now_;
        paused_ = true;
        paused_output_ = at;
    } else if (output_open_ && output_held_) {
        output_resume(at);
        output_held_ = false;
    }
    if (taking_ && mode_ == kModeGraphics) take(refresh_index(seek_now_));
}

// ---- the free functions of time control ----

LiveBackend* live_backend_or_null() {
    return dynamic_cast<LiveBackend*>(platform_backend_or_null());
}

void time_control_seek(uint64_t refresh, bool paused) {
    if (LiveBackend* live = live_backend_or_null()) live->seek(refresh, paused);
}

void time_control_set_paused(bool paused) {
    if (LiveBackend* live = live_backend_or_null()) live->set_paused(paused);
}

bool time_control_paused() {
    const LiveBackend* live = live_backend_or_null();
    return live != nullptr && live->paused();
}

bool time_control_seeking() {
    const LiveBackend* live = live_backend_or_null();
    return live != nullptr && live->seeking();
}

uint64_t time_control_refresh() {
    const LiveBackend* live = live_backend_or_null();
    return live != nullptr ? live->refresh_on_screen() : 0;
}

void time_control_act(TimeAction action) {
    if (LiveBackend* live = live_backend_or_null()) live->act(action);
}
