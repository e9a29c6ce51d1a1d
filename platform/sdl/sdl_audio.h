// Audio out of the live backend: an SDL playback device, or an output paced by the steady clock
// ("No sound", SDL's dummy driver, or after the device was lost) that times the music the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

class SdlAudio {
public:
    ~SdlAudio() { close(); }

    std::vector<std::string> device_names();
    bool open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
              std::string& error);
    uint64_t heard_frames();
    // Frames handed to the renderer since the output opened.
    uint64_t rendered_frames();
    bool is_silent() const { return mode_ == Mode::Clock; }
    void close();
    void lock();
    void unlock();
    // The device with this SDL id was removed: go on against the clock from where it was.
    void device_removed(uint32_t device_id);

private:
    enum class Mode { None, Clock, Device };

    static void device_callback(void* self, uint8_t* stream, int len);
    void start_clock(uint64_t heard_frames, uint64_t rendered_frames);
    void stop_clock();
    void clock_thread_main();
    uint64_t clock_heard_frames(uint64_t now_ns);
    uint64_t device_estimate(uint64_t now_ns);

    Mode mode_ = Mode::None;
    Mode locked_mode_ = Mode::None;
    AudioFormat format_;
    AudioRenderFn render_ = nullptr;
    void* user_ = nullptr;
    uint64_t last_heard_ = 0;  // what heard_frames() last answered: it never goes back

    // SDL device: frames handed to callbacks and the clock time of the last callback.
    uint32_t device_ = 0;
    int device_buffer_frames_ = 0;
    std::mutex device_stats_mutex_;
    uint64_t device_delivered_ = 0;
    uint64_t device_last_callback_ns_ = 0;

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
