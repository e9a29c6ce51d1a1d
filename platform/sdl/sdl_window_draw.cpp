// Drawing the frame on the window thread, by either path: SDL's renderer (nearest, or sharp
// bilinear through an integer prescale) or the window's own memory; and the tests' read-back.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/scaling.h"
#include "platform/sdl/sdl_window.h"
#include "platform/sdl/sdl_x11.h"

// Puts frame_ on screen in two stages: draw() lays the picture out in the renderer's back buffer
// or the window's memory, and present() then shows it, so present() belongs after a draw() that
// returned true. soft_ picks the path for both: the CPU scaler in draw_soft(), or textures copied
// by SDL's renderer. Either path plans its layout from the current output size at each draw, so a
// resize needs no step of its own. read_frame() runs the same pair on the window thread and copies
// the pixels out in between.
bool SdlWindow::read_frame(std::vector<uint8_t>& rgb, int& w, int& h) {
    if (!is_open()) return false;
    bool ok = false;
    // The lambda writes this call's locals and arguments by reference, so it has to be finished
    // before run_on_thread() returns.
    run_on_thread([&] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int slot = pacing_.take_newest();
            frame_pending_ = false;
            // A negative slot means no new frame: frame_ and scale_ stay, and the last picture is
            // drawn again.
            if (slot >= 0) {
                frame_ = slots_[static_cast<std::size_t>(slot)];
                scale_ = slot_scale_[slot];
            }
        }
        if (!draw()) return;
        if (soft_) {
            SDL_Surface* surface = soft_surface_;
            w = surface->w;
            h = surface->h;
            rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0);
            for (int y = 0; y < h; ++y) {
                // The pitch counts bytes and may exceed 4 * w, so the row is found in bytes before
                // the cast to pixels.
                const auto* row = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(y) * surface->pitch);
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                    SDL_GetRGB(row[x], surface->format, &p[0], &p[1], &p[2]);
                }
            }
            ok = true;
        } else {
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0);
            // Read before present(), because SDL leaves the back buffer's contents undefined once
            // it has been presented.
            ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(),
                                      w * 3) == 0;
        }
        present();
    });
    return ok;
}

void SdlWindow::present() {
    if (!soft_) {
        SDL_RenderPresent(renderer_);
        return;
    }
    // Set by draw_soft() when it repainted the borders. It stays set until a present has shown the
    // whole window; after that the picture's rectangle is enough.
    if (soft_whole_) {
        SDL_UpdateWindowSurface(window_);
        soft_whole_ = false;
        return;
    }
    const SDL_Rect rect{soft_target_.x, soft_target_.y, soft_target_.w, soft_target_.h};
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
}

namespace {

void say_once(bool& said, const char* line) {
    if (said) return;
    said = true;
    std::fprintf(stderr, "sarvel: %s\n", line);
}

}  // namespace

bool SdlWindow::draw_soft() {
    // Asked for at every draw, since SDL makes the old surface invalid when the window is resized.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    const SDL_PixelFormat* f = surface != nullptr ? surface->format : nullptr;
    if (f == nullptr || f->BytesPerPixel != 4 || f->Rloss != 0 || f->Gloss != 0 || f->Bloss != 0) {
        say_once(said_no_soft_,
                 "the window's memory cannot be drawn into any more; the picture stands still");
        return false;
    }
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
    // p counts pixels, three bytes each in frame_. With shifts 16, 8 and 0 and no alpha mask, the
    // colour 255, 128, 0 becomes 0x00FF8000.
    for (std::size_t p = 0; p < kScreenBytes; ++p) {
        const uint8_t* c = &frame_[3 * p];
        soft_source_[p] = (uint32_t{c[0]} << f->Rshift) | (uint32_t{c[1]} << f->Gshift) |
                          (uint32_t{c[2]} << f->Bshift) | alpha;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    // scale() is given no layout, so the plan has to be set first.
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
    if (plan.mode == ScaleMode::SharpBilinear &&
        SDL_RenderTargetSupported(renderer_) == SDL_FALSE) {
        say_once(said_no_sharp_,
                 "sharp bilinear scaling needs render targets, which this renderer lacks: "
                 "nearest 4:3 is used");
        plan.mode = ScaleMode::Nearest43;
    }
    // The clear makes the black borders and replaces the back buffer's undefined contents after a
    // present.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{plan.target.x, plan.target.y, plan.target.w, plan.target.h};
    if (plan.mode != ScaleMode::SharpBilinear) {
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    // Sharp bilinear takes two copies: whole-number enlargement with nearest, then a linear
    // stretch to the target. With a prescale of 3 by 4 each pixel becomes a block of 3 by 4, and
    // the stretch blends only near block edges.
    const int pw = kScreenWidth * plan.prescale_x;
    const int ph = kScreenHeight * plan.prescale_y;
    if (prescaled_ == nullptr || prescaled_w_ != pw || prescaled_h_ != ph) {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_TARGET, pw, ph);
        // The size is noted even if creation failed; the null pointer alone makes the next draw
        // try again.
        prescaled_w_ = pw;
        prescaled_h_ = ph;
        if (prescaled_ != nullptr) SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
    }
    if (prescaled_ == nullptr || SDL_SetRenderTarget(renderer_, prescaled_) != 0) {
        say_once(said_no_sharp_,
                 "sharp bilinear scaling could not make its prescaled picture: nearest 4:3 is "
                 "used");
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, &target);
        return true;
    }
    SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
    // The window has to be the target again before the last copy, or the prescaled texture would
    // be drawn into itself.
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, prescaled_, nullptr, &target);
    return true;
}
