// The browser backend: time from the audio clock (without sound, performance.now() stopped while
// the page is hidden, as a video player pauses), waits that yield to the browser, frames handed to
// the page at each picture start, keys from the page's key events, WebAudio fed from the music
// renderer inside platform calls.
#include "platform/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/backend.h"
#include "platform/escape_notice.h"
#include "platform/gentle_flashes.h"
#include "platform/live_backend.h"
#include "platform/present_pacing.h"
#include "platform/scaling.h"
#include "platform/web/web_js.h"
#include "platform/web/web_keys.h"

namespace {

constexpr uint64_t kMillisecondNs = 1000000;
// Audio is rendered in blocks of this size and kept this far ahead of what is heard. The show
// renders only while it runs, so the lead covers its longest stretch without a platform call.
constexpr int kAudioBlockFrames = 512;
constexpr uint64_t kAudioLeadMs = 200;
// Deviation: Sound stopping in the browser
// An output that has sound queued but plays none of it for this long has stopped for good
// (a suspended context, a lost device): the show goes on against the clock.
constexpr double kAudioStallMs = 2000;
constexpr std::size_t kConsoleKeysKept = 16;
// Frames handed to the page that its animation frames have not drawn yet.
constexpr int kPresentSlots = 4;

// Split at whole seconds so that the product cannot overflow however long the show runs.
uint64_t frames_in(uint64_t ns, int rate_hz) {
    const uint64_t rate = static_cast<uint64_t>(rate_hz);
    return ns / 1000000000u * rate + ns % 1000000000u * rate / 1000000000u;
}

uint64_t ns_for(double frames, int rate_hz) {
    return static_cast<uint64_t>(frames * 1e9 / rate_hz);
}

class WebBackend final : public LiveBackend {
public:
    WebBackend() : origin_ms_(sarvel_js_shown_ms()) {
        emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, this, true, &on_key);
    }

    // The audio clock (what has been heard) while sound plays, else performance.now().
    uint64_t clock_ns() override {
        uint64_t t = perf_ns();
        if (audio_ == Audio::Device) t = audio_origin_ns_ + ns_for(device_heard(), format_.rate_hz);
        last_now_ = std::max(last_now_, t);
        return last_now_;
    }

    void video_mode_changed(int mode) override {
        mode_ = mode;
        sarvel_js_video_mode(mode);
        if (mode == kModeGraphics) {
            start_frames();
            shown_scale_ = -1;
            pacing.reset();
        } else {
            stop_frames();
        }
    }

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }

    int read_console_key() override {
        while (console_keys_.empty()) sarvel_js_sleep(10);
        const int key = console_keys_.front();
        console_keys_.pop_front();
        return key;
    }
    void console_write(const char* text) override { sarvel_js_console_write(text); }
    void console_clear() override { sarvel_js_console_clear(); }

    std::vector<std::string> audio_device_names() override { return {}; }

    bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                    std::string& error) override {
        audio_close();
        if (render == nullptr || format.rate_hz <= 0 ||
            (format.channels != 1 && format.channels != 2)) {
            error = "unsupported audio format";
            return false;
        }
        if (device != nullptr) {
            const int rate = sarvel_js_audio_open(format.rate_hz, format.channels);
            if (rate <= 0) {
                error = "Web Audio is not available";
                return false;
            }
            format.rate_hz = rate;
        }
        format_ = format;
        render_ = render;
        user_ = user;
        rendered_ = 0;
        last_heard_ = 0;
        block_.assign(static_cast<std::size_t>(kAudioBlockFrames * format.channels), 0);
        const uint64_t now = clock_ns();
        audio_origin_ns_ = now;
        clock_base_ns_ = now;
        clock_base_frames_ = 0;
        stall_since_ms_ = sarvel_js_now_ms();
        audio_ = device != nullptr ? Audio::Device : Audio::Clock;
        render_ahead();
        return true;
    }

    uint64_t audio_heard_frames() override {
        uint64_t heard = 0;
        if (audio_ == Audio::Device) heard = static_cast<uint64_t>(device_heard());
        if (audio_ == Audio::Clock) {
            const uint64_t now = clock_ns();
            heard = clock_base_frames_ +
                    frames_in(now - std::min(now, clock_base_ns_), format_.rate_hz);
        }
        last_heard_ = std::max(last_heard_, std::min(heard, rendered_));
        return last_heard_;
    }

    bool audio_is_silent() override { return audio_ == Audio::Clock; }

    void audio_close() override {
        if (audio_ == Audio::Device) {
            sarvel_js_audio_close();
            rebase_perf_clock(clock_ns());
        }
        audio_ = Audio::None;
        render_ = nullptr;
        user_ = nullptr;
    }
    // One thread: the renderer runs only inside platform calls, never beside the show.
    void audio_lock() override {}
    void audio_unlock() override {}

    void shutdown() override { audio_close(); }

    // Keys typed in text mode wait for a console read; the few a user types ahead are kept.
    void push_console_key(int key) {
        if (console_keys_.size() < kConsoleKeysKept) console_keys_.push_back(key);
    }
    int mode() const { return mode_; }

private:
    enum class Audio { None, Clock, Device };

    static EM_BOOL on_key(int, const EmscriptenKeyboardEvent* event, void* self_ptr);

    // Deviation: Hidden page in the browser
    // Without sound the show's time stands still while nobody sees it, and goes on from the same
    // moment when the page is shown again.
    uint64_t perf_ns() const {
        const double ms = sarvel_js_shown_ms() - origin_ms_;
        return ms > 0 ? static_cast<uint64_t>(ms * 1e6) : 0;
    }

    // The shown time carries on from t, the audio time reached, so the clock does not jump.
    void rebase_perf_clock(uint64_t t_ns) {
        origin_ms_ = sarvel_js_shown_ms() - static_cast<double>(t_ns) / 1e6;
    }

    // Yields to the browser until the clock reaches t (the audio clock runs with
    // performance.now(), so the difference is the time to wait).
    void sleep_until(uint64_t t_ns) override {
        const uint64_t now = clock_ns();
        const double ms = t_ns > now ? static_cast<double>(t_ns - now) / 1e6 : 0.0;
        sarvel_js_sleep(ms);
    }

    // Heard frames of the device, clamped to what was rendered; watched for a stall.
    double device_heard() {
        double heard = std::min(sarvel_js_audio_heard(), static_cast<double>(rendered_));
        const double now_ms = sarvel_js_now_ms();
        if (heard > device_last_heard_ || rendered_ < device_last_heard_ + format_.rate_hz / 10.0) {
            stall_since_ms_ = now_ms;
        }
        device_last_heard_ = std::max(device_last_heard_, heard);
        if (now_ms - stall_since_ms_ > kAudioStallMs) {
            fall_back_to_clock();
        }
        return device_last_heard_;
    }

    void fall_back_to_clock() {
        sarvel_js_audio_close();
        const uint64_t heard = static_cast<uint64_t>(device_last_heard_);
        audio_ = Audio::Clock;
        clock_base_frames_ = heard;
        clock_base_ns_ = audio_origin_ns_ + ns_for(device_last_heard_, format_.rate_hz);
        rebase_perf_clock(clock_base_ns_);
        std::fputs("sarvel: the sound output stopped; the show goes on without sound\n", stderr);
    }

    void render_ahead() {
        if (audio_ == Audio::None || render_ == nullptr) return;
        const uint64_t due =
            audio_heard_frames() + frames_in(kAudioLeadMs * kMillisecondNs, format_.rate_hz);
        while (rendered_ < due && render_ != nullptr) {
            std::fill(block_.begin(), block_.end(), int16_t{0});
            render_(user_, block_.data(), kAudioBlockFrames);
            rendered_ += kAudioBlockFrames;
            if (audio_ == Audio::Device) {
                sarvel_js_audio_write(block_.data(), kAudioBlockFrames, format_.channels);
            }
        }
    }

    void service() override { render_ahead(); }
    void present_frame(uint64_t refresh) override;

    double origin_ms_;
    uint64_t last_now_ = 0;  // the clock never goes back
    int mode_ = kModeText;
    std::vector<uint8_t> shown_screen_ = std::vector<uint8_t>(kScreenBytes);
    uint8_t shown_dac_[256][3] = {};
    int shown_scale_ = -1;  // none shown yet
    bool shown_notice_ = false;
    std::vector<uint8_t> rgb_ = std::vector<uint8_t>(kScreenBytes * 3);
    std::vector<std::vector<uint8_t>> rgba_ = std::vector<std::vector<uint8_t>>(
        kPresentSlots, std::vector<uint8_t>(kScreenBytes * 4, 255));
    std::deque<int> console_keys_;

    Audio audio_ = Audio::None;
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* user_ = nullptr;
    std::vector<int16_t> block_;
    uint64_t rendered_ = 0;
    uint64_t last_heard_ = 0;
    uint64_t audio_origin_ns_ = 0;
    double device_last_heard_ = 0;
    double stall_since_ms_ = 0;
    uint64_t clock_base_ns_ = 0;
    uint64_t clock_base_frames_ = 0;

public:
    uint64_t unchanged = 0;  // frames taken equal to the one shown
    uint64_t withheld = 0;   // frames taken while the page was hidden
    PresentPacing pacing{kPresentSlots};
    // The page's animation frame: the frame to draw now, or nullptr when none came.
    const uint8_t* take_frame() {
        const int slot = pacing.choose();
        return slot < 0 ? nullptr : rgba_[static_cast<std::size_t>(slot)].data();
    }
    int scale() const { return static_cast<int>(Display.scale); }
};

WebBackend* live = nullptr;

EM_BOOL WebBackend::on_key(int, const EmscriptenKeyboardEvent* event, void* self_ptr) {
    auto* self = static_cast<WebBackend*>(self_ptr);
    const bool enter =
        std::strcmp(event->code, "Enter") == 0 || std::strcmp(event->code, "NumpadEnter") == 0;
    if ((enter && event->altKey) || std::strcmp(event->code, "F11") == 0) {
        if (!event->repeat) sarvel_js_toggle_fullscreen();
        return EM_TRUE;
    }
    WebKeyModifiers mod;
    mod.shift = event->shiftKey != 0;
    mod.ctrl = event->ctrlKey != 0;
    mod.alt = event->altKey != 0;
    const uint16_t code = web_key_code(event->code, event->key, mod);
    if (code == 0) return EM_FALSE;
    // The console is read in text mode, the BIOS buffer in graphics mode, as on the PC.
    if (self->mode() == kModeGraphics) {
        key_buffer_push(code);
    } else {
        self->push_console_key(code & 0xFF);
    }
    // The browser's own shortcuts (reload, developer tools, tabs) keep working; other keys are
    // the show's alone.
    const bool shortcut = event->ctrlKey || event->metaKey || event->altKey ||
                          (event->code[0] == 'F' && event->code[1] >= '1' && event->code[1] <= '9');
    return shortcut ? EM_FALSE : EM_TRUE;
}

// Hands the page the picture of this refresh as it stands: Screen through the colour table,
// with the Esc notice over it once a first Esc was taken.
void WebBackend::present_frame(uint64_t refresh) {
    const bool must_show = take_refresh_mark();
    // Nobody draws a hidden page's frames; the first one that differs from the last handed over
    // goes to the page once it is shown again.
    if (sarvel_js_page_hidden() != 0) {
        ++withheld;
        return;
    }
    // A picture equal to the one on screen is not handed over again (still pictures cost
    // nothing), unless the scaling or the notice changed.
    const int scale = static_cast<int>(Display.scale);
    const bool notice = escape_notice_due();
    if (scale == shown_scale_ && notice == shown_notice_ && presented_frame_settled() &&
        std::memcmp(shown_screen_.data(), Screen, kScreenBytes) == 0 &&
        std::memcmp(shown_dac_, Dac.rgb, sizeof shown_dac_) == 0) {
        ++unchanged;
        return;
    }
    std::memcpy(shown_screen_.data(), Screen, kScreenBytes);
    std::memcpy(shown_dac_, Dac.rgb, sizeof shown_dac_);
    shown_scale_ = scale;
    shown_notice_ = notice;
    render_rgb_frame(rgb_.data());
    soften_presented_frame(rgb_.data());
    // Deviation: Presenting in the browser
    // The page draws on its own animation frames; the pacing picks which waiting frame each
    // draws, so a flash is not replaced by the next refresh before it is drawn.
    std::vector<uint8_t>& rgba = rgba_[static_cast<std::size_t>(pacing.offer(refresh, must_show))];
    for (std::size_t p = 0; p < kScreenBytes; ++p) {
        rgba[4 * p] = rgb_[3 * p];
        rgba[4 * p + 1] = rgb_[3 * p + 1];
        rgba[4 * p + 2] = rgb_[3 * p + 2];
    }
    if (notice) draw_escape_notice(rgba.data(), 4);
    sarvel_js_present(rgba.data(), scale);
}

}  // namespace

void web_backend_install() {
    if (live == nullptr) live = new WebBackend();
    platform_install(live);
}

WebPresentStats web_present_stats() {
    if (live == nullptr) return {};
    const LiveFrameStats& f = live->frame_stats();
    WebPresentStats s;
    s.refreshes = f.refreshes;
    s.taken = f.taken;
    s.missed = f.missed;
    s.max_late_ns = f.max_late_ns;
    s.late = f.late;
    s.unchanged = live->unchanged;
    s.withheld = live->withheld;
    return s;
}

int web_page_choice(const char* key, int fallback) { return sarvel_js_choice(key, fallback); }

// Called by the page.
extern "C" {

// Where the picture goes on a canvas of w x h device pixels: x, y, w, h of the target and the
// integer prescale (x, y) of sharp bilinear, whose mode comes back as out[6] (0 nearest).
EMSCRIPTEN_KEEPALIVE void sarvel_web_plan(int mode, int w, int h, int* out) {
    const ScalePlan plan = plan_scaling(static_cast<ScaleMode>(mode), w, h);
    out[0] = plan.target.x;
    out[1] = plan.target.y;
    out[2] = plan.target.w;
    out[3] = plan.target.h;
    out[4] = plan.prescale_x;
    out[5] = plan.prescale_y;
    out[6] = plan.mode == ScaleMode::SharpBilinear ? 1 : 0;
}

// Refreshes of the show since graphics mode began: total, frames taken, refreshes that passed
// without a frame taken (the show was late), the latest take after a picture start (µs) and
// the frames taken more than 2 ms after their picture start, those equal to the one shown, and
// those taken while the page was hidden.
EMSCRIPTEN_KEEPALIVE void sarvel_web_stats(double* out) {
    const WebPresentStats s = web_present_stats();
    out[0] = static_cast<double>(s.refreshes);
    out[1] = static_cast<double>(s.taken);
    out[2] = static_cast<double>(s.missed);
    out[3] = static_cast<double>(s.max_late_ns) / 1000.0;
    out[4] = static_cast<double>(s.late);
    out[5] = static_cast<double>(s.unchanged);
    out[6] = static_cast<double>(s.withheld);
}

// Called on each of the page's animation frames while a frame waits: the 320x200 RGBA frame to
// draw, or 0 when none.
EMSCRIPTEN_KEEPALIVE const uint8_t* sarvel_web_take_frame() {
    return live != nullptr ? live->take_frame() : nullptr;
}

// Frames handed over that no animation frame drew, and of them flashes and scene starts.
EMSCRIPTEN_KEEPALIVE void sarvel_web_pacing(double* out) {
    const PresentPacing::Stats s = live != nullptr ? live->pacing.stats() : PresentPacing::Stats{};
    out[0] = static_cast<double>(s.left_out);
    out[1] = static_cast<double>(s.must_show_left_out);
    out[2] = static_cast<double>(s.held_for_must_show);
}

// The time the music is heard at, in sample frames (for the page's tests and measurements).
EMSCRIPTEN_KEEPALIVE double sarvel_web_heard_frames() {
    return live != nullptr ? static_cast<double>(live->audio_heard_frames()) : 0.0;
}

}  // extern "C"
