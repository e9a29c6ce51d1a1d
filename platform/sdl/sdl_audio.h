// Audio out of the live backend: an SDL playback device, or an output paced by the steady clock
// ("No sound", SDL's dummy driver, or after the device was lost) that times the music the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/live_backend.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_change.h"

class SdlAudio {
public:
    ~SdlAudio() { close(); }

    std::vector<std::string> device_names();
    // held: opened without asking the renderer for anything until resume().
    bool open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
              std::string& error, bool held = false);
    // Stops the output where it is (nothing is rendered, the heard count stands) and tells
    // where: the frame heard now and the samples handed on but not yet played.
    void hold(OutputPosition& at);
    // Goes on from `from`: its pending samples first, heard counted on from from.heard.
    void resume(const OutputPosition& from);
    uint64_t heard_frames();
    // Frames handed to the renderer since the output opened.
    uint64_t rendered_frames();
    bool is_silent() const { return mode_ == Mode::Clock; }
    void close();
    void lock();
    void unlock();
    // The device with this SDL id was removed: go on against the clock from where it was.
    void device_removed(uint32_t device_id);
    // Told after every render, on the output's thread.
    void set_change_signal(ChangeSignal* changes) { changes_ = changes; }

private:
    enum class Mode { None, Clock, Device };

    static void device_callback(void* self, uint8_t* stream, int len);
    void start_clock(uint64_t heard_frames, uint64_t rendered_frames);
    void open_clock(bool held);
    void stop_clock();
    void clock_thread_main();
    uint64_t clock_heard_frames(uint64_t now_ns);
    uint64_t device_estimate(uint64_t now_ns);

    ChangeSignal* changes_ = nullptr;
    Mode mode_ = Mode::None;
    Mode locked_mode_ = Mode::None;
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* user_ = nullptr;
    uint64_t last_heard_ = 0;  // what heard_frames() last answered: it never goes back
    bool held_ = false;
    uint64_t held_heard_ = 0;

    // SDL device: frames handed to callbacks and the clock time of the last callback.
    uint32_t device_ = 0;
    int device_buffer_frames_ = 0;
    std::mutex device_stats_mutex_;
    uint64_t device_delivered_ = 0;
    uint64_t device_last_callback_ns_ = 0;
    uint64_t device_base_ = 0;            // frame heard when the delivered count began
    std::deque<int16_t> device_pending_;  // handed on at a resume, played before rendering
    std::deque<int16_t> device_recent_;   // the last samples delivered (for a hold)

    // Clock output: heard = base_frames + elapsed since base_ns times the rate, never beyond
    // what has been rendered.
    std::thread clock_thread_;
    std::mutex render_mutex_;   // held around each render call, and by lock()
    std::mutex control_mutex_;  // guards stop_ and the counters below
    std::condition_variable control_cv_;
    bool stop_ = false;
    uint64_t clock_base_frames_ = 0;
    uint64_t clock_base_ns_ = 0;
    uint64_t clock_rendered_ = 0;
};
