// SDL's events on the window thread: keys into PC codes, the full-screen toggle, closing,
// redraws and audio devices that went away.
#include <SDL.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_window.h"
#include "platform/sdl/sdl_x11.h"

static_assert(sizeof(SDL_Event) == sizeof(std::array<unsigned char, 56>));

namespace {

constexpr std::size_t kForeignSeenKept = 64;

}  // namespace

// Called by SDL on the thread that pushes an event, before the event is queued.
int SdlWindow::watch_events(void* self_ptr, SDL_Event* event) {
    auto* self = static_cast<SdlWindow*>(self_ptr);
    if (std::this_thread::get_id() == self->window_thread_id_.load()) return 1;
    // The poll sentinel is SDL's own bookkeeping of a pump.
    if (event->type == SDL_POLLSENTINEL) return 1;
    RawEvent raw;
    std::memcpy(raw.data(), event, raw.size());
    {
        std::lock_guard<std::mutex> lock(self->foreign_mutex_);
        self->foreign_.push_back(raw);
        if (self->foreign_seen_.size() >= kForeignSeenKept) {
            self->foreign_seen_.erase(self->foreign_seen_.begin());
        }
        self->foreign_seen_.push_back(raw);
    }
    self->wake();
    return 1;
}

bool SdlWindow::taken_from_watch(const SDL_Event& event) {
    RawEvent raw;
    std::memcpy(raw.data(), &event, raw.size());
    std::lock_guard<std::mutex> lock(foreign_mutex_);
    for (auto it = foreign_seen_.begin(); it != foreign_seen_.end(); ++it) {
        if (*it == raw) {
            foreign_seen_.erase(it);
            return true;
        }
    }
    return false;
}

void SdlWindow::toggle_fullscreen() {
    const bool on = !fullscreen_;
    if (on) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        // Without a window manager nobody answers SDL's request for full screen: the window
        // takes the display's place itself first (a window manager's full screen then covers
        // the same).
        const int index = SDL_GetWindowDisplayIndex(window_);
        SDL_Rect desktop{};
        if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &desktop) == 0 && desktop.w > 0 &&
            desktop.h > 0) {
            SDL_SetWindowPosition(window_, desktop.x, desktop.y);
            SDL_SetWindowSize(window_, desktop.w, desktop.h);
        }
    }
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return;
    if (!on) {
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
    fullscreen_ = on;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    redraw_ = true;
}

// Deviation: Closing the window
void SdlWindow::pump_events() {
    if (x11_display_lost()) {
        // The server is gone (killed, the connection broken): as good as closed, and no event
        // will come any more.
        std::lock_guard<std::mutex> lock(mutex_);
        input_.quit = true;
        input_.display_lost = true;
        ++input_added_;
        return;
    }
    if (x11_window_gone()) {
        // Destroyed from outside: as good as closed by the user.
        std::lock_guard<std::mutex> lock(mutex_);
        input_.quit = true;
        ++input_added_;
    }
    std::vector<RawEvent> foreign;
    {
        std::lock_guard<std::mutex> lock(foreign_mutex_);
        foreign.swap(foreign_);
    }
    for (const RawEvent& raw : foreign) {
        SDL_Event event;
        std::memcpy(&event, raw.data(), sizeof event);
        handle_event(event);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (taken_from_watch(event)) continue;
        handle_event(event);
    }
}

void SdlWindow::handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: {
            std::lock_guard<std::mutex> lock(mutex_);
            input_.quit = true;
            ++input_added_;
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.quit = true;
                ++input_added_;
            }
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                redraw_ = true;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // Drawing starts from the frame texture every time; the prescale target is
            // made again.
            if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
            prescaled_ = nullptr;
            prescaled_w_ = prescaled_h_ = 0;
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
            const uint16_t code = sdl_key_code(key.scancode, key.sym, key.mod);
            if (code != 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.keys.push_back(code);
                ++input_added_;
            }
            break;
        }
        case SDL_AUDIODEVICEREMOVED:
            if (event.adevice.iscapture == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.removed_audio.push_back(event.adevice.which);
                ++input_added_;
            }
            break;
        default:
            break;
    }
}
