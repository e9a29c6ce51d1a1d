// The graphics window's thread and its frame slots: starting and stopping it, frames handed over
// and drawn there (as the pacing picks them), input taken back, and commands run on it for the
// tests.
#include "platform/sdl/sdl_window.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/sdl/sdl_x11.h"

namespace {

// Events are pumped at least this often while no frame comes; while the show is paused, less
// often (a key then waits up to that long).
constexpr auto kEventInterval = std::chrono::milliseconds(4);
constexpr auto kIdleEventInterval = std::chrono::milliseconds(50);

std::atomic<PresentObserverFn> present_observer{nullptr};

}  // namespace

void set_present_observer(PresentObserverFn observer) { present_observer = observer; }

bool SdlWindow::open(bool fullscreen, std::string& error) {
    if (is_open()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
        started_ = false;
        start_ok_ = false;
        frame_pending_ = false;
        pacing_ = PresentPacing(kSlots);
        commands_.clear();
        commands_done_ = commands_sent_ = 0;
        input_ = WindowInput{};
    }
    presented_ = 0;
    unchanged_ = 0;
    thread_ = std::thread(&SdlWindow::thread_main, this, fullscreen);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return started_; });
    if (start_ok_) return true;
    error = start_error_;
    lock.unlock();
    thread_.join();
    return false;
}

void SdlWindow::close() {
    if (!is_open()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SdlWindow::submit(const std::function<void(uint8_t* rgb)>& fill, ScaleMode scale,
                       uint64_t refresh, bool must_show) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int slot = pacing_.offer(refresh, must_show);
        fill(slots_[static_cast<std::size_t>(slot)].data());
        slot_scale_[slot] = scale;
        frame_pending_ = true;
    }
    wake_.notify_all();
}

PresentPacing::Stats SdlWindow::pacing_stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pacing_.stats();
}

void SdlWindow::take_input(WindowInput& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    input = std::move(input_);
    input_ = WindowInput{};
}

void SdlWindow::wait_input(uint64_t max_ns) {
    std::unique_lock<std::mutex> lock(mutex_);
    input_cv_.wait_for(lock, std::chrono::nanoseconds(max_ns), [this] {
        return !input_.keys.empty() || input_.quit || !input_.removed_audio.empty() || stop_;
    });
}

void SdlWindow::run_on_thread(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    commands_.push_back(fn);
    const uint64_t id = ++commands_sent_;
    wake_.notify_all();
    done_.wait(lock, [&] { return commands_done_ >= id; });
}

bool SdlWindow::resize(int w, int h) {
    if (!is_open()) return false;
    run_on_thread([&] {
        SDL_SetWindowSize(window_, w, h);
        pump_events();
        redraw_ = true;
    });
    return true;
}

void SdlWindow::thread_main(bool fullscreen) {
    std::string error;
    const bool ok = create(fullscreen, error);
    // Watched once the renderer is made: making it may have made the window anew.
    if (ok) x11_watch_window(window_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        start_ok_ = ok;
        start_error_ = error;
    }
    done_.notify_all();
    if (!ok) {
        destroy();
        // SDL keeps per-thread data (its error text) for threads it did not start until told.
        SDL_TLSCleanup();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!commands_.empty()) {
            std::vector<std::function<void()>> commands;
            commands.swap(commands_);
            lock.unlock();
            for (auto& command : commands) command();
            lock.lock();
            commands_done_ += commands.size();
            done_.notify_all();
            continue;
        }
        lock.unlock();
        pump_events();
        lock.lock();
        if (!input_.keys.empty() || input_.quit || !input_.removed_audio.empty()) {
            input_cv_.notify_all();
        }
        bool new_frame = false;
        if (frame_pending_) {
            // Deviation: Presenting on a display of another rate
            // One frame a present: frames that came while the display was still owed the
            // previous present wait, and the pacing picks which to show and which to leave out.
            // A frame equal to the one on screen needs no present (still pictures cost nothing).
            const int slot = pacing_.choose();
            frame_pending_ = pacing_.waiting();
            const std::vector<uint8_t>& chosen = slots_[static_cast<std::size_t>(slot)];
            if (scale_ == slot_scale_[slot] && frame_ == chosen) {
                ++unchanged_;
            } else {
                std::memcpy(frame_.data(), chosen.data(), frame_.size());
                scale_ = slot_scale_[slot];
                new_frame = true;
            }
        }
        if (new_frame || redraw_) {
            lock.unlock();
            // A redraw (exposed, resized) shows the whole window again, borders included.
            if (redraw_) soft_whole_ = true;
            redraw_ = false;
            // With vsync this waits for the host's next refresh, on this thread alone.
            if (draw()) {
                present();
                if (new_frame) {
                    ++presented_;
                    if (PresentObserverFn observer = present_observer.load())
                        observer(frame_.data());
                }
            }
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, idle_ ? kIdleEventInterval : kEventInterval,
                       [this] { return stop_ || frame_pending_ || !commands_.empty(); });
    }
    lock.unlock();
    destroy();
    SDL_TLSCleanup();
}
