// The graphics window, run by a thread of its own: it owns the SDL window and renderer, pumps
// SDL's events and presents the newest frame it has been handed. A present that waits for the
// host's vertical sync holds only this thread, so the show's retrace timing never waits on the
// display. Frames that arrive while the display is still owed one wait in a few slots; at each
// present the pacing picks one (the newest, unless that would leave out a must-show frame).
// Between frames the thread sleeps in poll() until a frame, a command, the display server or a
// signal has something for it: no timer wakes it where the driver's input can be waited for.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/live_backend.h"
#include "platform/platform.h"
#include "platform/present_pacing.h"
#include "platform/sdl/sdl_change.h"
#include "platform/sdl/sdl_soft_scaler.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
union SDL_Event;

// What the window thread saw that the main thread has to act on.
struct WindowInput {
    std::vector<uint16_t> keys;           // PC key codes, in order
    std::vector<uint32_t> removed_audio;  // SDL ids of playback devices that went away
    bool quit = false;                    // window closed
    bool display_lost = false;            // the connection to the display is gone
};

// Called on the window thread after each new frame is presented (measurements only).
using PresentObserverFn = void (*)(const uint8_t* rgb);
void set_present_observer(PresentObserverFn observer);

class SdlWindow {
public:
    ~SdlWindow() { close(); }

    // Starts the thread and opens the window; false with SDL's message when that fails.
    bool open(bool fullscreen, std::string& error);
    void close();
    bool is_open() const { return thread_.joinable(); }

    // Hands over the frame of a show refresh: fill() writes 320x200 RGB into a free slot.
    // must_show: a display slower than the show never leaves this one out.
    void submit(const std::function<void(uint8_t* rgb)>& fill, ScaleMode scale, uint64_t refresh,
                bool must_show);
    // Takes what the thread has collected since the last call.
    void take_input(WindowInput& input);
    // Waits until the thread has input to take (or a signal was taken), at most max_ns
    // (kNoDeadline: as long as it takes).
    void wait_input(uint64_t max_ns);
    // Told whenever the thread has new input to take (before open()).
    void set_change_signal(ChangeSignal* changes) { changes_ = changes; }
    // Idle (the show paused): where SDL's input cannot be waited for, the thread looks at it
    // less often.
    void set_idle(bool idle) { idle_ = idle; }
    bool fullscreen() const { return fullscreen_.load(); }
    uint64_t presented() const { return presented_.load(); }
    uint64_t unchanged() const { return unchanged_.load(); }
    // Times the thread woke from its sleep between frames.
    uint64_t wakes() const { return wakes_.load(); }
    PresentPacing::Stats pacing_stats();

    // For tests (run on the window thread, the caller waits).
    bool read_frame(std::vector<uint8_t>& rgb, int& w, int& h);
    bool resize(int w, int h);

private:
    void thread_main(bool fullscreen);
    bool create(bool fullscreen, std::string& error);
    void destroy();
    void pump_events();
    void handle_event(const SDL_Event& event);
    // True for an event of SDL's queue that the watch took already (and forgets it).
    bool taken_from_watch(const SDL_Event& event);
    // Sleeps until there may be work: a frame, a command, events, a signal (lock held on entry
    // and on return).
    void wait_for_work(std::unique_lock<std::mutex>& lock);
    void wake();
    static int watch_events(void* self, SDL_Event* event);
    bool draw();
    bool draw_soft();
    void present();
    bool open_soft_surface();
    void toggle_fullscreen();
    // Runs fn on the window thread and waits for it.
    void run_on_thread(const std::function<void()>& fn);

    std::thread thread_;
    std::mutex mutex_;  // guards everything below up to the SDL objects
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
    bool started_ = false;
    bool start_ok_ = false;
    std::string start_error_;
    std::vector<std::function<void()>> commands_;
    uint64_t commands_done_ = 0;
    uint64_t commands_sent_ = 0;
    static constexpr int kSlots = 4;
    std::vector<std::vector<uint8_t>> slots_ =
        std::vector<std::vector<uint8_t>>(kSlots, std::vector<uint8_t>(kScreenBytes * 3));
    ScaleMode slot_scale_[kSlots] = {};
    PresentPacing pacing_{kSlots};
    bool frame_pending_ = false;
    WindowInput input_;
    uint64_t input_added_ = 0;  // keys, quits and lost devices put into input_ so far

    std::condition_variable input_cv_;
    ChangeSignal* changes_ = nullptr;
    bool signalled_ = false;  // a terminal signal was taken while the thread slept
    std::atomic<bool> idle_{false};
    std::atomic<bool> fullscreen_{false};
    std::atomic<uint64_t> presented_{0};
    std::atomic<uint64_t> unchanged_{0};
    std::atomic<uint64_t> wakes_{0};

    // Written to (one byte) to wake the thread's poll(): read end, write end.
    int wake_pipe_[2] = {-1, -1};
    // Events that other threads pushed into SDL's queue (a device removed, a tool's quit or
    // key): SDL tells its watchers before it queues an event, so a thread woken by the watch
    // could look at the queue too early. They are taken here instead, as the watch sees them,
    // and their copies in SDL's queue are passed over. Raw copies of SDL_Event.
    using RawEvent = std::array<unsigned char, 56>;
    std::mutex foreign_mutex_;
    std::vector<RawEvent> foreign_;       // taken, not yet handled
    std::vector<RawEvent> foreign_seen_;  // handled or taken, their copies still in SDL's queue
    std::atomic<std::thread::id> window_thread_id_{};

    // Window thread only.
    // The driver's input can be waited for: X11 (its connection), or drivers that have none
    // (dummy, offscreen). Elsewhere the thread wakes every kEventInterval to pump events.
    bool waitable_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_texture_ = nullptr;
    SDL_Texture* prescaled_ = nullptr;
    int prescaled_w_ = 0;
    int prescaled_h_ = 0;
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(kScreenBytes * 3);
    ScaleMode scale_ = ScaleMode::Nearest43;
    bool redraw_ = false;
    // Where the window was before full screen, to give it back (x, y, w, h).
    struct {
        int x, y, w, h;
    } windowed_{0, 0, 0, 0};

    // CPU path (no renderer): the window's own memory, scaled into by soft_scaler_.
    bool soft_ = false;
    SoftScaler soft_scaler_;
    std::vector<uint32_t> soft_source_ = std::vector<uint32_t>(kScreenBytes);
    SDL_Surface* soft_surface_ = nullptr;  // the surface last drawn into
    int soft_w_ = 0;
    int soft_h_ = 0;
    bool soft_whole_ = true;  // the next present updates the whole window
    PixelRect soft_target_;
    // Fallbacks said once (stderr) for this window.
    bool said_no_soft_ = false;
    bool said_no_sharp_ = false;
};
