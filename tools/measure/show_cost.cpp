// Runs the real show on the live backend for a while and reports what it cost: CPU time over a
// window of wall time, and the refreshes taken and presented in that window. The show is ended
// the way a user closing the window ends it.
#include <SDL.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// Measures a running show from a second thread. main reads the options, installs the backend and
// runs the show itself, while watch sleeps to the start of the window, takes a snapshot of
// counters and clocks, sleeps through the window, takes another and queues a quit event. The
// snapshots travel through file-level variables, and both are stored before the quit is queued, so
// they are complete when the show ends on it. main then prints their differences.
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

struct Window {
    double from_s = 0;
    double to_s = 30;
};

// main fills this in before it starts the thread and leaves it alone afterwards, so watch can read
// it without a lock.
Window window;
SdlPresentStats at_start;
double cpu_start = 0;
double wall_start = 0;
double cpu_end = 0;
double wall_end = 0;
SdlPresentStats at_end;

void watch(double origin) {
    using namespace std::chrono;
    // Time already gone since origin is taken off the wait: with from_s at 5 and the thread
    // starting 0.02 s late, it sleeps 4.98 s. A start already past gives no wait.
    std::this_thread::sleep_until(steady_clock::now() +
                                  duration<double>(window.from_s - (wall_seconds() - origin)));
    at_start = sdl_present_stats();
    cpu_start = cpu_seconds();
    wall_start = wall_seconds();
    std::this_thread::sleep_until(steady_clock::now() +
                                  duration<double>(window.to_s - window.from_s));
    // Read in the same order as at the start, so both ends are shifted alike. The wall time is
    // measured too, because a sleep may overrun the length asked for.
    at_end = sdl_present_stats();
    cpu_end = cpu_seconds();
    wall_end = wall_seconds();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fullscreen") == 0) {
            Display.fullscreen = true;
            continue;
        }
        // The options below come in pairs, so a last word without a value ends the parsing. An
        // unknown option is skipped together with the word after it.
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "--from-s") == 0) window.from_s = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--to-s") == 0) window.to_s = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--scale") == 0) {
            const std::string mode = argv[i + 1];
            Display.scale = mode == "nearest"   ? ScaleMode::Nearest43
                            : mode == "integer" ? ScaleMode::IntegerAspect
                                                : ScaleMode::SharpBilinear;
        }
        ++i;
    }
    if (window.to_s <= window.from_s) {
        std::fputs(
            "usage: sarvel_show_cost [--from-s S] [--to-s S] [--scale nearest|integer|sharp] "
            "[--fullscreen]\n"
            "(run where sarvel.dat and sarvel.xm are)\n",
            stderr);
        return 2;
    }
    sdl_backend_install();
    std::thread watcher(watch, wall_seconds());
    // Destroying a std::thread that is still joinable terminates the program, so it is detached
    // before the show runs.
    watcher.detach();
    const int code = run_show();
    const double wall = wall_end - wall_start;
    const double cpu = cpu_end - cpu_start;
    // The counters are running totals, so only differences describe the window: 1050 taken at the
    // start and 3150 at the end print as 2100.
    std::fprintf(stderr,
                 "window %.1f..%.1f s: CPU %.2f s of %.2f s wall = %.1f%% of one core; refreshes "
                 "%llu, taken %llu (late %llu), presented %llu, unchanged %llu\n",
                 window.from_s, window.to_s, cpu, wall, wall > 0 ? 100.0 * cpu / wall : 0.0,
                 static_cast<unsigned long long>(at_end.refreshes - at_start.refreshes),
                 static_cast<unsigned long long>(at_end.taken - at_start.taken),
                 static_cast<unsigned long long>(at_end.late - at_start.late),
                 static_cast<unsigned long long>(at_end.presented - at_start.presented),
                 static_cast<unsigned long long>(at_end.unchanged - at_start.unchanged));
    platform_exit(code);
}
