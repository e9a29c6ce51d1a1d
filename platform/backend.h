// The interface a platform backend implements. The free functions of platform.h forward to the
// backend installed at start-up; the shared state (Screen, Dac, key buffer) lives in platform.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// What a backend keeps of the show's run on its virtual clock (a virtual backend's, or a live
// one's while a seek runs): taken into a checkpoint of the show, and given back when the show goes
// on from there. Each backend fills what it has.
struct BackendRunState {
    uint64_t now_ns = 0;
    uint64_t last_given_ns = 0;
    int mode = 0;
    uint64_t console_written = 0;
    std::size_t next_key = 0;
    std::size_t next_console_key = 0;
    AudioFormat format;
    AudioRenderFn render = nullptr;
    void* render_user = nullptr;
    uint64_t audio_start_ns = 0;
    uint64_t rendered_frames = 0;
    std::vector<int16_t> recent;  // the sound rendered last, from frame recent_first_frame
    uint64_t recent_first_frame = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Clock in nanoseconds since the backend started. Does not run safe points.
    virtual uint64_t now_ns() = 0;
    // Lets the clock move on by at least one small step and services the backend (events,
    // presenting, audio on the virtual backend). Called by every busy read: the retrace bit, the
    // key buffer test, the music status poll.
    virtual void tick() = 0;
    // Waits until the clock reaches deadline_ns, servicing the backend meanwhile.
    virtual void wait_until(uint64_t deadline_ns) = 0;
    // Mode switch (the shared state has already been updated by platform.cpp).
    virtual void video_mode_changed(int mode) = 0;
    virtual uint32_t refresh_rate_mhz() = 0;

    // Waits for one console key and returns its character code (console read without echo).
    virtual int read_console_key() = 0;
    virtual void console_write(const char* text) = 0;
    // Called by set_video_mode(0x03) to clear the text console.
    virtual void console_clear() = 0;

    virtual std::vector<std::string> audio_device_names() = 0;
    virtual bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render,
                            void* user, std::string& error) = 0;
    virtual uint64_t audio_heard_frames() = 0;
    virtual bool audio_is_silent() = 0;
    virtual void audio_close() = 0;
    virtual void audio_lock() = 0;
    virtual void audio_unlock() = 0;

    // Closes windows and devices and restores the terminal; called once before the process ends.
    virtual void shutdown() = 0;

    // Time from now until a picture drawn after the next retrace wait is shown.
    virtual uint64_t present_lead_ns();

    // The show is run again from its start (platform_reset_state): the clock and whatever the
    // backend keeps of the show's run go back to where they were when it was installed.
    virtual void restart() {}

    // The run as it stands, for a checkpoint: false when it is not the uninterrupted show's (a
    // live backend on the system's clock), and then nothing is taken.
    virtual bool save_run(BackendRunState&) { return false; }
    // The run goes on from a state save_run took in this backend's run of the same show.
    virtual void restore_run(const BackendRunState&) {}
    // True while a seek runs, with the refresh it goes to.
    virtual bool seek_target(uint64_t&) { return false; }
};

// Installs the backend (owned by the caller, alive until the process ends); a quit requested
// before is forgotten.
void platform_install(Backend* backend);
Backend& platform_backend();
// The installed backend, or nullptr before the first install.
Backend* platform_backend_or_null();

// Shared helpers for backends.
// Retrace timing: a 70 Hz refresh whose last part is the vertical retrace.
inline constexpr uint64_t kRefreshPeriodNs = 1000000000000ull / kRefreshRateMhz;  // 14285714
// The VGA's 70 Hz mode has 449 lines a frame, 49 of them outside the picture: that share of
// each period is the retrace window.
inline constexpr uint64_t kRetraceNs = kRefreshPeriodNs * 49 / 449;
// Index of the refresh that contains time t; retrace of refresh n spans
// [retrace_start_ns(n), (n + 1) * period).
constexpr uint64_t refresh_index(uint64_t t_ns) { return t_ns / kRefreshPeriodNs; }
constexpr uint64_t retrace_start_ns(uint64_t n) {
    return n * kRefreshPeriodNs + (kRefreshPeriodNs - kRetraceNs);
}
constexpr bool in_retrace_at(uint64_t t_ns) {
    return t_ns % kRefreshPeriodNs >= kRefreshPeriodNs - kRetraceNs;
}
// Start of the first retrace strictly after t.
constexpr uint64_t next_retrace_start_after(uint64_t t_ns) {
    const uint64_t n = refresh_index(t_ns);
    const uint64_t here = retrace_start_ns(n);
    return here > t_ns ? here : retrace_start_ns(n + 1);
}

// The virtual clock (the virtual backend, and a live backend's seek) lets this much time pass
// at each busy read, renders the sound in blocks of this many frames as time passes their end,
// and keeps it rendered this far ahead of what is heard, as a device's buffer would: the status
// for the moment the picture is shown needs up to a refresh, a retrace and half a refresh of it.
// A seek reaches the uninterrupted virtual run's frames only with the same three.
inline constexpr uint64_t kVirtualTickNs = 20000;
inline constexpr int kVirtualAudioBlockFrames = 64;
inline constexpr uint64_t kVirtualAudioLeadNs = 2 * kRefreshPeriodNs;

// The display draws the next picture when the retrace ends, so what was written during the
// retrace (a palette load, a full-frame copy) is in it: frames are presented at these times.
constexpr uint64_t picture_start_ns(uint64_t n) { return n * kRefreshPeriodNs; }

// Turns Screen through the colour table into 320x200 RGB (8 bits per channel, 192000 bytes).
void render_rgb_frame(uint8_t* rgb_out);

// The busy read that a backend's tick() serves: a loop reads one of them over and over, and a
// backend may tell one such read from the next.
enum class BusyRead { RetraceBit, Poll, KeyCheck };
BusyRead platform_busy_read();

// Key buffer, filled by the backends (a full buffer drops the key, as the BIOS does). Clearing
// it also forgets the Esc keys counted towards a quit.
inline constexpr int kKeyBufferKeys = 15;  // what the BIOS's ring of 16 words holds
void key_buffer_push(uint16_t code);
void key_buffer_clear();
// The keys waiting in the buffer, the oldest first (what read_key() returns next).
std::vector<uint16_t> key_buffer_waiting();
// Esc keys that reached the buffer since it was last cleared: the first is left to the show's
// scene gates, the second ends the show at once.
int escape_keys_taken();
// Marks the window as closed by the user.
void platform_request_quit();
