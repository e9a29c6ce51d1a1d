// The graphics window on its own thread: creation, events, scaling and presenting.
#include "platform/sdl/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/scaling.h"
#include "platform/sdl/sdl_gl_probe.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_quiet.h"
#include "platform/sdl/sdl_x11.h"

namespace {

constexpr int kDefaultWindowWidth = 960;  // 3x wide, 3.6x tall
constexpr int kDefaultWindowHeight = 720;
// Events are pumped at least this often while no frame comes.
constexpr auto kEventInterval = std::chrono::milliseconds(4);

std::atomic<PresentObserverFn> present_observer{nullptr};

bool contains_any(std::string text, std::initializer_list<const char*> words) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

// True when the renderer draws on the CPU: SDL's software renderer, or OpenGL from a software
// rasterizer (Mesa's llvmpipe under Xvfb or in a VM). Scaling there through the GL pipeline
// costs most of a core; the window's own memory and a plain scaler cost a small share of one.
bool renders_on_cpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
    if (info.name == nullptr || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const unsigned char* name = get_string(kGlRenderer);
    if (name == nullptr) return false;
    return contains_any(reinterpret_cast<const char*>(name),
                        {"llvmpipe", "softpipe", "swrast", "software", "swiftshader"});
}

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

void SdlWindow::submit(const std::function<void(uint8_t* rgb)>& fill, ScaleMode scale) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fill(mailbox_.data());
        mailbox_scale_ = scale;
        frame_pending_ = true;
    }
    wake_.notify_all();
}

void SdlWindow::take_input(WindowInput& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    input = std::move(input_);
    input_ = WindowInput{};
}

void SdlWindow::run_on_thread(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    commands_.push_back(fn);
    const uint64_t id = ++commands_sent_;
    wake_.notify_all();
    done_.wait(lock, [&] { return commands_done_ >= id; });
}

bool SdlWindow::read_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    if (!is_open()) return false;
    bool ok = false;
    run_on_thread([&] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (frame_pending_) {
                frame_ = mailbox_;
                scale_ = mailbox_scale_;
            }
        }
        if (!draw()) return;
        if (soft_) {
            SDL_Surface* surface = soft_surface_;
            w = surface->w;
            h = surface->h;
            rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0);
            for (int y = 0; y < h; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch);
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                    SDL_GetRGB(row[x], surface->format, &p[0], &p[1], &p[2]);
                }
            }
            ok = true;
        } else {
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0);
            ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0;
        }
        present();
    });
    return ok;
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
        bool new_frame = false;
        if (frame_pending_) {
            // Only the newest frame is drawn: one that came while the display was still owed
            // the previous present has replaced it in the mailbox. A frame equal to the one on
            // screen needs no present (still pictures cost nothing).
            frame_pending_ = false;
            if (scale_ == mailbox_scale_ && frame_ == mailbox_) {
                ++unchanged_;
            } else {
                std::memcpy(frame_.data(), mailbox_.data(), frame_.size());
                scale_ = mailbox_scale_;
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
                    if (PresentObserverFn observer = present_observer.load()) observer(frame_.data());
                }
            }
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, kEventInterval,
                       [this] { return stop_ || frame_pending_ || !commands_.empty(); });
    }
    lock.unlock();
    destroy();
    SDL_TLSCleanup();
}

bool SdlWindow::create(bool fullscreen, std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    // The window's memory is the X server's shared image, not a GL texture behind the surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    quiet_display_library();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return false;
    }
    // Default 960x720, smaller where the desktop has no room for it.
    int w = kDefaultWindowWidth;
    int h = kDefaultWindowHeight;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (usable.w < w || usable.h < h)) {
        const PixelRect fit = fit_four_by_three(usable.w * 9 / 10, usable.h * 9 / 10);
        w = std::max(fit.w, kScreenWidth);
        h = std::max(fit.h, kScreenHeight);
    }
    windowed_ = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h};
    int x = windowed_.x;
    int y = windowed_.y;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Rect desktop{};
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // Made at the display's size: without a window manager nothing else would make it so,
        // and the picture would be laid out for a screen the window does not cover.
        if (SDL_GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            x = desktop.x;
            y = desktop.y;
            w = desktop.w;
            h = desktop.h;
        }
    }
    window_ = SDL_CreateWindow("Sarvel", x, y, w, h, flags);
    // Where OpenGL could only draw on the CPU, the window's memory is taken at once: making the
    // renderer only to find that out would load a software rasterizer (some 70 MB here).
    if (window_ != nullptr && gl_known_to_render_on_cpu(window_)) soft_ = open_soft_surface();
    if (window_ != nullptr && !soft_) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr || renders_on_cpu(renderer_)) {
            if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            soft_ = open_soft_surface();
            // A window memory this scaler cannot write: SDL's own renderer after all.
            if (!soft_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        }
    }
    if (soft_) {
        SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
        SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
        fullscreen_ = fullscreen;
        std::fill(frame_.begin(), frame_.end(), uint8_t{0});
        redraw_ = true;
        return true;
    }
    if (renderer_ != nullptr) {
        frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                           SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
    }
    if (frame_texture_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    SDL_SetTextureScaleMode(frame_texture_, SDL_ScaleModeNearest);
    SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    fullscreen_ = fullscreen;
    std::fill(frame_.begin(), frame_.end(), uint8_t{0});
    redraw_ = true;
    return true;
}

void SdlWindow::destroy() {
    // With the display gone there is nothing left to take down, and SDL would only talk to the
    // server that is not there: its objects are left to the end of the process.
    const bool lost = x11_display_lost();
    if (!lost) {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        if (frame_texture_ != nullptr) SDL_DestroyTexture(frame_texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        x11_window_closing();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        x11_window_closed();
    }
    prescaled_ = frame_texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    prescaled_w_ = prescaled_h_ = 0;
    soft_ = false;
    soft_surface_ = nullptr;
    if (!lost && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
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

void SdlWindow::pump_events() {
    if (x11_display_lost()) {
        // The server is gone (killed, the connection broken): as good as closed, and no event
        // will come any more.
        std::lock_guard<std::mutex> lock(mutex_);
        input_.quit = true;
        input_.display_lost = true;
        return;
    }
    if (x11_window_gone()) {
        // Destroyed from outside: as good as closed by the user.
        std::lock_guard<std::mutex> lock(mutex_);
        input_.quit = true;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_QUIT: {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.quit = true;
                break;
            }
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    input_.quit = true;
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
                }
                break;
            }
            case SDL_AUDIODEVICEREMOVED:
                if (event.adevice.iscapture == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    input_.removed_audio.push_back(event.adevice.which);
                }
                break;
            default:
                break;
        }
    }
}

bool SdlWindow::open_soft_surface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return false;
    const SDL_PixelFormat* f = surface->format;
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
}

void SdlWindow::present() {
    if (!soft_) {
        SDL_RenderPresent(renderer_);
        return;
    }
    if (soft_whole_) {
        SDL_UpdateWindowSurface(window_);
        soft_whole_ = false;
        return;
    }
    const SDL_Rect rect{soft_target_.x, soft_target_.y, soft_target_.w, soft_target_.h};
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
}

bool SdlWindow::draw_soft() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return false;
    const SDL_PixelFormat* f = surface->format;
    if (f->BytesPerPixel != 4 || f->Rloss != 0 || f->Gloss != 0 || f->Bloss != 0) return false;
    const ScalePlan plan = plan_scaling(scale_, surface->w, surface->h);
    // A new or resized surface, or the picture moved: black borders, and the whole window shown.
    if (surface != soft_surface_ || surface->w != soft_w_ || surface->h != soft_h_ ||
        plan.target.x != soft_target_.x || plan.target.y != soft_target_.y ||
        plan.target.w != soft_target_.w || plan.target.h != soft_target_.h) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(f, 0, 0, 0));
        soft_surface_ = surface;
        soft_w_ = surface->w;
        soft_h_ = surface->h;
        soft_target_ = plan.target;
        soft_whole_ = true;
    }
    const uint32_t alpha = f->Amask;
    for (std::size_t p = 0; p < kScreenBytes; ++p) {
        const uint8_t* c = &frame_[3 * p];
        soft_source_[p] = (uint32_t{c[0]} << f->Rshift) | (uint32_t{c[1]} << f->Gshift) |
                          (uint32_t{c[2]} << f->Bshift) | alpha;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    soft_scaler_.plan(plan);
    soft_scaler_.scale(soft_source_.data(), static_cast<uint8_t*>(surface->pixels), surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
}

bool SdlWindow::draw() {
    // A window that is gone, or its display, has nothing to draw on.
    if (x11_window_gone() || x11_display_lost()) return false;
    if (soft_) return draw_soft();
    if (renderer_ == nullptr || frame_texture_ == nullptr) return false;
    SDL_UpdateTexture(frame_texture_, nullptr, frame_.data(), kScreenWidth * 3);
    int out_w = 0;
    int out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    ScalePlan plan = plan_scaling(scale_, out_w, out_h);
    if (plan.mode == ScaleMode::SharpBilinear && SDL_RenderTargetSupported(renderer_) == SDL_FALSE) {
        plan.mode = ScaleMode::Nearest43;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{plan.target.x, plan.target.y, plan.target.w, plan.target.h};
    if (plan.mode != ScaleMode::SharpBilinear) {
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    const int pw = kScreenWidth * plan.prescale_x;
    const int ph = kScreenHeight * plan.prescale_y;
    if (prescaled_ == nullptr || prescaled_w_ != pw || prescaled_h_ != ph) {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_TARGET, pw, ph);
        prescaled_w_ = pw;
        prescaled_h_ = ph;
        if (prescaled_ != nullptr) SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
    }
    if (prescaled_ == nullptr || SDL_SetRenderTarget(renderer_, prescaled_) != 0) {
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, prescaled_, nullptr, &target);
    return true;
}
