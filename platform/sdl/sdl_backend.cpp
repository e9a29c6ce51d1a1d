// The live backend: steady clock, a window that shows Screen at each retrace start, SDL keys into
// the key buffer, the terminal as the console, and audio through SdlAudio.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/backend.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_scaling.h"

namespace {

constexpr uint64_t kMillisecondNs = 1000000;
constexpr int kDefaultWindowWidth = 960;
constexpr int kDefaultWindowHeight = 720;
constexpr std::size_t kFrameBytes = kScreenBytes * 3;

// Presenting with vsync may block until the host's next refresh. Once presents are seen to
// return on the host's refresh grid, a frame is handed over only this close before a refresh,
// so a present never holds the main thread for longer than the retrace window (1.56 ms) and the
// show's retrace waits are never carried past a retrace.
constexpr uint64_t kPresentLeadNs = 1200000;
constexpr uint64_t kPresentWakeNs = 1000000;  // wake this far before a host refresh
constexpr uint64_t kBlockedNs = 1000000;      // a present this long waited for the display
constexpr uint64_t kGridToleranceNs = 500000;
constexpr int kGridHitsToLock = 3;
constexpr int kEarlyReturnsToUnlock = 120;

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

// Index of the last retrace that has started at or before t, -1 before the first.
int64_t last_retrace_started(uint64_t t_ns) {
    const uint64_t n = refresh_index(t_ns);
    if (retrace_start_ns(n) <= t_ns) return static_cast<int64_t>(n);
    return static_cast<int64_t>(n) - 1;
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

    void tick() override {
        const uint64_t now = now_ns();
        uint64_t target = std::min(next_retrace_edge(now), now + kMillisecondNs);
        target = std::min(target, present_wake_after(now));
        sleep_until_monotonic(origin_ns_ + target);
        service();
    }

    void wait_until(uint64_t deadline_ns) override {
        for (;;) {
            service();
            const uint64_t now = now_ns();
            if (now >= deadline_ns) return;
            uint64_t target = std::min(deadline_ns, next_retrace_start_after(now));
            target = std::min(target, present_wake_after(now));
            sleep_until_monotonic(origin_ns_ + target);
        }
    }

    void video_mode_changed(int mode) override {
        if (mode == kModeGraphics) {
            open_window();
        } else {
            close_window();
        }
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
    bool audio_is_silent() override { return audio_.is_silent(); }
    void audio_close() override { audio_.close(); }
    void audio_lock() override { audio_.lock(); }
    void audio_unlock() override { audio_.unlock(); }

    void shutdown() override {
        audio_.close();
        close_window();
        SDL_Quit();
        restore_terminal();
    }

    SdlPresentStats stats() const { return stats_; }
    bool read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h);
    bool resize_window(int w, int h);

private:
    void service();
    void pump_events();
    void take_frame(uint64_t now);
    void present();
    bool draw();
    uint64_t time_to_host_refresh(uint64_t t) const;
    bool host_ready(uint64_t now) const;
    uint64_t present_wake_after(uint64_t now) const;
    void note_present(uint64_t start, uint64_t end);
    void open_window();
    void close_window();
    bool create_textures();
    void destroy_textures();
    void toggle_fullscreen();
    void update_host_period();
    void restore_terminal();

    uint64_t origin_ns_;
    SdlAudio audio_;

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_texture_ = nullptr;
    SDL_Texture* prescaled_ = nullptr;
    int prescaled_w_ = 0;
    int prescaled_h_ = 0;
    std::vector<uint8_t> frame_rgb_ = std::vector<uint8_t>(kFrameBytes);
    int64_t last_taken_ = -1;
    bool frame_pending_ = false;
    bool redraw_ = false;
    bool said_no_window_ = false;
    SdlPresentStats stats_;

    // Host refresh grid, learnt from presents that waited for the display.
    uint64_t host_period_ns_ = 1000000000u / 60;
    bool grid_locked_ = false;
    uint64_t grid_anchor_ns_ = 0;
    uint64_t last_blocked_end_ns_ = 0;
    int grid_hits_ = 0;
    int early_returns_ = 0;

    bool terminal_raw_ = false;
    termios saved_terminal_{};
};

SdlBackend* live = nullptr;

void SdlBackend::service() {
    pump_events();
    if (window_ == nullptr) return;
    const uint64_t now = now_ns();
    take_frame(now);
    if ((frame_pending_ || redraw_) && host_ready(now)) present();
}

void SdlBackend::pump_events() {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_QUIT:
                platform_request_quit();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) platform_request_quit();
                if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) update_host_period();
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    redraw_ = true;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
                redraw_ = true;
                break;
            case SDL_RENDER_DEVICE_RESET:
                destroy_textures();
                create_textures();
                redraw_ = true;
                break;
            case SDL_KEYDOWN: {
                const SDL_Keysym& key = event.key.keysym;
                const bool enter =
                    key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
                if ((enter && (key.mod & KMOD_ALT) != 0) || key.scancode == SDL_SCANCODE_F11) {
                    if (event.key.repeat == 0) toggle_fullscreen();
                    break;
                }
                const uint16_t code = pc_key_code(key.scancode, key.sym, key.mod);
                if (code != 0) key_buffer_push(code);
                break;
            }
            case SDL_AUDIODEVICEREMOVED:
                if (event.adevice.iscapture == 0) audio_.device_removed(event.adevice.which);
                break;
            default:
                break;
        }
    }
}

void SdlBackend::take_frame(uint64_t now) {
    const int64_t latest = last_retrace_started(now);
    if (latest <= last_taken_) return;
    stats_.refreshes += static_cast<uint64_t>(latest - last_taken_);
    ++stats_.taken;
    last_taken_ = latest;
    render_rgb_frame(frame_rgb_.data());
    frame_pending_ = true;
}

uint64_t SdlBackend::time_to_host_refresh(uint64_t t) const {
    const uint64_t phase = (t - std::min(t, grid_anchor_ns_)) % host_period_ns_;
    return phase == 0 ? 0 : host_period_ns_ - phase;
}

bool SdlBackend::host_ready(uint64_t now) const {
    if (!grid_locked_) return true;
    return time_to_host_refresh(now) <= kPresentLeadNs;
}

uint64_t SdlBackend::present_wake_after(uint64_t now) const {
    if (window_ == nullptr || !grid_locked_ || !(frame_pending_ || redraw_)) return UINT64_MAX;
    const uint64_t to_refresh = time_to_host_refresh(now);
    if (to_refresh <= kPresentLeadNs) return now;
    return now + to_refresh - kPresentWakeNs;
}

void SdlBackend::note_present(uint64_t start, uint64_t end) {
    const uint64_t taken = end - start;
    if (grid_locked_) {
        // Returning well before the refresh the present was timed for: the display did not
        // make it wait. Many of those in a row and presents go out at once again.
        const uint64_t refresh_at = start + time_to_host_refresh(start);
        if (end + 300000 < refresh_at) {
            if (++early_returns_ >= kEarlyReturnsToUnlock) {
                grid_locked_ = false;
                grid_hits_ = 0;
            }
        } else {
            early_returns_ = 0;
            if (taken >= 100000) grid_anchor_ns_ = end;  // follows the host's clock as it drifts
        }
        return;
    }
    if (taken < kBlockedNs) return;
    // A long present is a vsync wait only if it ended on the host's refresh grid, like the one
    // before it; a present that is merely slow ends anywhere.
    if (last_blocked_end_ns_ != 0) {
        const uint64_t phase = (end - last_blocked_end_ns_) % host_period_ns_;
        const bool on_grid =
            phase <= kGridToleranceNs || host_period_ns_ - phase <= kGridToleranceNs;
        grid_hits_ = on_grid ? grid_hits_ + 1 : 0;
    }
    last_blocked_end_ns_ = end;
    if (grid_hits_ >= kGridHitsToLock) {
        grid_locked_ = true;
        grid_anchor_ns_ = end;
        early_returns_ = 0;
    }
}

bool SdlBackend::draw() {
    if (renderer_ == nullptr || frame_texture_ == nullptr) return false;
    SDL_UpdateTexture(frame_texture_, nullptr, frame_rgb_.data(), kScreenWidth * 3);
    int out_w = 0;
    int out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    ScalePlan plan = plan_scaling(Display.scale, out_w, out_h);
    if (plan.mode == ScaleMode::SharpBilinear && SDL_RenderTargetSupported(renderer_) == SDL_FALSE) {
        plan.mode = ScaleMode::Nearest43;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{plan.target.x, plan.target.y, plan.target.w, plan.target.h};
    if (plan.mode != ScaleMode::SharpBilinear) {
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    const int pw = kScreenWidth * plan.prescale_x;
    const int ph = kScreenHeight * plan.prescale_y;
    if (prescaled_ == nullptr || prescaled_w_ != pw || prescaled_h_ != ph) {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_TARGET, pw, ph);
        prescaled_w_ = pw;
        prescaled_h_ = ph;
        if (prescaled_ != nullptr) SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
    }
    if (prescaled_ == nullptr || SDL_SetRenderTarget(renderer_, prescaled_) != 0) {
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, prescaled_, nullptr, &target);
    return true;
}

void SdlBackend::present() {
    const uint64_t start = now_ns();
    if (!draw()) return;
    SDL_RenderPresent(renderer_);
    const uint64_t end = now_ns();
    if (frame_pending_) ++stats_.presented;
    frame_pending_ = false;
    redraw_ = false;
    note_present(start, end);
}

bool SdlBackend::create_textures() {
    frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                       SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
    if (frame_texture_ == nullptr) return false;
    SDL_SetTextureScaleMode(frame_texture_, SDL_ScaleModeNearest);
    return true;
}

void SdlBackend::destroy_textures() {
    if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
    if (frame_texture_ != nullptr) SDL_DestroyTexture(frame_texture_);
    prescaled_ = nullptr;
    frame_texture_ = nullptr;
    prescaled_w_ = prescaled_h_ = 0;
}

void SdlBackend::update_host_period() {
    SDL_DisplayMode mode{};
    if (window_ != nullptr && SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0) {
        host_period_ns_ = 1000000000u / static_cast<uint64_t>(mode.refresh_rate);
    } else {
        host_period_ns_ = 1000000000u / 60;
    }
    grid_locked_ = false;
    grid_hits_ = 0;
    last_blocked_end_ns_ = 0;
}

void SdlBackend::open_window() {
    if (window_ != nullptr) {
        redraw_ = true;
        return;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sarvel: cannot open a window: %s\n", SDL_GetError());
        platform_exit(255);
    }
    // Default 960x720 (3x by 3.6x), smaller where the desktop has no room for it.
    int w = kDefaultWindowWidth;
    int h = kDefaultWindowHeight;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (usable.w < w || usable.h < h)) {
        const PixelRect fit = fit_four_by_three(usable.w * 9 / 10, usable.h * 9 / 10);
        w = std::max(fit.w, kScreenWidth);
        h = std::max(fit.h, kScreenHeight);
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (Display.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("Sarvel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (window_ != nullptr) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
    if (window_ == nullptr || renderer_ == nullptr || !create_textures()) {
        std::fprintf(stderr, "sarvel: cannot open a window: %s\n", SDL_GetError());
        close_window();
        platform_exit(255);
    }
    SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
    SDL_ShowCursor(Display.fullscreen ? SDL_DISABLE : SDL_ENABLE);
    update_host_period();
    stats_ = SdlPresentStats{};
    last_taken_ = last_retrace_started(now_ns()) - 1;  // the cleared screen shows at once
    frame_pending_ = false;
    redraw_ = false;
}

void SdlBackend::close_window() {
    destroy_textures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
    frame_pending_ = false;
    redraw_ = false;
}

void SdlBackend::toggle_fullscreen() {
    if (window_ == nullptr) return;
    Display.fullscreen = !Display.fullscreen;
    SDL_SetWindowFullscreen(window_, Display.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(Display.fullscreen ? SDL_DISABLE : SDL_ENABLE);
    update_host_period();
    redraw_ = true;
}

bool SdlBackend::read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    if (!draw()) return false;
    w = 0;
    h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0);
    const bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0;
    SDL_RenderPresent(renderer_);
    return ok;
}

bool SdlBackend::resize_window(int w, int h) {
    if (window_ == nullptr) return false;
    SDL_SetWindowSize(window_, w, h);
    pump_events();
    return true;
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

void sdl_backend_install() {
    if (live == nullptr) live = new SdlBackend();
    platform_install(live);
}

SdlPresentStats sdl_present_stats() { return live != nullptr ? live->stats() : SdlPresentStats{}; }

bool sdl_read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    return live != nullptr && live->read_presented_frame(rgb, w, h);
}

bool sdl_resize_window(int w, int h) { return live != nullptr && live->resize_window(w, h); }
