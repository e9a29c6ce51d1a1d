// The live backend: the steady clock and what the platform asks of the desktop, the terminal as
// the console; the window (SdlWindow) and audio (SdlAudio) are serviced from here inside
// platform calls.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/escape_notice.h"
#include "platform/gentle_flashes.h"
#include "platform/live_backend.h"
#include "platform/present_pacing.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_quiet.h"
#include "platform/sdl/sdl_terminal.h"
#include "platform/sdl/sdl_window.h"
#include "platform/sdl/sdl_x11.h"
#include "platform/terminal.h"
#include "platform/time_control.h"

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

class SdlBackend final : public LiveBackend {
public:
    SdlBackend() : origin_ns_(monotonic_ns()) {
        terminal_catch_signals();
        window_.set_change_signal(&changes_);
        audio_.set_change_signal(&changes_);
    }

    void mode_switched(int mode) override {
        if (mode != kModeGraphics) {
            stop_frames();
            window_.close();
            terminal_restore();
            return;
        }
        std::string error;
        if (!window_.open(Display.fullscreen, error)) {
            std::fprintf(stderr, "sarvel: cannot open the window: %s\n", error.c_str());
            platform_exit(255);
        }
        terminal_echo_off();
        start_frames();
    }

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }

    int read_console_key() override {
        std::fflush(stdout);
        // End of input (or no input at all) counts as a key without a character: the show goes
        // on.
        return terminal_read_key();
    }
    void write_console(const char* text) override {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    void clear_console() override {
        if (isatty(STDOUT_FILENO) != 0) write_console("\x1b[H\x1b[2J");
    }

    std::vector<std::string> audio_device_names() override { return audio_.device_names(); }
    bool output_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                     std::string& error, bool held) override {
        return audio_.open(device, format, render, user, error, held);
    }
    uint64_t output_heard_frames() override { return audio_.heard_frames(); }
    void output_hold(OutputPosition& at) override { audio_.hold(at); }
    void output_resume(const OutputPosition& from) override { audio_.resume(from); }
    uint64_t audio_rendered_frames() { return audio_.rendered_frames(); }
    bool audio_is_silent() override { return audio_.is_silent(); }
    void output_close() override { audio_.close(); }
    void audio_lock() override { audio_.lock(); }
    void audio_unlock() override { audio_.unlock(); }

    void shutdown() override {
        audio_.close();
        window_.close();
        // After the display was lost SDL's video stays as it is: taking it down would talk to
        // the server that is gone. The process ends next, which frees it all.
        if (!x11_display_lost()) SDL_Quit();
        terminal_restore();
        discard_terminal_input();
    }

    SdlPresentStats stats() {
        const LiveFrameStats& f = frame_stats();
        SdlPresentStats s;
        s.refreshes = f.refreshes;
        s.taken = f.taken;
        s.late = f.late;
        s.presented = window_.presented();
        s.unchanged = window_.unchanged();
        const PresentPacing::Stats paced = window_.pacing_stats();
        s.left_out = paced.left_out;
        s.must_show_left_out = paced.must_show_left_out;
        return s;
    }
    SdlWindow& window() { return window_; }

protected:
    uint64_t clock_ns() override { return monotonic_ns() - origin_ns_; }

    void sleep_until(uint64_t t_ns) override {
        const uint64_t at = origin_ns_ + t_ns;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(at / 1000000000u);
        ts.tv_nsec = static_cast<long>(at % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }

    // The window's thread tells of input and the sound output of what it renders; without a
    // window (text mode) keys are not watched, and the reads look every millisecond.
    bool sleep_until_change(uint64_t t_ns) override {
        if (!window_.is_open()) return false;
        const auto deadline =
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(origin_ns_ + t_ns));
        changes_.wait_until(deadline);
        return true;
    }

    void service() override;

    // The window's thread wakes this one on a key, a closed window, a lost device or a signal.
    void wait_for_input(uint64_t max_ns) override {
        if (window_.is_open()) {
            window_.wait_input(max_ns);
        } else {
            sleep_until(clock_ns() + std::min(max_ns, kPausedLookNs));
        }
    }

    // The window is handed the picture as it stands, with the Esc notice over it once a first
    // Esc was taken, and the overlay and a screenshot's notice when they are due.
    void present_frame(uint64_t refresh) override {
        const bool notice = escape_notice_due();
        const std::string overlay = time_overlay_shown() ? time_overlay_text(refresh) : "";
        const std::string saved = time_notice_text();
        window_.set_idle(paused());
        const uint8_t* picture = last_frame();
        window_.submit(
            [&](uint8_t* rgb) {
                std::memcpy(rgb, picture, kScreenBytes * 3);
                soften_presented_frame(rgb);
                if (notice) draw_escape_notice(rgb, 3);
                if (!overlay.empty()) draw_text_box(rgb, 3, overlay, 1);
                if (!saved.empty()) draw_text_box(rgb, 3, saved, notice ? -12 : -1);
            },
            Display.scale, refresh, take_refresh_mark());
    }

private:
    uint64_t origin_ns_;
    ChangeSignal changes_;
    SdlAudio audio_;
    SdlWindow window_;
    bool display_lost_said_ = false;
};

SdlBackend* live = nullptr;

// Takes in what the window saw, and a signal that asks the show to end.
void SdlBackend::service() {
    if (terminal_signal_taken() != 0) platform_request_quit();
    if (!window_.is_open()) {
        // No window thread: the main thread reads SDL's queue (audio device changes).
        // Reading SDL's queue pumps the display too: not once it is lost.
        if (SDL_WasInit(SDL_INIT_EVENTS) == 0 || x11_display_lost()) return;
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) platform_request_quit();
            if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) {
                audio_.device_removed(event.adevice.which);
            }
        }
        return;
    }
    WindowInput input;
    window_.take_input(input);
    for (uint16_t code : input.keys) key_pressed(code);
    if (input.display_lost && !display_lost_said_) {
        display_lost_said_ = true;
        std::fputs("sarvel: lost the connection to the display; the show ends here\n", stderr);
    }
    if (input.quit) platform_request_quit();
    for (uint32_t id : input.removed_audio) audio_.device_removed(id);
    Display.fullscreen = window_.fullscreen();
}

}  // namespace

bool sdl_display_available(std::string& reason) {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && asked[0] != '\0') return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    quiet_display_library();
    bool shown = false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        const char* driver = SDL_GetCurrentVideoDriver();
        // SDL falls back on these when nothing else opens; they show no picture.
        shown = driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
                std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "evdev") != 0;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (shown) return true;
    const char* x_display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x_display == nullptr || x_display[0] == '\0') &&
        (wayland == nullptr || wayland[0] == '\0')) {
        reason = "no display to show the picture on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    } else {
        reason = std::string("the display ") +
                 (x_display != nullptr && x_display[0] != '\0'
                      ? "DISPLAY=" + std::string(x_display)
                      : "WAYLAND_DISPLAY=" + std::string(wayland)) +
                 " cannot be opened";
    }
    return false;
}

void sdl_backend_install() {
    if (live == nullptr) live = new SdlBackend();
    platform_install(live);
}

SdlPresentStats sdl_present_stats() { return live != nullptr ? live->stats() : SdlPresentStats{}; }

uint64_t sdl_window_wakes() { return live != nullptr ? live->window().wakes() : 0; }

uint64_t sdl_paused_waits() { return live != nullptr ? live->frame_stats().paused_waits : 0; }

bool sdl_read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    return live != nullptr && live->window().read_frame(rgb, w, h);
}

bool sdl_resize_window(int w, int h) { return live != nullptr && live->window().resize(w, h); }

void sdl_set_present_observer(SdlPresentObserver observer) { set_present_observer(observer); }

int sdl_exit_code(int code) { return terminal_signal_taken() != 0 ? 130 : code; }

uint64_t sdl_audio_rendered_frames() { return live != nullptr ? live->audio_rendered_frames() : 0; }

void sdl_set_take_hook(void (*hook)(uint64_t refresh)) {
    if (live != nullptr) live->set_take_hook(hook);
}
