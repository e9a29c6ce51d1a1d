// Audio out of the live backend: SDL playback device or clock-paced output.
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_quiet.h"

namespace {

// The clock output renders in blocks of this size and keeps this much rendered ahead of what is
// heard, as a device's buffer would.
constexpr int kClockBlockFrames = 512;
// Two blocks, or about 21.3 ms at 48000 Hz.
constexpr uint64_t kClockLeadFrames = 1024;
// A power of two: SDL aborts on close when it was allowed to change another size.
constexpr int kDeviceBufferFrames = 1024;

// clock_thread_main() turns these nanoseconds back into a steady_clock time point for its wait, so
// the epoch and the clock must stay the same in both places.
uint64_t steady_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Split at whole seconds so that the product cannot overflow however long the show runs.
uint64_t frames_in(uint64_t ns, int rate_hz) {
    const uint64_t rate = static_cast<uint64_t>(rate_hz);
    // 1.5 s at 48000 Hz gives 48000 for the whole second plus 500000000 * 48000 / 1000000000 =
    // 24000, so 72000 frames; a part of a frame is dropped.
    return ns / 1000000000u * rate + ns % 1000000000u * rate / 1000000000u;
}

// Time from the start of an output until `frames` frames have passed, rounded up.
uint64_t ns_for(uint64_t frames, int rate_hz) {
    const uint64_t rate = static_cast<uint64_t>(rate_hz);
    // Rounding up makes frames_in() of the result reach the frame count again: one frame at 48000
    // Hz gives 20834 ns, which counts as 1 frame, where 20833 ns would count as 0.
    return frames / rate * 1000000000u + (frames % rate * 1000000000u + rate - 1) / rate;
}

// Starts SDL's audio on first need, so both listing devices and opening one may come first. The
// signal hint has to be set before the subsystem starts, or SDL may put its own handlers on SIGINT
// and SIGTERM.
bool init_audio(std::string& error) {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    quiet_audio_library();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

}  // namespace

// Gives an empty list when audio cannot start, and the error text is dropped. A device that SDL
// has no name for is skipped, so a place in the list need not be SDL's device index.
std::vector<std::string> SdlAudio::device_names() {
    std::vector<std::string> names;
    std::string error;
    if (!init_audio(error)) return names;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

// Chooses between a real device and the clock thread, and leaves the output stopped at frame 0
// when held is set, until resume() starts it. A null device means the clock; an empty name means
// SDL's default device.
bool SdlAudio::open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                    std::string& error, bool held) {
    // Ends the running output before anything is checked, so even a refused format leaves the old
    // output closed.
    close();
    if (render == nullptr || format.rate_hz <= 0 ||
        (format.channels != 1 && format.channels != 2)) {
        error = "unsupported audio format";
        return false;
    }
    format_ = format;
    render_ = render;
    user_ = user;
    held_ = held;
    held_heard_ = 0;
    if (device == nullptr) {
        open_clock(held);
        return true;
    }
    if (!init_audio(error)) return false;
    // SDL's dummy driver consumes audio faster than real time: the clock keeps the show's time.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver != nullptr && std::strcmp(driver, "dummy") == 0) {
        open_clock(held);
        return true;
    }
    SDL_AudioSpec want{};
    want.freq = format.rate_hz;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = kDeviceBufferFrames;
    want.callback = &SdlAudio::device_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The last argument, 0, allows no changes: SDL converts to the device's own format itself, and
    // the callback can rely on the rate and channels in format_.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(device[0] == '\0' ? nullptr : device, 0, &want, &have, 0);
    if (id == 0) {
        error = SDL_GetError();
        render_ = nullptr;
        user_ = nullptr;
        held_ = false;
        return false;
    }
    device_ = id;
    device_buffer_frames_ = have.samples != 0 ? have.samples : kDeviceBufferFrames;
    {
        std::lock_guard<std::mutex> stats(device_stats_mutex_);
        device_delivered_ = 0;
        device_last_callback_ns_ = 0;
        device_base_ = 0;
        device_pending_.clear();
        device_recent_.clear();
    }
    mode_ = Mode::Device;
    // SDL opens devices paused. Starting comes last, so the first callback finds the counters, the
    // buffer size and the mode already set.
    if (!held) SDL_PauseAudioDevice(id, 0);
    return true;
}

// Runs on SDL's audio thread with the device lock held, which is how lock() keeps the renderer
// out. It plays leftover sound first, asks the renderer only for the rest, then records what was
// handed over for device_estimate() and hold().
void SdlAudio::device_callback(void* self_ptr, uint8_t* stream, int len) {
    auto* self = static_cast<SdlAudio*>(self_ptr);
    const int frame_bytes = 2 * self->format_.channels;
    const int frames = len / frame_bytes;
    const int channels = self->format_.channels;
    auto* samples = reinterpret_cast<int16_t*>(stream);
    // SDL does not clear the buffer, and the renderer is handed silence here just as it is on the
    // clock thread.
    std::memset(stream, 0, static_cast<std::size_t>(len));
    int from_pending = 0;
    {
        // What a seek or a pause left unplayed goes first.
        std::lock_guard<std::mutex> stats(self->device_stats_mutex_);
        std::deque<int16_t>& pending = self->device_pending_;
        const auto n = std::min(pending.size() / static_cast<std::size_t>(channels),
                                static_cast<std::size_t>(frames));
        std::copy_n(pending.begin(), n * channels, samples);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n * channels));
        from_pending = static_cast<int>(n);
    }
    // The stats mutex is free while rendering, so heard_frames() need not wait for a slow render.
    // When the leftovers fill the whole block, the renderer is not called and its position stays
    // put.
    if (from_pending < frames) {
        self->render_(self->user_, samples + static_cast<std::ptrdiff_t>(from_pending) * channels,
                      frames - from_pending);
    }
    const uint64_t now = steady_ns();
    std::lock_guard<std::mutex> stats(self->device_stats_mutex_);
    self->device_delivered_ += static_cast<uint64_t>(frames);
    self->device_last_callback_ns_ = now;
    std::deque<int16_t>& recent = self->device_recent_;
    recent.insert(recent.end(), samples, samples + static_cast<std::ptrdiff_t>(frames) * channels);
    // Four buffers, 8192 samples for 1024 stereo frames. The estimate trails the delivered count
    // by at most one buffer, so the tail that hold() takes back is still here.
    const std::size_t keep = static_cast<std::size_t>(4 * self->device_buffer_frames_ * channels);
    if (recent.size() > keep) {
        recent.erase(recent.begin(),
                     recent.begin() + static_cast<std::ptrdiff_t>(recent.size() - keep));
    }
    // The stats mutex is still held here, so notify() must not lead back into heard_frames() or
    // rendered_frames() on this thread.
    if (self->changes_ != nullptr) self->changes_->notify();
}

// With base 0, 2048 frames delivered, a buffer of 1024 and 10 ms (480 frames at 48000 Hz) since
// the callback, 2048 + 480 - 1024 = 1504 frames are heard. Before the first callback the answer is
// the base.
uint64_t SdlAudio::device_estimate(uint64_t now_ns) {
    std::lock_guard<std::mutex> stats(device_stats_mutex_);
    if (device_delivered_ == 0) return device_base_;
    // The last callback's block sits behind one buffer of sound still to be played; what is
    // heard now has moved on from the start of that buffer by the time since the callback.
    const uint64_t buffer = static_cast<uint64_t>(device_buffer_frames_);
    // The caller read the time before taking the mutex, so a callback may carry a later stamp; the
    // inner min keeps the subtraction from wrapping. The outer cap keeps the estimate from passing
    // what was delivered when callbacks stop coming.
    const uint64_t since = std::min(
        frames_in(now_ns - std::min(now_ns, device_last_callback_ns_), format_.rate_hz), buffer);
    const uint64_t sum = device_delivered_ + since;
    return device_base_ + (sum > buffer ? sum - buffer : 0);
}

uint64_t SdlAudio::clock_heard_frames(uint64_t now_ns) {
    std::lock_guard<std::mutex> control(control_mutex_);
    const uint64_t elapsed = now_ns > clock_base_ns_ ? now_ns - clock_base_ns_ : 0;
    // When the clock thread falls behind, the heard position waits at the rendered count instead
    // of running past it.
    return std::min(clock_base_frames_ + frames_in(elapsed, format_.rate_hz), clock_rendered_);
}

// While held, the position stands still. Otherwise the larger of the old and new estimates is
// kept, so it does not step back between calls; only close() and resume() set it anew.
uint64_t SdlAudio::heard_frames() {
    if (held_) return held_heard_;
    const uint64_t now = steady_ns();
    uint64_t estimate = 0;
    if (mode_ == Mode::Device) estimate = device_estimate(now);
    if (mode_ == Mode::Clock) estimate = clock_heard_frames(now);
    last_heard_ = std::max(last_heard_, estimate);
    return last_heard_;
}

uint64_t SdlAudio::rendered_frames() {
    if (mode_ == Mode::Device) {
        std::lock_guard<std::mutex> stats(device_stats_mutex_);
        return device_base_ + device_delivered_;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    return mode_ == Mode::Clock ? clock_rendered_ : 0;
}

// No clock thread may be running on entry, since assigning to a joinable std::thread ends the
// process. Frames already rendered beyond the heard ones count towards the lead and are not asked
// for again.
void SdlAudio::start_clock(uint64_t heard_frames, uint64_t rendered_frames) {
    {
        std::lock_guard<std::mutex> control(control_mutex_);
        stop_ = false;
        clock_base_frames_ = heard_frames;
        clock_base_ns_ = steady_ns();
        clock_rendered_ = rendered_frames;
    }
    mode_ = Mode::Clock;
    clock_thread_ = std::thread(&SdlAudio::clock_thread_main, this);
}

// The flag is set under the mutex so that the thread cannot miss it between testing it and going
// to sleep. A held clock output has no thread, hence the joinable test.
void SdlAudio::stop_clock() {
    {
        std::lock_guard<std::mutex> control(control_mutex_);
        stop_ = true;
    }
    control_cv_.notify_all();
    if (clock_thread_.joinable()) clock_thread_.join();
}

void SdlAudio::clock_thread_main() {
    std::vector<int16_t> block(static_cast<std::size_t>(kClockBlockFrames * format_.channels));
    std::unique_lock<std::mutex> control(control_mutex_);
    while (!stop_) {
        const uint64_t now = steady_ns();
        const uint64_t elapsed = now > clock_base_ns_ ? now - clock_base_ns_ : 0;
        const uint64_t heard = clock_base_frames_ + frames_in(elapsed, format_.rate_hz);
        // From 0, two blocks of 512 go out at once and fill the lead; the third follows once a
        // frame has been heard.
        if (clock_rendered_ < heard + kClockLeadFrames) {
            // Rendering takes render_mutex_ first and control_mutex_ inside it. Taking them the
            // other way round could deadlock, so control_mutex_ is let go before.
            control.unlock();
            std::fill(block.begin(), block.end(), int16_t{0});
            {
                // Counted before the render lock is let go, so that a holder of lock() sees a
                // count that matches what the renderer was asked for.
                std::lock_guard<std::mutex> rendering(render_mutex_);
                render_(user_, block.data(), kClockBlockFrames);
                control.lock();
                clock_rendered_ += kClockBlockFrames;
            }
            if (changes_ != nullptr) changes_->notify();
            continue;
        }
        // Sleep until what is heard has come within the lead of what is rendered.
        const uint64_t due_frames = clock_rendered_ - kClockLeadFrames - clock_base_frames_;
        // The subtraction above cannot wrap: this point is reached only with rendered at least
        // heard plus the lead, and heard is never below the base.
        const uint64_t due_ns = clock_base_ns_ + ns_for(due_frames, format_.rate_hz);
        const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due_ns));
        control_cv_.wait_until(control, due, [this] { return stop_; });
    }
}

// The thread or device is stopped before render_ is cleared, because both call through it until
// they have ended.
void SdlAudio::close() {
    if (mode_ == Mode::Clock) stop_clock();
    if (mode_ == Mode::Device) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    mode_ = Mode::None;
    render_ = nullptr;
    user_ = nullptr;
    last_heard_ = 0;
    held_ = false;
    held_heard_ = 0;
}

// A held clock output gets its mode but no thread; resume() starts one.
void SdlAudio::open_clock(bool held) {
    if (!held) {
        start_clock(0, 0);
        return;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    clock_base_frames_ = 0;
    clock_rendered_ = 0;
    mode_ = Mode::Clock;
}

// Stops the output and reports where the listener was, with the samples rendered but not yet
// heard. Called again while held, it gives only the position, without those samples, so the caller
// must keep the first result.
void SdlAudio::hold(OutputPosition& at) {
    at = OutputPosition{};
    if (held_ || mode_ == Mode::None) {
        at.heard = at.rendered = held_heard_;
        held_ = mode_ != Mode::None;
        return;
    }
    const uint64_t heard = heard_frames();
    if (mode_ == Mode::Device) {
        SDL_PauseAudioDevice(device_, 1);
        // No callback is left running once the device's lock has been had.
        SDL_LockAudioDevice(device_);
        SDL_UnlockAudioDevice(device_);
        std::lock_guard<std::mutex> stats(device_stats_mutex_);
        const auto channels = static_cast<std::size_t>(format_.channels);
        const uint64_t delivered = device_base_ + device_delivered_;
        at.heard = std::min(heard, delivered);
        // With 4096 stereo frames delivered and 3300 heard, the last 796 frames, 1592 samples, are
        // taken from the end of the recent sound.
        const std::size_t unplayed = std::min(
            static_cast<std::size_t>(delivered - at.heard) * channels, device_recent_.size());
        at.pending.assign(device_recent_.end() - static_cast<std::ptrdiff_t>(unplayed),
                          device_recent_.end());
        // Leftovers from an earlier hold that never reached the device come after the delivered
        // sound, which keeps playing order.
        at.pending.insert(at.pending.end(), device_pending_.begin(), device_pending_.end());
        at.rendered = at.heard + at.pending.size() / channels;
    } else {
        // Joining the thread first makes the rendered count final before it is read.
        stop_clock();
        std::lock_guard<std::mutex> control(control_mutex_);
        at.heard = std::min(heard, clock_rendered_);
        at.rendered = clock_rendered_;
    }
    held_ = true;
    held_heard_ = at.heard;
}

// Goes on from the given position, which may lie before or after the one held; without a hold it
// does nothing.
void SdlAudio::resume(const OutputPosition& from) {
    if (!held_) return;
    held_ = false;
    last_heard_ = from.heard;
    if (mode_ == Mode::Device) {
        {
            std::lock_guard<std::mutex> stats(device_stats_mutex_);
            // The base takes over the whole position and the delivered count restarts at 0, all
            // while the device is still paused, so no callback sees a mixture.
            device_base_ = from.heard;
            device_delivered_ = 0;
            device_last_callback_ns_ = 0;
            device_pending_.assign(from.pending.begin(), from.pending.end());
            device_recent_.clear();
        }
        SDL_PauseAudioDevice(device_, 0);
    } else if (mode_ == Mode::Clock) {
        // The rendered count caps what is heard, so it may not start below the heard position.
        start_clock(from.heard, std::max(from.rendered, from.heard));
    }
}

// Remembers which lock was taken so that unlock() releases that same one. Calls do not nest:
// render_mutex_ is not recursive.
void SdlAudio::lock() {
    locked_mode_ = mode_;
    if (mode_ == Mode::Device) SDL_LockAudioDevice(device_);
    if (mode_ == Mode::Clock) render_mutex_.lock();
}

void SdlAudio::unlock() {
    if (locked_mode_ == Mode::Device) SDL_UnlockAudioDevice(device_);
    if (locked_mode_ == Mode::Clock) render_mutex_.unlock();
    locked_mode_ = Mode::None;
}

// Moves a lost device's output onto the clock at the same position, keeping the renderer. It does
// nothing for another device, while held, or between lock() and unlock().
void SdlAudio::device_removed(uint32_t device_id) {
    if (mode_ != Mode::Device || device_id != device_ || locked_mode_ != Mode::None || held_) {
        return;
    }
    // The position is read while the mode and device counters still describe the device; closing
    // then ends the callbacks, so the delivered count read below is final.
    const uint64_t heard = heard_frames();
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    uint64_t rendered = 0;
    {
        std::lock_guard<std::mutex> stats(device_stats_mutex_);
        rendered = device_base_ + device_delivered_;
    }
    start_clock(heard, std::max(rendered, heard));
    std::fputs("sarvel: the audio device was lost; the show goes on without sound\n", stderr);
}
