// The graphics window's thread and its frame slots: starting and stopping it, frames handed over
// and drawn there (as the pacing picks them), input taken back, and commands run on it for the
// tests.
#include "platform/sdl/sdl_window.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/sdl/sdl_terminal.h"
#include "platform/sdl/sdl_x11.h"

namespace {

// Where the driver's input cannot be waited for, events are pumped at least this often while
// no frame comes; while the show is paused, less often (a key then waits up to that long).
constexpr int kEventIntervalMs = 4;
constexpr int kIdleEventIntervalMs = 50;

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
    wakes_ = 0;
    unchanged_ = 0;
    signalled_ = false;
    if (wake_pipe_[0] < 0) {
        if (pipe(wake_pipe_) != 0) {
            error = std::string("cannot make the window thread's pipe: ") + std::strerror(errno);
            return false;
        }
        for (int fd : wake_pipe_) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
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
    wake();
    thread_.join();
}

void SdlWindow::wake() {
    wake_.notify_all();
    if (wake_pipe_[1] < 0) return;
    const char byte = 1;
    if (write(wake_pipe_[1], &byte, 1) < 0) {
        // Full: the thread has bytes to wake on already.
    }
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
    wake();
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
    const auto ready = [this] {
        return !input_.keys.empty() || input_.quit || !input_.removed_audio.empty() || stop_ ||
               signalled_ || !is_open();
    };
    if (max_ns == kNoDeadline) {
        input_cv_.wait(lock, ready);
    } else {
        input_cv_.wait_for(lock, std::chrono::nanoseconds(max_ns), ready);
    }
}

void SdlWindow::run_on_thread(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    commands_.push_back(fn);
    const uint64_t id = ++commands_sent_;
    lock.unlock();
    wake();
    lock.lock();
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
    window_thread_id_ = std::this_thread::get_id();
    const bool ok = create(fullscreen, error);
    // Watched once the renderer is made: making it may have made the window anew.
    if (ok) x11_watch_window(window_);
    if (ok) {
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool inputless = driver != nullptr && (std::strcmp(driver, "dummy") == 0 ||
                                                     std::strcmp(driver, "offscreen") == 0);
        waitable_ = inputless || x11_connection_fd() >= 0;
        SDL_AddEventWatch(&SdlWindow::watch_events, this);
    }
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
        const uint64_t input_before = input_added_;
        lock.unlock();
        pump_events();
        lock.lock();
        if (!input_.keys.empty() || input_.quit || !input_.removed_audio.empty()) {
            input_cv_.notify_all();
        }
        if (input_added_ != input_before && changes_ != nullptr) changes_->notify();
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
        wait_for_work(lock);
    }
    lock.unlock();
    SDL_DelEventWatch(&SdlWindow::watch_events, this);
    {
        std::lock_guard<std::mutex> foreign(foreign_mutex_);
        foreign_.clear();
        foreign_seen_.clear();
    }
    destroy();
    window_thread_id_ = std::thread::id{};
    SDL_TLSCleanup();
}

void SdlWindow::wait_for_work(std::unique_lock<std::mutex>& lock) {
    if (stop_ || frame_pending_ || !commands_.empty() || redraw_) return;
    const int signal_fd = signalled_ ? -1 : terminal_signal_fd();
    lock.unlock();
    {
        std::lock_guard<std::mutex> foreign(foreign_mutex_);
        if (!foreign_.empty()) {
            lock.lock();
            return;
        }
    }
    // Events Xlib has read already (while drawing) wait in its queue, where poll() cannot see
    // them.
    if (x11_events_queued()) {
        lock.lock();
        return;
    }
    pollfd fds[3] = {
        {wake_pipe_[0], POLLIN, 0}, {signal_fd, POLLIN, 0}, {x11_connection_fd(), POLLIN, 0}};
    const int timeout_ms = waitable_ ? -1 : idle_ ? kIdleEventIntervalMs : kEventIntervalMs;
    const int got = poll(fds, 3, timeout_ms);
    ++wakes_;
    if (got > 0 && (fds[0].revents & POLLIN) != 0) {
        char bytes[64];
        while (read(wake_pipe_[0], bytes, sizeof bytes) > 0) {
        }
    }
    const bool signalled = got > 0 && (fds[1].revents & POLLIN) != 0;
    lock.lock();
    if (signalled) {
        // Left unread: the signal stands for the rest of the run, and the main thread wakes on
        // it; this thread then waits on its own pipe only.
        signalled_ = true;
        input_cv_.notify_all();
        if (changes_ != nullptr) changes_->notify();
    }
}
