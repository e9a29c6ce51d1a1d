// The browser backend: time from the audio clock (without sound, performance.now() stopped while
// the page is hidden, as a video player pauses), waits that yield to the browser, frames handed to
// the page at each picture start, keys from the page's key events, WebAudio fed from the music
// renderer inside platform calls, and time control (platform/time_control.h) for the keys and
// the page's controls.
#include "platform/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/backend.h"
#include "platform/escape_notice.h"
#include "platform/gentle_flashes.h"
#include "platform/live_backend.h"
#include "platform/platform_checkpoint.h"
#include "platform/present_pacing.h"
#include "platform/scaling.h"
#include "platform/time_control.h"
#include "platform/web/web_js.h"
#include "platform/web/web_keys.h"

namespace {

constexpr uint64_t kMillisecondNs = 1000000;
// Audio is rendered in blocks of this size and kept this far ahead of what is heard. The show
// renders only while it runs, so the lead covers its longest stretch without a platform call.
constexpr int kAudioBlockFrames = 512;
constexpr uint64_t kAudioLeadMs = 200;
// Sound is topped up once this many blocks are due, all in one hand-over to the output: each
// hand-over is a buffer the audio context schedules, and the lead leaves room for them to come
// four times less often.
constexpr int kAudioBatchBlocks = 4;
// A batch is rendered before a wait at least this long: the waits of a retrace (to its end, in
// its millisecond steps) are too short to absorb it, and a picture start would be taken late.
constexpr uint64_t kRenderBeforeWaitNs = 4 * kMillisecondNs;
// Deviation: Sound stopping in the browser
// An output that has sound queued but plays none of it for this long has stopped for good
// (a suspended context, a lost device): the show goes on against the clock.
constexpr double kAudioStallMs = 2000;
constexpr std::size_t kConsoleKeysKept = 16;
// A seek yields to the browser at most this often.
constexpr double kSeekYieldMs = 50;
// The longest single yield to the browser while paused; a key or a control ends it at once.
constexpr uint64_t kLongestYieldNs = 10000000000ull;
// The rate the page asks of its audio context (web/page.js).
constexpr int kPageAudioRateHz = 48000;
// Frames handed to the page that its animation frames have not drawn yet.
constexpr int kPresentSlots = 8;
// Deviation: Presenting in the browser
// With sound, the show runs this far ahead of what is heard, and each picture is drawn when its
// time is heard: a stall of the page's thread (the browser's garbage collection, up to some
// 20 ms at once) then finds the pictures due already taken, where a show that ran at the time
// heard would take them late. Keys reach the show this much before what it draws for them is
// seen; a pause lands on the picture the show has reached, the sound playing on up to it.
constexpr uint64_t kShowLeadNs = 40 * kMillisecondNs;

// The show's lead after this much of an output node's sound was heard: it grows by a quarter of
// the time heard, so that the show's clock never jumps (a jump would leave out the refreshes in
// it) and the show runs a quarter faster for the first 160 ms of each start of the sound.
uint64_t show_lead_after(uint64_t heard_ns) { return std::min(kShowLeadNs, heard_ns / 4); }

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

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }

    int read_console_key() override {
        while (console_keys_.empty()) {
            // The run made ahead waits for no key: the page's Start ends it here too.
            if (ahead() && platform_restart_pending()) throw RestartRequested{};
            sarvel_js_sleep(10);
        }
        const int key = console_keys_.front();
        console_keys_.pop_front();
        return key;
    }

    std::vector<std::string> audio_device_names() override { return {}; }
    bool audio_is_silent() override { return audio_ == Audio::Clock; }
    // One thread: the renderer runs only inside platform calls, never beside the show.
    void audio_lock() override {}
    void audio_unlock() override {}

    void shutdown() override { audio_close(); }

    // Keys typed in text mode wait for a console read; the few a user types ahead are kept.
    void push_console_key(int key) {
        if (console_keys_.size() < kConsoleKeysKept) console_keys_.push_back(key);
    }
    int mode() const { return mode_; }
    // A key of the page's key events in graphics mode: time control's, or the show's.
    void key(uint16_t code) {
        key_pressed(code);
        controlled();
    }
    // After an action of time control from outside the show's own calls (a key event, a
    // control of the page): a seek drops the frames still waiting to be drawn, and the show,
    // waiting in a yield, goes on at once.
    void controlled() {
        if (seeking()) {
            first_drawn = -1;
            pacing.reset();
            // The frame dropped may be the one the seek lands on: that is handed over again,
            // and drawn whatever comes after it.
            shown_scale_ = -1;
            landing_ = true;
        }
        sarvel_js_wake();
    }
    // The picture on screen (RGB, as the show drew it), for the page's screenshot.
    const uint8_t* frame_on_screen() const { return last_frame(); }

protected:
    // The audio clock (what has been heard) and the show's lead on it while sound plays, else
    // performance.now().
    uint64_t clock_ns() override {
        uint64_t t = perf_ns();
        if (audio_ == Audio::Device && !held_) {
            const uint64_t heard = ns_for(device_heard(), format_.rate_hz);
            lead_ns_ = show_lead_after(heard);
            t = audio_origin_ns_ + heard + lead_ns_;
        }
        last_now_ = std::max(last_now_, t);
        return last_now_;
    }

    // Yields to the browser until the clock reaches t (the audio clock runs with
    // performance.now(), so the difference is the time to wait). Before a long wait the sound
    // due is rendered first: the show's work for this moment (a frame taken) is done, and the
    // wait absorbs the time it takes.
    void sleep_until(uint64_t t_ns) override {
        if (t_ns >= clock_ns() + kRenderBeforeWaitNs) render_ahead(batch_frames());
        const uint64_t now = clock_ns();
        const double ms = t_ns > now ? static_cast<double>(t_ns - now) / 1e6 : 0.0;
        sarvel_js_sleep(ms);
    }

    // A loop of busy reads yields until what it reads may change: at the retrace edges (the
    // music's status and its sync events are read for the picture the next retrace leads to),
    // when the sound queued runs low, or when a key or a control of the page ends the
    // yield early (sarvel_js_wake). Each yield costs a timer and Asyncify's unwinding and
    // rewinding of the show's stack, so looking every millisecond would cost the page more than
    // the show's own work.
    bool sleep_until_change(uint64_t t_ns) override {
        sleep_until(std::min(t_ns, next_render_ns()));
        return true;
    }

    // Paused: a yield to the browser that a key or a control of the page cuts short
    // (sarvel_js_wake), so a pause costs no CPU and ends at once.
    void wait_for_input(uint64_t max_ns) override {
        // No deadline (kNoDeadline) is a long yield, not a sum that wraps round to none at all.
        sleep_until(clock_ns() + std::min(max_ns, kLongestYieldNs));
        // A screenshot's notice that has run out goes from the still picture.
        if (time_notice_text() != shown_saved_ && refresh_on_screen() > 0) {
            present_frame(refresh_on_screen());
        }
    }

    void mode_switched(int mode) override {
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
    void write_console(const char* text) override { sarvel_js_console_write(text); }
    void clear_console() override { sarvel_js_console_clear(); }

    bool output_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                     std::string& error, bool held) override;
    uint64_t output_heard_frames() override;
    void output_close() override;
    void output_hold(OutputPosition& at) override;
    void output_resume(const OutputPosition& from) override;

    // While a seek runs the show without waiting, the page is given a moment now and then, so
    // that it stays responsive and its input (another seek, a pause) is taken.
    void service() override {
        // Only when the output is about to run short: otherwise the sound waits for the next
        // yield.
        render_ahead(lead_frames() - low_frames() + 1);
        if (!seeking()) return;
        const double now_ms = sarvel_js_now_ms();
        if (now_ms - seek_yield_ms_ < kSeekYieldMs) return;
        sarvel_js_sleep(0);
        seek_yield_ms_ = sarvel_js_now_ms();
    }
    void present_frame(uint64_t refresh) override;
    // The page's animation frames draw a picture only once its start has come (take_frame).
    bool takes_pictures_ahead() const override { return true; }
    uint64_t present_delay_ns() const override {
        return audio_ == Audio::Device && !held_ ? lead_ns_ : 0;
    }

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

    // Heard frames of the output node open now, clamped to what it was given; watched for a
    // stall.
    double device_heard() {
        double heard = std::min(sarvel_js_audio_heard(), static_cast<double>(node_written_));
        const double now_ms = sarvel_js_now_ms();
        if (heard > device_last_heard_ ||
            static_cast<double>(node_written_) < device_last_heard_ + format_.rate_hz / 10.0) {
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
        audio_ = Audio::Clock;
        clock_base_frames_ = node_base_frames_ + static_cast<uint64_t>(device_last_heard_);
        clock_base_ns_ = audio_origin_ns_ + lead_ns_ + ns_for(device_last_heard_, format_.rate_hz);
        rebase_perf_clock(clock_base_ns_);
        std::fputs("sarvel: the sound output stopped; the show goes on without sound\n", stderr);
    }

    // Hands the output node samples, kept also in `recent_` so that a pause can play on from
    // the frame heard.
    void write_samples(const int16_t* samples, int frames) {
        const auto channels = static_cast<std::size_t>(format_.channels);
        recent_.insert(recent_.end(), samples,
                       samples + static_cast<std::size_t>(frames) * channels);
        rendered_ += static_cast<uint64_t>(frames);
        const std::size_t keep = (lead_frames() + 4 * kAudioBlockFrames) * channels;
        if (recent_.size() > keep) {
            const std::size_t drop = (recent_.size() - keep) / channels * channels;
            recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        if (audio_ == Audio::Device) {
            sarvel_js_audio_write(samples, frames, format_.channels);
            node_written_ += static_cast<uint64_t>(frames);
        }
    }

    // How far ahead of what is heard the sound is rendered, in sample frames.
    uint64_t lead_frames() const {
        return frames_in(kAudioLeadMs * kMillisecondNs, format_.rate_hz);
    }

    // The clock's time at which the sound queued falls to half the lead (now when it has), or
    // the far future when nothing renders. Every long yield tops the sound up first, so a wait
    // is cut short for it only where nothing else wakes the show for that long.
    uint64_t next_render_ns() {
        if (audio_ == Audio::None || held_ || render_ == nullptr) return UINT64_MAX;
        const uint64_t low = low_frames();
        const uint64_t heard = output_heard_frames();
        const uint64_t now = clock_ns();
        if (rendered_ < heard + low) return now;
        return now + ns_for(static_cast<double>(rendered_ - heard - low + 1), format_.rate_hz);
    }
    uint64_t low_frames() const { return lead_frames() / 2; }

    // Renders the sound up to the lead ahead of what is heard, handed over in one piece, once at
    // least `min_frames` are due.
    void render_ahead(uint64_t min_frames = 1) {
        if (audio_ == Audio::None || held_ || render_ == nullptr) return;
        const uint64_t due = output_heard_frames() + lead_frames();
        if (rendered_ >= due || due - rendered_ < min_frames) return;
        const auto channels = static_cast<std::size_t>(format_.channels);
        const uint64_t blocks = (due - rendered_ + kAudioBlockFrames - 1) / kAudioBlockFrames;
        batch_.assign(static_cast<std::size_t>(blocks) * kAudioBlockFrames * channels, 0);
        int frames = 0;
        for (uint64_t b = 0; b < blocks && render_ != nullptr; ++b) {
            render_(user_, batch_.data() + static_cast<std::size_t>(frames) * channels,
                    kAudioBlockFrames);
            frames += kAudioBlockFrames;
        }
        if (frames > 0) write_samples(batch_.data(), frames);
    }

    uint64_t batch_frames() const {
        return static_cast<uint64_t>(kAudioBatchBlocks) * kAudioBlockFrames;
    }

    double origin_ms_;
    // The output's rate that the run made ahead assumed, until an output is opened for real.
    int ahead_rate_ = 0;
    uint64_t last_now_ = 0;  // the clock never goes back
    uint64_t lead_ns_ = 0;   // the show's lead on the sound at the last reading of the clock
    double seek_yield_ms_ = 0;
    int mode_ = kModeText;
    std::vector<uint8_t> shown_rgb_ = std::vector<uint8_t>(kScreenBytes * 3);
    int shown_scale_ = -1;  // none shown yet
    // The next frame handed over is the first of the show or of a seek: it is drawn.
    bool landing_ = true;
    bool shown_notice_ = false;
    std::string shown_overlay_;
    std::string shown_saved_;
    std::vector<uint8_t> rgb_ = std::vector<uint8_t>(kScreenBytes * 3);
    std::vector<std::vector<uint8_t>> rgba_ = std::vector<std::vector<uint8_t>>(
        kPresentSlots, std::vector<uint8_t>(kScreenBytes * 4, 255));
    std::deque<int> console_keys_;

    Audio audio_ = Audio::None;
    bool held_ = false;  // asks the renderer for nothing, heard stands, no output node open
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* user_ = nullptr;
    std::vector<int16_t> batch_;
    uint64_t rendered_ = 0;
    uint64_t last_heard_ = 0;
    std::deque<int16_t> recent_;  // the last samples rendered, up to rendered_
    // The output node open now: the show's time at its first sample, the stream frame of that
    // sample, what it was given.
    uint64_t audio_origin_ns_ = 0;
    uint64_t node_base_frames_ = 0;
    uint64_t node_written_ = 0;
    double device_last_heard_ = 0;
    double stall_since_ms_ = 0;
    uint64_t clock_base_ns_ = 0;
    uint64_t clock_base_frames_ = 0;

public:
    uint64_t unchanged = 0;  // frames taken equal to the one shown
    uint64_t withheld = 0;   // frames taken while the page was hidden
    PresentPacing pacing{kPresentSlots};
    // The refreshes of the frames the page's animation frames drew: the first since the show
    // started or last sought, and the last.
    int64_t first_drawn = -1;
    int64_t last_drawn = -1;
    uint64_t drawn_in_graphics = 0;
    // The page's animation frame: the frame to draw now, or nullptr when none came (or none
    // whose picture start has come).
    const uint8_t* take_frame() {
        const int slot = pacing.choose(showable_refresh());
        if (slot < 0) return nullptr;
        last_drawn = static_cast<int64_t>(pacing.last_chosen());
        if (first_drawn < 0) first_drawn = last_drawn;
        return rgba_[static_cast<std::size_t>(slot)].data();
    }
    int scale() const { return static_cast<int>(Display.scale); }
};

bool WebBackend::output_open(const char* device, AudioFormat& format, AudioRenderFn render,
                             void* user, std::string& error, bool held) {
    output_close();
    if (render == nullptr || format.rate_hz <= 0 ||
        (format.channels != 1 && format.channels != 2)) {
        error = "unsupported audio format";
        return false;
    }
    if (device != nullptr && ahead()) {
        // Before Start the page has no audio context yet: the rate is the one it asks hers for.
        format.rate_hz = kPageAudioRateHz;
        ahead_rate_ = kPageAudioRateHz;
    } else if (device != nullptr) {
        const int rate = sarvel_js_audio_open(format.rate_hz, format.channels);
        // The checkpoints made ahead assumed an output at the page's rate.
        if (ahead_rate_ != 0 && rate != ahead_rate_) platform_backend_changed();
        ahead_rate_ = 0;
        if (rate <= 0) {
            error = "Web Audio is not available";
            return false;
        }
        format.rate_hz = rate;
        // Opened held (during a seek): the node is made when the show plays.
        if (held) sarvel_js_audio_close();
    }
    format_ = format;
    render_ = render;
    user_ = user;
    rendered_ = 0;
    last_heard_ = 0;
    recent_.clear();
    const uint64_t now = clock_ns();
    audio_origin_ns_ = now;
    node_base_frames_ = 0;
    node_written_ = 0;
    device_last_heard_ = 0;
    clock_base_ns_ = now;
    clock_base_frames_ = 0;
    stall_since_ms_ = sarvel_js_now_ms();
    audio_ = device != nullptr ? Audio::Device : Audio::Clock;
    held_ = held;
    render_ahead();
    return true;
}

uint64_t WebBackend::output_heard_frames() {
    if (held_) return last_heard_;
    uint64_t heard = 0;
    if (audio_ == Audio::Device) {
        heard = node_base_frames_ + static_cast<uint64_t>(device_heard());
    }
    // (A stall seen just now has made it the clock.)
    if (audio_ == Audio::Clock) {
        const uint64_t now = clock_ns();
        heard =
            clock_base_frames_ + frames_in(now - std::min(now, clock_base_ns_), format_.rate_hz);
    }
    last_heard_ = std::max(last_heard_, std::min(heard, rendered_));
    return last_heard_;
}

void WebBackend::output_close() {
    if (audio_ == Audio::Device && !held_) {
        const uint64_t now = clock_ns();
        sarvel_js_audio_close();
        rebase_perf_clock(now);
    }
    audio_ = Audio::None;
    held_ = false;
    render_ = nullptr;
    user_ = nullptr;
}

// Deviation: Time control
// The output node plays on up to the show's time (the lead ahead of what is heard) and no
// further; what it had not played by then is kept and played first when the show goes on.
void WebBackend::output_hold(OutputPosition& at) {
    at = OutputPosition{};
    if (audio_ == Audio::None) return;
    if (held_) {
        at.heard = at.rendered = last_heard_;
        return;
    }
    at.heard = output_heard_frames();
    // The show's time, read once: it gives the lead to play on by, and the clock runs on from it
    // while held.
    const uint64_t now = clock_ns();
    if (audio_ == Audio::Device) {
        at.heard = std::min(rendered_, at.heard + frames_in(lead_ns_, format_.rate_hz));
    }
    at.rendered = rendered_;
    const auto channels = static_cast<std::size_t>(format_.channels);
    const uint64_t recent_first = rendered_ - recent_.size() / channels;
    const uint64_t from = std::max(at.heard, recent_first);
    at.pending.assign(
        recent_.begin() + static_cast<std::ptrdiff_t>((from - recent_first) * channels),
        recent_.end());
    if (audio_ == Audio::Device) {
        sarvel_js_audio_stop_at(static_cast<double>(at.heard - node_base_frames_));
        rebase_perf_clock(now);
    }
    held_ = true;
    last_heard_ = at.heard;
}

void WebBackend::output_resume(const OutputPosition& from) {
    if (!held_ || audio_ == Audio::None) return;
    const uint64_t now = clock_ns();
    held_ = false;
    last_heard_ = from.heard;
    recent_.clear();
    const auto channels = static_cast<std::size_t>(format_.channels);
    if (audio_ == Audio::Device &&
        sarvel_js_audio_open(format_.rate_hz, format_.channels) != format_.rate_hz) {
        std::fputs(
            "sarvel: the sound output cannot be opened again; the show goes on without "
            "sound\n",
            stderr);
        audio_ = Audio::Clock;
    }
    if (audio_ == Audio::Device) {
        audio_origin_ns_ = now;
        node_base_frames_ = from.heard;
        node_written_ = 0;
        device_last_heard_ = 0;
        stall_since_ms_ = sarvel_js_now_ms();
        rendered_ = from.heard;
        const std::size_t frames = from.pending.size() / channels;
        for (std::size_t at = 0; at < frames; at += kAudioBlockFrames) {
            const int n = static_cast<int>(std::min<std::size_t>(kAudioBlockFrames, frames - at));
            write_samples(from.pending.data() + at * channels, n);
        }
    } else {
        clock_base_frames_ = from.heard;
        clock_base_ns_ = now;
        rendered_ = std::max(from.rendered, from.heard);
    }
    render_ahead();
}

WebBackend* live = nullptr;
// The page's Start was pressed: before it the page's start screen has the keys.
bool start_pressed = false;

EM_BOOL WebBackend::on_key(int, const EmscriptenKeyboardEvent* event, void* self_ptr) {
    if (!start_pressed) return EM_FALSE;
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
    const TimeAction action = time_action_for_key(code);
    // The console is read in text mode, the BIOS buffer in graphics mode, as on the PC; there
    // time control takes its keys first.
    if (self->mode() == kModeGraphics) {
        // A key held down toggles nothing over and over; seeks and steps repeat.
        const bool toggles = action == TimeAction::Pause || action == TimeAction::Overlay ||
                             action == TimeAction::Screenshot;
        if (!(toggles && event->repeat)) self->key(code);
    } else {
        self->push_console_key(code & 0xFF);
    }
    // The browser's own shortcuts (reload, developer tools, tabs) keep working; other keys are
    // the show's alone, and F1 is the overlay's, not the browser's help.
    if (action == TimeAction::Overlay) return EM_TRUE;
    const bool shortcut = event->ctrlKey || event->metaKey || event->altKey ||
                          (event->code[0] == 'F' && event->code[1] >= '1' && event->code[1] <= '9');
    return shortcut ? EM_FALSE : EM_TRUE;
}

// Hands the page the picture of this refresh as it stands: the frame taken from Screen through
// the colour table, with the Esc notice over it once a first Esc was taken, the overlay and a
// screenshot's notice.
void WebBackend::present_frame(uint64_t refresh) {
    const bool must_show = take_refresh_mark() || landing_;
    landing_ = false;
    // Nobody draws a hidden page's frames; the first one that differs from the last handed over
    // goes to the page once it is shown again.
    if (sarvel_js_page_hidden() != 0) {
        ++withheld;
        return;
    }
    // A picture equal to the one on screen is not handed over again (still pictures cost
    // nothing), unless the scaling or what is drawn over it changed.
    const int scale = static_cast<int>(Display.scale);
    const bool notice = escape_notice_due();
    const std::string overlay = time_overlay_shown() ? time_overlay_text(refresh) : "";
    const std::string saved = time_notice_text();
    const uint8_t* picture = last_frame();
    if (scale == shown_scale_ && notice == shown_notice_ && overlay == shown_overlay_ &&
        saved == shown_saved_ && presented_frame_settled() &&
        std::memcmp(shown_rgb_.data(), picture, kScreenBytes * 3) == 0) {
        ++unchanged;
        return;
    }
    std::memcpy(shown_rgb_.data(), picture, kScreenBytes * 3);
    shown_scale_ = scale;
    shown_notice_ = notice;
    shown_overlay_ = overlay;
    shown_saved_ = saved;
    std::memcpy(rgb_.data(), picture, kScreenBytes * 3);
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
    if (!overlay.empty()) draw_text_box(rgba.data(), 4, overlay, 1);
    if (!saved.empty()) draw_text_box(rgba.data(), 4, saved, notice ? -12 : -1);
    sarvel_js_present(rgba.data(), scale);
}

}  // namespace

void web_backend_install() {
    if (live == nullptr) live = new WebBackend();
    platform_install(live);
}

bool web_ahead_begin() {
    if (live == nullptr || start_pressed) return false;
    live->begin_ahead();
    return true;
}

void web_ahead_end() {
    if (live != nullptr && live->ahead()) live->end_ahead();
}

void web_wait_for_start() {
    while (!start_pressed) sarvel_js_sleep(1000);
}

bool web_page_screenshot(const uint8_t* rgb, const std::string& name) {
    return sarvel_js_screenshot(rgb, name.c_str()) != 0;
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
    s.ahead = f.ahead;
    s.woke_late = f.woke_late;
    return s;
}

int web_page_choice(const char* key, int fallback) { return sarvel_js_choice(key, fallback); }

// Called by the page.
extern "C" {

// The page's Start: a run made ahead stops at its next safe point (it yields every
// kSeekYieldMs), and the show starts.
EMSCRIPTEN_KEEPALIVE void sarvel_web_start() {
    start_pressed = true;
    if (live != nullptr && live->ahead()) platform_request_restart();
    sarvel_js_wake();
}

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

// The taps of sharp bilinear along one axis (0 across, 1 down) of the picture's target on a
// canvas of w x h device pixels: three numbers a pixel (source pixel, neighbour, weight of 256),
// `*count` of them. The page draws the filter itself along an axis the browser cannot scale by
// a whole number. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const int32_t* sarvel_web_plan_taps(int mode, int w, int h, int axis,
                                                         int* count) {
    static std::vector<int32_t> out;
    const ScalePlan plan = plan_scaling(static_cast<ScaleMode>(mode), w, h);
    std::vector<ScaleTap> taps;
    if (axis == 0) {
        make_scale_taps(taps, plan.target.w, kScreenWidth, plan.prescale_x,
                        plan.mode == ScaleMode::SharpBilinear);
    } else {
        make_scale_taps(taps, plan.target.h, kScreenHeight, plan.prescale_y,
                        plan.mode == ScaleMode::SharpBilinear);
    }
    out.clear();
    for (const ScaleTap& t : taps) out.insert(out.end(), {t.s0, t.s1, t.w});
    *count = static_cast<int>(taps.size());
    return out.data();
}

// Refreshes of the show since graphics mode began: total, frames taken, refreshes that passed
// without a frame taken (the show was late), the latest take after a picture was due on screen
// (µs) and the frames taken more than 2 ms after it was due, those equal to the one shown,
// those taken while the page was hidden, those taken as the sleep to their picture start began,
// and of them those whose sleep ended more than 2 ms after it was due.
EMSCRIPTEN_KEEPALIVE void sarvel_web_stats(double* out) {
    const WebPresentStats s = web_present_stats();
    out[0] = static_cast<double>(s.refreshes);
    out[1] = static_cast<double>(s.taken);
    out[2] = static_cast<double>(s.missed);
    out[3] = static_cast<double>(s.max_late_ns) / 1000.0;
    out[4] = static_cast<double>(s.late);
    out[5] = static_cast<double>(s.unchanged);
    out[6] = static_cast<double>(s.withheld);
    out[7] = static_cast<double>(s.ahead);
    out[8] = static_cast<double>(s.woke_late);
}

// Whether frames handed over still wait for an animation frame to draw them.
EMSCRIPTEN_KEEPALIVE int sarvel_web_frames_waiting() {
    return live != nullptr && live->pacing.waiting() ? 1 : 0;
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

// Time control from the page's controls: an action as its key (TimeAction's order), a seek to a
// refresh (held there when `paused`), pause on or off.
EMSCRIPTEN_KEEPALIVE void sarvel_web_act(int action) {
    if (live == nullptr || action < 0 || action > static_cast<int>(TimeAction::Screenshot)) return;
    live->act(static_cast<TimeAction>(action));
    live->controlled();
}

EMSCRIPTEN_KEEPALIVE void sarvel_web_seek(double refresh, int paused) {
    if (live == nullptr || !(refresh >= 0)) return;
    live->seek(static_cast<uint64_t>(std::min(refresh, 1e15)), paused != 0);
    live->controlled();
}

EMSCRIPTEN_KEEPALIVE void sarvel_web_set_paused(int paused) {
    if (live == nullptr) return;
    live->set_paused(paused != 0);
    live->controlled();
}

// Where time control stands: the refresh on screen (or sought), paused, seeking, the show's last
// refresh, the refreshes of the first frame drawn since the start or the last seek and of the
// last one drawn (-1: none), and the Esc keys the show has taken since it (re)started.
EMSCRIPTEN_KEEPALIVE void sarvel_web_time(double* out) {
    const bool seeking = live != nullptr && live->seeking();
    out[0] = live != nullptr ? static_cast<double>(live->refresh_on_screen()) : 0.0;
    out[1] = live != nullptr && live->paused() ? 1 : 0;
    out[2] = seeking ? 1 : 0;
    out[3] = static_cast<double>(time_control_timeline().last_refresh);
    out[4] = live != nullptr ? static_cast<double>(live->first_drawn) : -1.0;
    out[5] = live != nullptr ? static_cast<double>(live->last_drawn) : -1.0;
    out[6] = static_cast<double>(escape_keys_taken());
}

// The picture on screen as the show drew it (320x200 RGB, nothing drawn over it), or 0 before
// the first.
EMSCRIPTEN_KEEPALIVE const uint8_t* sarvel_web_frame_rgb() {
    return live != nullptr && live->refresh_on_screen() > 0 ? live->frame_on_screen() : nullptr;
}

}  // extern "C"
