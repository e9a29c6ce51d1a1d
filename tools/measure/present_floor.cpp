// The least a desktop program must do to show the picture, to measure the show against: a window
// made as the show makes its own (960x720, or 90% of a smaller desktop, or the whole desktop),
// and on every 70 Hz refresh a new 320x200 frame through a colour table, scaled on the CPU into
// the window's memory by the show's own scaler and shown. Prints its CPU time as a share of a
// core over the measured stretch.
//   sarvel_present_floor [--fullscreen] [--from-s S] [--to-s S] [--scale nearest|integer|sharp]
#include <SDL.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/scaling.h"
#include "platform/sdl/sdl_soft_scaler.h"

namespace {

// Animates a test pattern in a software-drawn window on a fixed timetable and works out what that
// cost the process. main fills one index image, then each pass of its loop polls events, fetches
// the window surface, rebuilds the colour table from the pass number, turns indices into pixels,
// scales them into the surface and sleeps until that pass's deadline. CPU and wall clocks are read
// once when the start second is reached and again after the loop, and the differences give the
// printed share.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes an absolute time on the same monotonic clock as wall_seconds. Because the deadline is
// absolute, a sleep cut short by a signal can simply be repeated without growing longer, and a
// deadline already past returns at once.
void sleep_until(double t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool fullscreen = false;
    double from_s = 15;
    double to_s = 45;
    ScaleMode mode = ScaleMode::SharpBilinear;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--fullscreen") {
            fullscreen = true;
        } else if (a == "--from-s" && has_value) {
            from_s = std::atof(argv[++i]);
        } else if (a == "--to-s" && has_value) {
            to_s = std::atof(argv[++i]);
        } else if (a == "--scale" && has_value) {
            const std::string m = argv[++i];
            // Any name other than nearest or integer selects the sharp mode, which is also the
            // default.
            mode = m == "nearest"   ? ScaleMode::Nearest43
                   : m == "integer" ? ScaleMode::IntegerAspect
                                    : ScaleMode::SharpBilinear;
        } else {
            // An unknown option, or one lacking its value, makes the range empty so that the check
            // below prints the usage.
            to_s = from_s;
            break;
        }
    }
    if (to_s <= from_s) {
        std::fputs(
            "usage: sarvel_present_floor [--fullscreen] [--from-s S] [--to-s S] "
            "[--scale nearest|integer|sharp]\n",
            stderr);
        return 2;
    }
    // Has to be set before the window surface is first fetched; it keeps SDL from backing that
    // surface with an accelerated texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sarvel_present_floor: %s\n", SDL_GetError());
        return 1;
    }
    int w = 960;
    int h = 720;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (usable.w < w || usable.h < h)) {
        // A usable area of 1366x700 is too low for 720 lines, so a box of 1229x630 is handed to
        // the fit. The maxima below keep the window from becoming smaller than the unscaled
        // picture.
        const PixelRect fit = fit_four_by_three(usable.w * 9 / 10, usable.h * 9 / 10);
        w = std::max(fit.w, kScreenWidth);
        h = std::max(fit.h, kScreenHeight);
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window =
        SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    // Pixels are written as whole uint32_t values, so a surface of any other depth is refused.
    if (surface == nullptr || surface->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "sarvel_present_floor: no 32-bit window memory: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint8_t> indices(kScreenBytes);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // The cast keeps the low eight bits: x=5, y=3 gives 6+1=7, while x=319, y=199 gives
            // 504+79=583, stored as 71.
            indices[static_cast<std::size_t>(y * kScreenWidth + x)] =
                static_cast<uint8_t>((x ^ y) + (x >> 2));
        }
    }
    std::vector<uint32_t> source(kScreenBytes);
    uint32_t colours[256];
    SoftScaler scaler;
    const double origin = wall_seconds();
    const double period = 1.0 / 70.086;
    double cpu_from = 0;
    double wall_from = 0;
    bool measuring = false;
    // No surface has a size of -1, so the first pass always clears the window.
    int w_shown = -1;
    int h_shown = -1;
    // Counting from 1 makes the sleep at the end of pass n wait for the end of the nth period.
    for (long n = 1;; ++n) {
        SDL_Event event;
        bool quit = false;
        while (SDL_PollEvent(&event) != 0) quit = quit || event.type == SDL_QUIT;
        const double now = wall_seconds() - origin;
        if (quit || now >= to_s) break;
        // Runs once, on the first pass at or after from_s, so start-up and earlier frames stay out
        // of the figures.
        if (!measuring && now >= from_s) {
            measuring = true;
            cpu_from = cpu_seconds();
            wall_from = wall_seconds();
        }
        // Fetched anew on each pass, since a resize invalidates the previous surface.
        surface = SDL_GetWindowSurface(window);
        if (surface == nullptr) break;
        const SDL_PixelFormat* f = surface->format;
        const ScalePlan plan = plan_scaling(mode, surface->w, surface->h);
        if (surface->w != w_shown || surface->h != h_shown) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(f, 0, 0, 0));
            w_shown = surface->w;
            h_shown = surface->h;
        }
        // Each entry moves with n, so every pass has new pixels to scale although the indices
        // never change. Entry 10 on pass 5 has red 15, green 35 and blue 250; the masks wrap each
        // channel at 256, and the shifts follow the surface's own channel order.
        for (int i = 0; i < 256; ++i) {
            const auto t = static_cast<uint32_t>(n);
            colours[i] = (((i + t) & 255u) << f->Rshift) | (((i * 3 + t) & 255u) << f->Gshift) |
                         (((255 - i + t) & 255u) << f->Bshift) | f->Amask;
        }
        for (std::size_t p = 0; p < kScreenBytes; ++p) source[p] = colours[indices[p]];
        scaler.plan(plan);
        scaler.scale(source.data(), static_cast<uint8_t*>(surface->pixels), surface->pitch);
        const SDL_Rect rect{plan.target.x, plan.target.y, plan.target.w, plan.target.h};
        SDL_UpdateWindowSurfaceRects(window, &rect, 1);
        // Measured from origin rather than from the previous frame, so lateness does not add up:
        // after a slow pass the following sleeps shrink until the timetable is met again.
        sleep_until(origin + static_cast<double>(n) * period);
    }
    const double cpu = cpu_seconds() - cpu_from;
    const double wall = wall_seconds() - wall_from;
    std::fprintf(stderr, "window %dx%d: CPU %.2f s of %.2f s wall = %.1f%% of one core\n",
                 surface != nullptr ? surface->w : 0, surface != nullptr ? surface->h : 0, cpu,
                 wall, wall > 0 ? 100.0 * cpu / wall : 0.0);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
