// Making the window and choosing how to draw in it: SDL's renderer on the GPU, or the window's
// own memory and a plain scaler where the renderer would draw on the CPU anyway.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/scaling.h"
#include "platform/sdl/sdl_gl_probe.h"
#include "platform/sdl/sdl_quiet.h"
#include "platform/sdl/sdl_window.h"
#include "platform/sdl/sdl_x11.h"

namespace {

constexpr int kDefaultWindowWidth = 960;  // 3x wide, 3.6x tall
constexpr int kDefaultWindowHeight = 720;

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
            if (!soft_) {
                std::fputs(
                    "sarvel: the window's memory is not 32-bit RGB: SDL's renderer draws the "
                    "picture, on the CPU\n",
                    stderr);
                renderer_ = SDL_CreateRenderer(window_, -1, 0);
            }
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
        frame_texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                              kScreenWidth, kScreenHeight);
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

bool SdlWindow::open_soft_surface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return false;
    const SDL_PixelFormat* f = surface->format;
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
}
