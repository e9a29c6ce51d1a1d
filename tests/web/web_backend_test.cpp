// The browser backend under node, on a stand-in for the page's JS library (mock_library.js):
// retrace waits that the browser wakes late, frames at every refresh, the Esc notice, the audio
// clock and its stall, a hidden page with and without sound, the show's lead on the sound, a
// pause, and the PC codes of browser key events.
#include "platform/web/web_backend.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/time_control.h"
#include "platform/web/web_keys.h"

extern "C" {
void mock_set_late_ms(double ms);
void mock_stall_audio();
void mock_set_hidden(int on);
void mock_sleep_ms(double ms);
int mock_presented();
int mock_presented_rgb(int x, int y);
double mock_now_ms();
void mock_watch_red(int red);
int mock_watched_seen();
int mock_sleeps();
void mock_call_at(double ms);
void mock_frame_at(double ms);
const uint8_t* sarvel_web_take_frame();
double mock_written();
int mock_writes();
int mock_first_sample();
double mock_stopped_at();
void sarvel_web_time(double* out);
}

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

void wait_retrace() {
    while (in_vertical_retrace()) {
    }
    while (!in_vertical_retrace()) {
    }
}

// The browser wakes a waiter late, often by more than a retrace lasts (1.56 ms): every wait
// still ends at the next retrace, never one later.
void retrace_waits_with_late_wakeups() {
    for (double late_ms : {0.0, 0.3, 1.0, 2.5, 4.0, 6.0}) {
        mock_set_late_ms(late_ms);
        wait_retrace();
        const uint64_t first = refresh_index(platform_now_ns());
        for (int i = 0; i < 140; ++i) wait_retrace();
        const uint64_t last = refresh_index(platform_now_ns());
        check(last - first == 140, "140 retrace waits took " + std::to_string(last - first) +
                                       " refreshes with wake-ups " + std::to_string(late_ms) +
                                       " ms late");
    }
    mock_set_late_ms(0);
    // A retrace wait yields from edge to edge, not at every millisecond between them (each
    // yield to the browser costs a timer and the unwinding of the show's stack): to the
    // retrace's start, and in the retrace a millisecond and then its end.
    const int sleeps_before = mock_sleeps();
    for (int i = 0; i < 140; ++i) wait_retrace();
    const int sleeps = mock_sleeps() - sleeps_before;
    check(sleeps <= 3 * 140 + 2,
          "140 retrace waits yielded " + std::to_string(sleeps) + " times, not three a refresh");
}

// In graphics mode a frame is taken at every picture start, through long waits too; it is
// handed to the page only when it differs from the one shown.
void frames_at_every_refresh() {
    set_video_mode(kModeGraphics);
    mock_set_late_ms(0.5);
    const int before = mock_presented();
    const WebPresentStats s0 = web_present_stats();
    delay_ms(2000);
    const WebPresentStats s1 = web_present_stats();
    const uint64_t taken = s1.taken - s0.taken;
    check(taken >= 139 && taken <= 141, std::to_string(taken) + " frames taken in 2 s");
    check(s1.missed == s0.missed, "refreshes missed during a delay");
    check(mock_presented() - before <= 1, "a still picture is handed over once");
    const int still = mock_presented();
    for (int i = 0; i < 70; ++i) {
        wait_retrace();
        ++Screen[i];
    }
    wait_retrace();
    check(mock_presented() - still == 70,
          std::to_string(mock_presented() - still) + " of 70 changed frames handed over");
    // Colour 1 is on screen (colour 7 is not: a change of it alters no pixel).
    dac_write_index(7);
    dac_write_data(63);
    wait_retrace();
    wait_retrace();
    check(mock_presented() - still == 70, "a change of a colour not on screen is not handed over");
    dac_write_index(1);
    dac_write_data(63);
    wait_retrace();
    wait_retrace();
    check(mock_presented() - still == 71, "a colour change alone is handed over");
    mock_set_late_ms(0);
}

// A first Esc hands the still picture over again with the notice along its foot; Screen stays
// the show's.
void escape_notice() {
    set_video_mode(kModeGraphics);
    key_buffer_clear();
    dac_write_index(0);
    for (uint8_t v : {63, 0, 0}) dac_write_data(v);
    delay_ms(100);
    const int still = mock_presented();
    check(mock_presented_rgb(51, 191) == 0xFF0000, "the picture is red before the Esc");
    key_buffer_push(kKeyEsc);
    delay_ms(100);
    check(mock_presented() - still == 1, "a first Esc hands the picture over again, once");
    check(mock_presented_rgb(51, 191) == 0x000000, "the notice's box lies over the picture");
    check(mock_presented_rgb(160, 100) == 0xFF0000, "the picture above it stays");
    bool screen_clear = true;
    for (std::size_t i = 0; i < kScreenBytes; ++i) screen_clear = screen_clear && Screen[i] == 0;
    check(screen_clear, "Screen holds no notice");
    key_buffer_clear();
}

// A read in a retrace wakes just before the picture start, and the show's loop reads again just
// after it: that read, which sleeps to the next retrace, takes the picture first, not 12 ms
// later when it wakes.
void picture_taken_before_a_long_sleep() {
    set_video_mode(kModeGraphics);
    mock_set_late_ms(0);
    for (double work_us : {0.0, 20.0, 50.0}) {
        wait_retrace();
        const uint64_t start = picture_start_ns(refresh_index(platform_now_ns()) + 1);
        // A millisecond and 5 us before the picture start: the read sleeps its millisecond.
        mock_sleep_ms(static_cast<double>(start - 1005000 - platform_now_ns()) / 1e6);
        const WebPresentStats s0 = web_present_stats();
        check(in_vertical_retrace(), "the read before the picture start is in the retrace");
        mock_sleep_ms(0.005 + work_us / 1000.0);
        while (!in_vertical_retrace()) {
        }
        const WebPresentStats s1 = web_present_stats();
        check(s1.taken - s0.taken == 1 && s1.late == s0.late,
              std::to_string(s1.late - s0.late) + " of " + std::to_string(s1.taken - s0.taken) +
                  " pictures taken late when the loop read " +
                  std::to_string(static_cast<int>(work_us)) + " us after the picture start");
    }
    set_video_mode(kModeText);
}

// Interrupt work that, once the clock has reached a given time, takes it on to another, as a
// long safe point or a step of the clock between two reads does.
double SafePointFromMs = -1;
double SafePointToMs = 0;
void safe_point_runs_long() {
    if (SafePointFromMs < 0 || mock_now_ms() < SafePointFromMs) return;
    mock_sleep_ms(SafePointToMs - mock_now_ms());
    SafePointFromMs = -1;
}

// A delay's wait woken at a retrace start, whose safe point then runs past the picture start
// after it: that picture is taken before the wait sleeps on, not a refresh late at the next
// retrace.
void picture_start_passed_in_a_safe_point() {
    set_video_mode(kModeGraphics);
    mock_set_late_ms(0);
    for (double past_ms : {0.1, 1.5}) {
        wait_retrace();
        const uint64_t at = platform_now_ns();
        const uint64_t n = refresh_index(at) + 1;
        const double ms_at = mock_now_ms();
        SafePointFromMs = ms_at + static_cast<double>(retrace_start_ns(n) - at) / 1e6;
        SafePointToMs = ms_at + static_cast<double>(picture_start_ns(n + 1) - at) / 1e6 + past_ms;
        platform_set_safe_point_hook(safe_point_runs_long);
        const WebPresentStats s0 = web_present_stats();
        delay_ms(40);
        platform_set_safe_point_hook(nullptr);
        const WebPresentStats s1 = web_present_stats();
        check(SafePointFromMs < 0, "the long safe point came");
        check(s1.late == s0.late && s1.max_late_ns < 2000000,
              "the picture start passed " + std::to_string(past_ms) + " ms into a safe point: " +
                  std::to_string(s1.late - s0.late) + " pictures taken late, the latest " +
                  std::to_string(s1.max_late_ns / 1000) + " us after its start");
    }
    set_video_mode(kModeText);
}

// What the page's animation frames (mock_frame_at) do inside a wait: draw, and pause or resume.
struct FrameSeen {
    bool pause = false;
    bool resume = false;
    int drawn_red = -1;  // red of the first pixel of the frame drawn, -1: none
};
std::vector<FrameSeen> frames_seen;
std::size_t frame_next = 0;

extern "C" EMSCRIPTEN_KEEPALIVE void mock_animation_frame() {
    if (frame_next >= frames_seen.size()) return;
    FrameSeen& f = frames_seen[frame_next++];
    if (f.pause) time_control_set_paused(true);
    const uint8_t* rgba = sarvel_web_take_frame();
    f.drawn_red = rgba != nullptr ? rgba[0] : -1;
    if (f.resume) time_control_set_paused(false);
}

// The last read of a retrace sleeps to the picture start, and the browser wakes it 4 ms late:
// the picture was taken as that sleep began, and an animation frame after the picture start
// draws it, one before the start does not. A pause in that sleep shows it at once, and the show
// does not run again before the picture start.
void picture_ahead_of_a_late_wake_up() {
    set_video_mode(kModeGraphics);
    for (int v = 0; v < 64; ++v) Dac.rgb[v][0] = static_cast<uint8_t>(v);
    mock_set_late_ms(0);
    for (const bool pause : {false, true}) {
        wait_retrace();
        while (sarvel_web_take_frame() != nullptr) {
        }
        const uint64_t start = picture_start_ns(refresh_index(platform_now_ns()) + 1);
        Screen[0] = pause ? 21 : 20;
        check(in_vertical_retrace(), "a millisecond into the retrace");
        const double start_ms =
            mock_now_ms() + static_cast<double>(start - platform_now_ns()) / 1e6;
        frames_seen.assign(2, FrameSeen{});
        frame_next = 0;
        mock_frame_at(start_ms - 0.2);
        if (pause) {
            frames_seen[0].pause = true;
            frames_seen[1].resume = true;
            mock_frame_at(start_ms + 500);
        } else {
            mock_frame_at(start_ms + 1);
        }
        const WebPresentStats s0 = web_present_stats();
        mock_set_late_ms(4);
        const bool still_in_retrace = in_vertical_retrace();
        mock_set_late_ms(0);
        const WebPresentStats s1 = web_present_stats();
        const std::string what = pause ? "paused before the picture start: " : "";
        const int red = dac6_to_8(pause ? 21 : 20);
        check(!still_in_retrace && platform_now_ns() >= start,
              what + "the show ran again before the picture start");
        check(s1.taken - s0.taken == 1 && s1.late == s0.late && s1.ahead - s0.ahead == 1,
              what + std::to_string(s1.late - s0.late) + " late and " +
                  std::to_string(s1.ahead - s0.ahead) + " ahead of " +
                  std::to_string(s1.taken - s0.taken) + " pictures taken");
        check(frame_next == 2, what + std::to_string(frame_next) + " of 2 animation frames came");
        check(pause ? frames_seen[0].drawn_red == red : frames_seen[0].drawn_red == -1,
              what + "the animation frame before the picture start drew red " +
                  std::to_string(frames_seen[0].drawn_red));
        check(frames_seen[1].drawn_red == (pause ? -1 : red),
              what + "the animation frame after it drew red " +
                  std::to_string(frames_seen[1].drawn_red) + ", not " + std::to_string(red));
        if (!pause) check(s1.woke_late - s0.woke_late == 1, "the late wake-up is counted");
    }
    set_video_mode(kModeText);
}

// Interrupt work that waits for a retrace and then draws, as the sync flash does.
constexpr uint8_t kFlash = 50;
uint64_t FlashDueNs = 0;
bool FlashDone = false;

void flash_when_due() {
    if (FlashDone || platform_now_ns() < FlashDueNs) return;
    FlashDone = true;
    wait_retrace();
    platform_mark_refresh_important();
    Screen[0] = kFlash;
}

// An animation draws a frame a refresh while a flash is delivered at each millisecond of a
// refresh, with wake-ups late by up to more than a retrace: the flash is handed to the page
// every time. (A late wake-up holds the show at the retrace start it slept through; the picture
// start after that retrace must not be taken before the show has drawn there.)
void flashes_with_late_wakeups() {
    set_video_mode(kModeGraphics);
    for (int v = 0; v < 64; ++v) Dac.rgb[v][0] = static_cast<uint8_t>(v);
    int handed = 0;
    int cases = 0;
    for (double late_ms : {0.0, 0.7, 1.8, 2.5, 4.0}) {
        mock_set_late_ms(late_ms);
        for (int offset_ms = 0; offset_ms < 15; ++offset_ms) {
            wait_retrace();
            FlashDueNs = picture_start_ns(refresh_index(platform_now_ns()) + 3) +
                         static_cast<uint64_t>(offset_ms) * 1000000u;
            FlashDone = false;
            mock_watch_red(dac6_to_8(kFlash));
            platform_set_safe_point_hook(flash_when_due);
            for (int frame = 1; frame <= 12; ++frame) {
                wait_retrace();
                Screen[0] = static_cast<uint8_t>(frame);
            }
            platform_set_safe_point_hook(nullptr);
            ++cases;
            const bool seen = FlashDone && mock_watched_seen() == 1;
            handed += seen ? 1 : 0;
            check(seen, "the flash due " + std::to_string(offset_ms) +
                            " ms into a refresh, wake-ups " + std::to_string(late_ms) +
                            " ms late, was handed over " + std::to_string(mock_watched_seen()) +
                            " times");
        }
    }
    std::printf("flashes handed to the page: %d of %d\n", handed, cases);
    mock_set_late_ms(0);
    set_video_mode(kModeText);
}

void render_silence(void*, int16_t* out, int frames) { std::memset(out, 0, frames * 4u); }

// Sound is handed over in batches of a few blocks, rendered before a long yield, and the output
// never runs short; the retrace waits yield no more often for it.
void sound_in_batches() {
    AudioFormat format;
    std::string error;
    check(audio_open("", format, render_silence, nullptr, error), "audio opens: " + error);
    delay_ms(500);
    const int writes0 = mock_writes();
    const int sleeps0 = mock_sleeps();
    double least_queued_ms = 1e9;
    for (int i = 0; i < 140; ++i) {
        wait_retrace();
        const double queued = mock_written() - static_cast<double>(audio_heard_frames());
        least_queued_ms = std::min(least_queued_ms, queued * 1000.0 / format.rate_hz);
    }
    const int writes = mock_writes() - writes0;
    const int sleeps = mock_sleeps() - sleeps0;
    // Two seconds of sound in batches of at least 2048 frames: at most 43 at 44.1 kHz.
    check(writes >= 20 && writes <= 44,
          std::to_string(writes) + " hand-overs of sound in 2 s, not batches of four blocks");
    check(sleeps <= 3 * 140 + 2, "140 retrace waits with sound yielded " + std::to_string(sleeps) +
                                     " times, not three a refresh");
    check(least_queued_ms >= 100,
          "the output had only " + std::to_string(least_queued_ms) + " ms of sound queued");
    audio_close();
}

// With sound, the clock is the audio heard; when the output stops playing what it has queued,
// the show's time stands still for two seconds, then goes on against performance.now() from
// where the sound was, without a jump.
void audio_clock_and_stall() {
    AudioFormat format;
    std::string error;
    check(audio_open("", format, render_silence, nullptr, error), "audio opens: " + error);
    check(format.rate_hz == 44100, "the context's own rate is taken");
    check(!audio_is_silent(), "a device output is not silent");
    // Past the first 160 ms heard, in which the show's lead on the sound grows.
    delay_ms(300);
    const uint64_t t0 = platform_now_ns();
    const uint64_t heard0 = audio_heard_frames();
    delay_ms(1000);
    const uint64_t heard1 = audio_heard_frames();
    const uint64_t t1 = platform_now_ns();
    check(heard1 - heard0 > 43000 && heard1 - heard0 < 45200,
          std::to_string(heard1 - heard0) + " frames heard in a second");
    check(t1 - t0 >= 1000000000u && t1 - t0 < 1020000000u, "a second of audio clock");

    mock_stall_audio();
    const double stall_ms = mock_now_ms();
    delay_ms(3000);
    check(audio_is_silent(), "a stalled output falls back to the clock");
    const uint64_t t2 = platform_now_ns();
    check(
        t2 - t1 >= 2900000000u && t2 - t1 < 3100000000u,
        "the show's time goes on across the stall: " + std::to_string((t2 - t1) / 1000000) + " ms");
    // The show's time stands still until the stall is seen (2 s), then goes on.
    check(mock_now_ms() - stall_ms < 5100, "the delay did not hang on the stalled clock");
    audio_close();
}

// Without sound, a hidden page stops the show's time, which goes on from the same moment when
// the page is shown again; with sound the time keeps with the sound, and the frames nobody can
// see are not handed over.
void hidden_page() {
    set_video_mode(kModeGraphics);
    delay_ms(100);
    const uint64_t t0 = platform_now_ns();
    mock_set_hidden(1);
    mock_sleep_ms(14000);
    const uint64_t t1 = platform_now_ns();
    check(t1 - t0 < 1000000, "the clock ran " + std::to_string((t1 - t0) / 1000000) +
                                 " ms while the page was hidden for 14 s");
    mock_set_hidden(0);
    const double shown_ms = mock_now_ms();
    delay_ms(1000);
    const uint64_t t2 = platform_now_ns();
    check(t2 - t1 >= 1000000000u && t2 - t1 < 1020000000u,
          "after the page is shown again a second takes " + std::to_string((t2 - t1) / 1000000) +
              " ms of show time");
    check(mock_now_ms() - shown_ms < 1020, "the show went on at once when shown again");

    AudioFormat format;
    std::string error;
    check(audio_open("", format, render_silence, nullptr, error), "audio opens: " + error);
    delay_ms(100);
    mock_set_hidden(1);
    const int presented = mock_presented();
    const WebPresentStats s0 = web_present_stats();
    const uint64_t t3 = platform_now_ns();
    for (int i = 0; i < 70; ++i) {
        wait_retrace();
        ++Screen[i];
    }
    const uint64_t t4 = platform_now_ns();
    const WebPresentStats s1 = web_present_stats();
    check(t4 - t3 >= 990000000u && t4 - t3 < 1020000000u, "with sound a hidden second is a second");
    check(mock_presented() == presented, "frames were handed over while the page was hidden");
    check(s1.withheld - s0.withheld >= 69,
          std::to_string(s1.withheld - s0.withheld) + " of 70 hidden frames counted as withheld");
    mock_set_hidden(0);
    wait_retrace();
    wait_retrace();
    check(mock_presented() == presented + 1, "the picture is handed over when shown again");
    audio_close();
}

// With sound the show runs ahead of what is heard, and a picture is drawn only once its time
// is heard. The lead grows as the sound starts, without a jump of the show's clock. A stall of the
// page's thread shorter than the lead finds the pictures due taken. Without sound there is no lead,
// and the same stall makes the picture after it late.
void show_runs_ahead_of_the_sound() {
    set_video_mode(kModeGraphics);
    mock_set_late_ms(0);
    AudioFormat format;
    std::string error;
    delay_ms(50);
    const WebPresentStats opened = web_present_stats();
    check(audio_open("", format, render_silence, nullptr, error), "audio opens: " + error);
    // The lead grows as the sound is heard: the show's clock does not jump, and no refresh is
    // left out.
    delay_ms(200);
    const WebPresentStats grown = web_present_stats();
    check(grown.missed == opened.missed && grown.refreshes - opened.refreshes >= 13,
          std::to_string(grown.missed - opened.missed) + " of " +
              std::to_string(grown.refreshes - opened.refreshes) +
              " refreshes left out as the sound started");
    const double heard_ns = static_cast<double>(audio_heard_frames()) * 1e9 / format.rate_hz;
    const double show_ns = static_cast<double>(platform_now_ns());
    delay_ms(200);
    const double heard2_ns = static_cast<double>(audio_heard_frames()) * 1e9 / format.rate_hz;
    const double show2_ns = static_cast<double>(platform_now_ns());
    const double lead_ms = ((show2_ns - heard2_ns) - (show_ns - heard_ns)) / 1e6;
    check(lead_ms > -0.1 && lead_ms < 0.1,
          "the show's lead on the sound moved by " + std::to_string(lead_ms) + " ms in 200 ms");
    // Drawn now: pictures up to the one of the time heard, none of the show's 40 ms beyond.
    for (int i = 0; i < 14; ++i) {
        wait_retrace();
        ++Screen[i];
    }
    while (sarvel_web_take_frame() != nullptr) {
    }
    const double now_refresh = static_cast<double>(refresh_index(platform_now_ns()));
    double time[7];
    sarvel_web_time(time);
    const double drawn = time[5];
    check(drawn >= now_refresh - 4 && drawn <= now_refresh - 2,
          "the picture drawn is of refresh " + std::to_string(drawn) + " while the show is at " +
              std::to_string(now_refresh) + ": not 40 ms behind it");
    for (const bool sound : {true, false}) {
        if (!sound) audio_close();
        delay_ms(100);
        wait_retrace();
        const WebPresentStats s0 = web_present_stats();
        mock_sleep_ms(25);
        delay_ms(100);
        const WebPresentStats s1 = web_present_stats();
        if (sound) {
            check(s1.late == s0.late, "with sound a 25 ms stall made " +
                                          std::to_string(s1.late - s0.late) + " pictures late");
        } else {
            check(s1.late - s0.late == 1, "without sound a 25 ms stall made " +
                                              std::to_string(s1.late - s0.late) +
                                              " pictures late, not 1");
        }
    }
    set_video_mode(kModeText);
}

// Each sample frame's left sample is its frame number (modulo 32768): where the sound stands.
int ramp_frame = 0;
void render_ramp(void*, int16_t* out, int frames) {
    for (int i = 0; i < frames; ++i, ++ramp_frame) {
        out[2 * i] = static_cast<int16_t>(ramp_frame % 32768);
        out[2 * i + 1] = 0;
    }
}

// What the page's event does while the show waits paused: it looks at the sound and resumes.
struct PauseSeen {
    int sleeps_at_pause = 0;
    int sleeps = 0;
    double written_at_pause = 0;
    double written = 0;
    uint64_t heard = 0;
    int presented = 0;
};
PauseSeen pause_seen;

extern "C" EMSCRIPTEN_KEEPALIVE void mock_timer_fired() {
    pause_seen.sleeps = mock_sleeps();
    pause_seen.written = mock_written();
    pause_seen.heard = audio_heard_frames();
    pause_seen.presented = mock_presented();
    time_control_set_paused(false);
}

// The show runs 40 ms ahead of what is heard (1764 frames at the mock's 44.1 kHz).
constexpr uint64_t kLeadFrames = 1764;

// A pause holds the show's clock, the picture and the sound: nothing is rendered or handed
// over, the heard count stands, the wait yields in long steps (no spinning), and on resume the
// sound goes on from where it stood, with what was queued and not heard played first. The pause
// lands on the show's time: the output plays on up to the frame of it and stops there.
void pause_holds_clock_picture_and_sound() {
    set_video_mode(kModeGraphics);
    AudioFormat format;
    std::string error;
    ramp_frame = 0;
    check(audio_open("", format, render_ramp, nullptr, error), "audio opens: " + error);
    delay_ms(500);
    for (int i = 0; i < 10; ++i) {
        wait_retrace();
        ++Screen[i];
    }
    const uint64_t heard_at_pause = audio_heard_frames();
    const uint64_t t0 = platform_now_ns();
    const double real0 = mock_now_ms();
    time_control_set_paused(true);
    check(time_control_paused(), "paused");
    pause_seen = PauseSeen{};
    pause_seen.sleeps_at_pause = mock_sleeps();
    pause_seen.written_at_pause = mock_written();
    const int presented_at_pause = mock_presented();
    mock_call_at(real0 + 3000);
    delay_ms(1000);
    const uint64_t t1 = platform_now_ns();
    check(!time_control_paused(), "resumed by the page's event");
    check(mock_now_ms() - real0 >= 3990, "the pause lasted 3 s of the page's time");
    check(t1 - t0 >= 1000000000u && t1 - t0 < 1100000000u, "a 3 s pause and a 1 s delay took " +
                                                               std::to_string((t1 - t0) / 1000000) +
                                                               " ms of show time");
    const uint64_t held = heard_at_pause + kLeadFrames;
    check(mock_stopped_at() == static_cast<double>(held),
          "the output was let play up to frame " + std::to_string(mock_stopped_at()) + ", not " +
              std::to_string(held) + ", the show's time when it was paused");
    check(pause_seen.heard == held, "the heard count stood at " + std::to_string(pause_seen.heard) +
                                        " while paused, not at " + std::to_string(held));
    check(pause_seen.written == pause_seen.written_at_pause,
          "samples were handed to the output while paused");
    check(pause_seen.presented == presented_at_pause, "frames were handed over while paused");
    const int sleeps = pause_seen.sleeps - pause_seen.sleeps_at_pause;
    check(sleeps >= 1 && sleeps <= 40, std::to_string(sleeps) + " waits in a 3 s pause");
    check(mock_first_sample() == static_cast<int>(held % 32768),
          "the output went on with frame " + std::to_string(mock_first_sample()) + ", not with " +
              std::to_string(held % 32768) + ", where it stopped");
    const uint64_t heard_after = audio_heard_frames();
    check(heard_after > held + 40000 && heard_after < held + 46000,
          "after the pause the sound went on from where it stood: " +
              std::to_string(heard_after - held) + " frames in a second");
    audio_close();
    set_video_mode(kModeText);
}

// The overlay (F1) and a screenshot's notice are drawn over the copy handed to the page, never
// into Screen; the overlay goes when it is turned off.
void overlay_over_the_presented_copy() {
    set_video_mode(kModeGraphics);
    std::memset(Screen, 1, kScreenBytes);
    dac_write_index(1);
    for (uint8_t v : {0, 0, 63}) dac_write_data(v);
    delay_ms(100);
    check(mock_presented_rgb(160, 3) == 0x0000FF, "the picture is blue before the overlay");
    time_control_act(TimeAction::Overlay);
    delay_ms(100);
    check(mock_presented_rgb(160, 3) != 0x0000FF, "the overlay lies over the top of the picture");
    check(mock_presented_rgb(160, 100) == 0x0000FF, "the picture below it stays");
    bool screen_kept = true;
    for (std::size_t i = 0; i < kScreenBytes; ++i) screen_kept = screen_kept && Screen[i] == 1;
    check(screen_kept, "Screen holds no overlay");
    time_control_act(TimeAction::Overlay);
    delay_ms(100);
    check(mock_presented_rgb(160, 3) == 0x0000FF, "the overlay goes when turned off");
    time_notice_show("SAVED");
    delay_ms(100);
    check(mock_presented_rgb(160, 195) != 0x0000FF, "a notice lies over the foot");
    std::memset(Screen, 0, kScreenBytes);
    set_video_mode(kModeText);
}

void key_codes() {
    struct Case {
        const char* code;
        const char* key;
        WebKeyModifiers mod;
        uint16_t expected;
    };
    const Case cases[] = {
        {"Escape", "Escape", {}, 0x011B},
        {"KeyA", "a", {}, 0x1E61},
        {"KeyA", "A", {true, false, false}, 0x1E41},
        {"KeyA", "A", {}, 0x1E41},  // Caps Lock: the key's own case
        {"KeyA", "a", {false, true, false}, 0x1E01},
        {"KeyA", "a", {false, false, true}, 0x1E00},
        {"KeyQ", "a", {}, 0x1061},  // AZERTY: the letter printed, the physical key's scan code
        {"Digit1", "!", {true, false, false}, 0x0221},
        {"Enter", "Enter", {}, 0x1C0D},
        {"Space", " ", {}, 0x3920},
        {"F1", "F1", {}, 0x3B00},
        {"ArrowUp", "ArrowUp", {}, 0x4800},
        {"MetaLeft", "Meta", {}, 0},
        {"", "", {}, 0},
    };
    for (const Case& c : cases) {
        const uint16_t got = web_key_code(c.code, c.key, c.mod);
        char line[96];
        std::snprintf(line, sizeof line, "%s/%s gives %04X, not %04X", c.code, c.key, got,
                      c.expected);
        check(got == c.expected, line);
    }
    check(web_key_code(nullptr, nullptr, {}) == 0, "no code gives no key");
}

}  // namespace

int main() {
    web_backend_install();
    retrace_waits_with_late_wakeups();
    frames_at_every_refresh();
    picture_taken_before_a_long_sleep();
    picture_start_passed_in_a_safe_point();
    picture_ahead_of_a_late_wake_up();
    escape_notice();
    flashes_with_late_wakeups();
    sound_in_batches();
    audio_clock_and_stall();
    hidden_page();
    show_runs_ahead_of_the_sound();
    pause_holds_clock_picture_and_sound();
    overlay_over_the_presented_copy();
    key_codes();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
