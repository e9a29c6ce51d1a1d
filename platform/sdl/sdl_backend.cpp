// The live backend: steady clock and retrace timing, the terminal as the console; the window
// (SdlWindow) and audio (SdlAudio) are serviced from here inside platform calls.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_quiet.h"
#include "platform/sdl/sdl_window.h"
#include "platform/sdl/sdl_x11.h"
#include "platform/terminal.h"

namespace {

constexpr uint64_t kMillisecondNs = 1000000;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_until_monotonic(uint64_t t_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t_ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(t_ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Next start or end of a retrace after t.
uint64_t next_retrace_edge(uint64_t t_ns) {
    if (in_retrace_at(t_ns)) return (refresh_index(t_ns) + 1) * kRefreshPeriodNs;
    return next_retrace_start_after(t_ns);
}

class SdlBackend final : public Backend {
public:
    SdlBackend() : origin_ns_(monotonic_ns()) {}

    uint64_t now_ns() override { return monotonic_ns() - origin_ns_; }

    // A busy read sleeps to the next retrace edge, at most a millisecond, so that a polling
    // loop sees every edge without spinning a core.
    void tick() override {
        const uint64_t now = now_ns();
        sleep_until_monotonic(origin_ns_ + std::min(next_retrace_edge(now), now + kMillisecondNs));
        service();
    }

    // Sleeps from retrace edge to retrace edge, so that frames are taken and interrupt work is
    // delivered on time during long waits.
    void wait_until(uint64_t deadline_ns) override {
        for (;;) {
            service();
            platform_safe_point();
            const uint64_t now = now_ns();
            if (now >= deadline_ns) return;
            sleep_until_monotonic(origin_ns_ + std::min(deadline_ns, next_retrace_edge(now)));
        }
    }

    void video_mode_changed(int mode) override {
        if (mode != kModeGraphics) {
            window_.close();
            return;
        }
        std::string error;
        if (!window_.open(Display.fullscreen, error)) {
            std::fprintf(stderr, "sarvel: cannot open the window: %s\n", error.c_str());
            platform_exit(255);
        }
        stats_ = SdlPresentStats{};
        last_taken_ = static_cast<int64_t>(refresh_index(now_ns()));
    }

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }

    int read_console_key() override;
    void console_write(const char* text) override {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    void console_clear() override {
        if (isatty(STDOUT_FILENO) != 0) console_write("\x1b[H\x1b[2J");
    }

    std::vector<std::string> audio_device_names() override { return audio_.device_names(); }
    bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                    std::string& error) override {
        return audio_.open(device, format, render, user, error);
    }
    uint64_t audio_heard_frames() override { return audio_.heard_frames(); }
    uint64_t audio_rendered_frames() { return audio_.rendered_frames(); }
    bool audio_is_silent() override { return audio_.is_silent(); }
    void audio_close() override { audio_.close(); }
    void audio_lock() override { audio_.lock(); }
    void audio_unlock() override { audio_.unlock(); }

    void shutdown() override {
        audio_.close();
        window_.close();
        // After the display was lost SDL's video stays as it is: taking it down would talk to
        // the server that is gone. The process ends next, which frees it all.
        if (!x11_display_lost()) SDL_Quit();
        restore_terminal();
        discard_terminal_input();
    }

    SdlPresentStats stats() {
        SdlPresentStats s = stats_;
        s.presented = window_.presented();
        s.unchanged = window_.unchanged();
        return s;
    }
    SdlWindow& window() { return window_; }

private:
    void service();
    void restore_terminal();

    uint64_t origin_ns_;
    SdlAudio audio_;
    SdlWindow window_;
    int64_t last_taken_ = -1;
    SdlPresentStats stats_;
    bool terminal_raw_ = false;
    bool display_lost_said_ = false;
    termios saved_terminal_{};
};

SdlBackend* live = nullptr;

// Takes in what the window saw, and as each picture starts (at the end of a retrace) hands the
// window the picture as it stands: Screen through the colour table, taken here on the main thread
// so that it is never read while the show draws.
void SdlBackend::service() {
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
    for (uint16_t code : input.keys) key_buffer_push(code);
    if (input.display_lost && !display_lost_said_) {
        display_lost_said_ = true;
        std::fputs("sarvel: lost the connection to the display; the show ends here\n", stderr);
    }
    if (input.quit) platform_request_quit();
    for (uint32_t id : input.removed_audio) audio_.device_removed(id);
    Display.fullscreen = window_.fullscreen();

    const auto latest = static_cast<int64_t>(refresh_index(now_ns()));
    if (latest <= last_taken_) return;
    stats_.refreshes += static_cast<uint64_t>(latest - last_taken_);
    ++stats_.taken;
    last_taken_ = latest;
    window_.submit([](uint8_t* rgb) { render_rgb_frame(rgb); }, Display.scale);
}

int SdlBackend::read_console_key() {
    std::fflush(stdout);
    unsigned char byte = 0;
    if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved_terminal_) == 0) {
        termios raw = saved_terminal_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal_raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ssize_t got = 0;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    restore_terminal();
    // End of input (or no input at all) counts as a key without a character: the show goes on.
    return got == 1 ? byte : 0;
}

void SdlBackend::restore_terminal() {
    if (!terminal_raw_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_);
    terminal_raw_ = false;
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

bool sdl_read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    return live != nullptr && live->window().read_frame(rgb, w, h);
}

bool sdl_resize_window(int w, int h) { return live != nullptr && live->window().resize(w, h); }

void sdl_set_present_observer(SdlPresentObserver observer) { set_present_observer(observer); }

uint64_t sdl_audio_rendered_frames() { return live != nullptr ? live->audio_rendered_frames() : 0; }
