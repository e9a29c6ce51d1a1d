// The virtual platform: virtual time that moves only when the program waits, keys from a script,
// presented frames and rendered audio handed to callbacks. Deterministic by construction.
#include "platform/virtual/virtual_backend.h"

#include <cstdio>
#include <deque>
#include <memory>

namespace {

// The music sees the same chunking on every run.
constexpr int kAudioBlockFrames = kVirtualAudioBlockFrames;

class VirtualBackend final : public Backend {
public:
    explicit VirtualBackend(VirtualOptions options) : options_(std::move(options)) {}

    VirtualOptions& options() { return options_; }
    uint64_t presented() const { return presented_; }

    uint64_t now_ns() override { return now_; }

    void tick() override { advance(now_ + options_.tick_ns); }

    void wait_until(uint64_t deadline_ns) override {
        // Step from retrace to retrace so that presenting and interrupt work happen on time
        // during long waits.
        while (now_ < deadline_ns) {
            // The next retrace edge: its start or the picture start that ends it.
            const uint64_t start = next_retrace_start_after(now_);
            const uint64_t end = picture_start_ns(refresh_index(now_) + 1);
            const uint64_t next = start < end ? start : end;
            advance(next < deadline_ns ? next : deadline_ns);
            platform_safe_point();
        }
    }

    void video_mode_changed(int mode) override { mode_ = mode; }
    uint32_t refresh_rate_mhz() override { return options_.refresh_rate_mhz; }

    int read_console_key() override {
        if (next_console_key_ < options_.console_keys.size()) {
            return options_.console_keys[next_console_key_++];
        }
        return 13;
    }

    void console_write(const char* text) override {
        // A run from the start writes again what the run before it wrote: that is not repeated.
        const bool shown_before = console_written_ < console_shown_;
        if (++console_written_ > console_shown_) console_shown_ = console_written_;
        if (options_.echo_console && !shown_before) {
            std::fputs(text, stdout);
            std::fflush(stdout);
        }
    }

    void console_clear() override {}

    std::vector<std::string> audio_device_names() override { return {}; }

    bool audio_open(const char*, AudioFormat& format, AudioRenderFn render, void* user,
                    std::string&) override {
        format_ = format;
        render_ = render;
        render_user_ = user;
        audio_start_ns_ = now_;
        rendered_frames_ = 0;
        recent_.clear();
        recent_first_frame_ = 0;
        if (options_.on_audio_open) options_.on_audio_open(format_);
        return true;
    }

    uint64_t audio_heard_frames() override {
        const uint64_t now_frames = frames_at(now_);
        return now_frames < rendered_frames_ ? now_frames : rendered_frames_;
    }
    uint64_t audio_start_ns() const { return audio_start_ns_; }
    bool audio_is_silent() override { return true; }
    void audio_close() override { render_ = nullptr; }
    void audio_lock() override {}
    void audio_unlock() override {}
    void shutdown() override {}
    uint64_t present_lead_ns() override {
        return options_.status_for_present ? Backend::present_lead_ns() : 0;
    }

    void restart() override {
        now_ = 0;
        mode_ = 0;
        next_key_ = 0;
        next_console_key_ = 0;
        console_written_ = 0;
        format_ = AudioFormat{};
        render_ = nullptr;
        render_user_ = nullptr;
        audio_start_ns_ = 0;
        rendered_frames_ = 0;
        recent_.clear();
        recent_first_frame_ = 0;
    }

    bool save_run(BackendRunState& run) override {
        run.now_ns = now_;
        run.last_given_ns = now_;
        run.mode = mode_;
        run.console_written = console_written_;
        run.next_key = next_key_;
        run.next_console_key = next_console_key_;
        run.format = format_;
        run.render = render_;
        run.render_user = render_user_;
        run.audio_start_ns = audio_start_ns_;
        run.rendered_frames = rendered_frames_;
        run.recent.assign(recent_.begin(), recent_.end());
        run.recent_first_frame = recent_first_frame_;
        return true;
    }

    void restore_run(const BackendRunState& run) override {
        now_ = run.now_ns;
        mode_ = run.mode;
        console_written_ = run.console_written;
        next_key_ = run.next_key;
        next_console_key_ = run.next_console_key;
        format_ = run.format;
        render_ = run.render;
        render_user_ = run.render_user;
        audio_start_ns_ = run.audio_start_ns;
        rendered_frames_ = run.rendered_frames;
        recent_.assign(run.recent.begin(), run.recent.end());
        recent_first_frame_ = run.recent_first_frame;
    }

    bool seek_target(uint64_t& refresh) override {
        refresh = seek_target_;
        return seeking_;
    }

    void seek(uint64_t refresh) {
        seek_target_ = refresh;
        seeking_ = true;
        // At time 0 nothing has run yet: any refresh is still ahead.
        if (now_ > 0 && refresh <= refresh_index(now_)) {
            platform_request_restart();
        } else if (refresh == 0) {
            finish_seek();
        }
    }
    bool seeking() const { return seeking_; }

    uint64_t audio_frame_at(uint64_t t_ns) const {
        if (render_ == nullptr || t_ns < audio_start_ns_) return 0;
        return frames_at(t_ns);
    }

    void advance(uint64_t to_ns) {
        if (to_ns < now_) return;
        const uint64_t from = now_;
        now_ = to_ns;
        if (options_.time_limit_ns != 0 && now_ > options_.time_limit_ns) {
            std::fputs("sarvel: virtual time limit reached\n", stderr);
            platform_exit(124);
        }
        feed_keys();
        render_audio();
        // Every picture start in (from, now] presents a frame.
        for (uint64_t n = refresh_index(from) + 1; picture_start_ns(n) <= now_; ++n) {
            if (seeking_ && n >= seek_target_) finish_seek();
            if (seeking_) {
                if (mode_ == kModeGraphics && options_.on_pass) options_.on_pass(n);
                continue;
            }
            if (mode_ == kModeGraphics) {
                ++presented_;
                if (options_.on_present) options_.on_present(n);
            }
        }
    }

private:
    void feed_keys() {
        while (next_key_ < options_.key_script.size() &&
               options_.key_script[next_key_].first <= now_) {
            key_buffer_push(options_.key_script[next_key_].second);
            ++next_key_;
        }
    }

    void render_audio() {
        if (render_ == nullptr) return;
        const uint64_t due = frames_at(now_ + options_.audio_lead_ns);
        while (rendered_frames_ + kAudioBlockFrames <= due) {
            int16_t block[kAudioBlockFrames * 2];
            render_(render_user_, block, kAudioBlockFrames);
            keep_recent(block);
            rendered_frames_ += kAudioBlockFrames;
            if (options_.on_audio && !seeking_) {
                options_.on_audio(block, kAudioBlockFrames, format_.channels);
            }
            if (render_ == nullptr) break;  // closed from inside the render
        }
    }

    // The blocks rendered ahead of what is heard, so that a seek can hand on the sound from the
    // moment it reaches: up to the render lead and a few blocks.
    void keep_recent(const int16_t* block) {
        const auto channels = static_cast<std::size_t>(format_.channels);
        if (recent_.empty()) recent_first_frame_ = rendered_frames_;
        recent_.insert(recent_.end(), block, block + kAudioBlockFrames * channels);
        const uint64_t keep_frames =
            options_.audio_lead_ns * static_cast<uint64_t>(format_.rate_hz) / 1000000000ull +
            4 * kAudioBlockFrames;
        while (recent_.size() / channels > keep_frames + kAudioBlockFrames) {
            recent_.erase(recent_.begin(), recent_.begin() + kAudioBlockFrames * channels);
            recent_first_frame_ += kAudioBlockFrames;
        }
    }

    // The seek's refresh is reached: what follows is presented, and the sound rendered so far
    // is handed on from the frame heard at that refresh's picture start.
    void finish_seek() {
        seeking_ = false;
        if (render_ == nullptr || !options_.on_audio || recent_.empty()) return;
        const auto channels = static_cast<std::size_t>(format_.channels);
        uint64_t from = audio_frame_at(picture_start_ns(seek_target_));
        if (from < recent_first_frame_) from = recent_first_frame_;
        if (from >= rendered_frames_) return;
        std::vector<int16_t> tail(
            recent_.begin() + static_cast<std::ptrdiff_t>((from - recent_first_frame_) * channels),
            recent_.end());
        options_.on_audio(tail.data(), static_cast<int>(tail.size() / channels), format_.channels);
    }

    uint64_t frames_at(uint64_t t_ns) const {
        return (t_ns - audio_start_ns_) * static_cast<uint64_t>(format_.rate_hz) / 1000000000ull;
    }

    VirtualOptions options_;
    uint64_t now_ = 0;
    int mode_ = 0;
    uint64_t presented_ = 0;
    std::size_t next_key_ = 0;
    std::size_t next_console_key_ = 0;
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* render_user_ = nullptr;
    uint64_t audio_start_ns_ = 0;
    uint64_t rendered_frames_ = 0;
    std::deque<int16_t> recent_;
    uint64_t recent_first_frame_ = 0;
    bool seeking_ = false;
    uint64_t seek_target_ = 0;
    // Console writes of this run, and the most that any run has shown.
    uint64_t console_written_ = 0;
    uint64_t console_shown_ = 0;
};

std::unique_ptr<VirtualBackend> current;

}  // namespace

void virtual_backend_install(VirtualOptions options) {
    // The previous backend stays alive until the new one is installed, so nothing dangles.
    auto next = std::make_unique<VirtualBackend>(std::move(options));
    platform_install(next.get());
    current = std::move(next);
    key_buffer_clear();
}

bool virtual_backend_active() {
    return current != nullptr && platform_backend_or_null() == current.get();
}

VirtualOptions& virtual_options() { return current->options(); }
uint64_t virtual_presented_frames() { return current->presented(); }
uint64_t virtual_audio_start_ns() { return current->audio_start_ns(); }
void virtual_advance_to(uint64_t t_ns) { current->wait_until(t_ns); }
void virtual_seek(uint64_t refresh) { current->seek(refresh); }
bool virtual_seeking() { return current->seeking(); }
uint64_t virtual_audio_frame_at(uint64_t t_ns) { return current->audio_frame_at(t_ns); }
