// The desktop backend's time control headless (SDL's dummy drivers): seeks to 50 random
// refreshes, timed from the request to the target's frame, and the CPU the process uses while
// the show stands paused.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/time_control.h"

namespace {

constexpr int kTargets = 50;

// Progress of one run, shared by the benchmark and the take hook: `next` is the target being
// waited for, `asked` the time of its request, and `seconds` gains one entry for each target
// reached.
struct SeekRun {
    std::vector<uint64_t> targets;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point asked;
    std::vector<double> seconds;
};
// The hook has no argument for its run and finds it here, unchecked, so this must be set while the
// hook is installed.
SeekRun* seek_run = nullptr;

void ask_next() {
    // Stamped before the request, so the cost of asking is part of the measured time.
    seek_run->asked = std::chrono::steady_clock::now();
    time_control_seek(seek_run->targets[seek_run->next], true);
}

void on_seek_take(uint64_t refresh) {
    SeekRun& r = *seek_run;
    // Takes that still arrive after the last target must not index past the end.
    if (r.next >= r.targets.size()) return;
    // Only a paused take of exactly the target counts; other frames are ignored.
    if (!time_control_paused() || refresh != r.targets[r.next]) return;
    r.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r.asked).count());
    // Each landing asks for the next seek from inside the hook; after the last, quitting lets
    // run_show_with_seeks return.
    if (++r.next < r.targets.size()) {
        ask_next();
    } else {
        platform_request_quit();
    }
}

void use_dummy_drivers() {
    // Must be set before SDL initialises its video and audio, which is when it reads them.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    DataFolders = {".", ".."};
    ShowTimeline timeline;
    timeline.last_refresh = kShowLastRefresh;
    time_control_install(timeline);
}

void BM_LiveSeekToRandomRefresh(benchmark::State& state) {
    use_dummy_drivers();
    // A fixed seed, so repeated runs of the same build seek to the same targets.
    std::mt19937 random(1997);
    std::uniform_int_distribution<uint64_t> pick(1, kShowLastRefresh);
    SeekRun run;
    for (int i = 0; i < kTargets; ++i) run.targets.push_back(pick(random));
    for (auto _ : state) {
        run.next = 0;
        run.seconds.clear();
        seek_run = &run;
        show_state_reset();
        sdl_backend_install();
        sdl_set_take_hook(on_seek_take);
        // The first request goes in before the show runs; the hook makes the rest.
        ask_next();
        const int code = run_show_with_seeks();
        // The hook goes first, because it dereferences seek_run without a check.
        sdl_set_take_hook(nullptr);
        seek_run = nullptr;
        if (code != 0 || run.seconds.size() != run.targets.size()) {
            state.SkipWithError("the show did not reach every target");
            return;
        }
    }
    std::vector<double> sorted = run.seconds;
    std::sort(sorted.begin(), sorted.end());
    // With 50 sorted times this is index 25, and p95 below is index 50 * 95 / 100 = 47.
    state.counters["p50_s"] = sorted[sorted.size() / 2];
    state.counters["p95_s"] = sorted[sorted.size() * 95 / 100];
    state.counters["max_s"] = sorted.back();
    state.counters["checkpoint_MB"] = static_cast<double>(checkpoint_bytes()) / 1e6;
}
// One iteration already holds all 50 seeks, and a further one would clear their times.
BENCHMARK(BM_LiveSeekToRandomRefresh)->Iterations(1)->Unit(benchmark::kSecond);

double process_cpu_s() {
    // CPU time of the whole process, summed over its threads.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Stage 0 waits for the paused landing, 1 measures, 2 is finished. A cpu_share still at -1 means
// no measurement was made.
struct PauseRun {
    int stage = 0;
    double cpu_at_pause = 0;
    std::chrono::steady_clock::time_point paused_at;
    double cpu_share = -1;
    std::thread key_thread;
};
PauseRun* pause_run = nullptr;
constexpr auto kPausedFor = std::chrono::seconds(3);

void on_pause_take(uint64_t) {
    PauseRun& r = *pause_run;
    if (r.stage == 0 && time_control_paused()) {
        // Landed paused: from here the process only waits, until Space comes through the window.
        r.stage = 1;
        r.cpu_at_pause = process_cpu_s();
        r.paused_at = std::chrono::steady_clock::now();
        // The key comes from a second thread because the show is waiting meanwhile; SDL_PushEvent
        // may be called from other threads, and a sleeping thread adds almost no CPU time.
        r.key_thread = std::thread([] {
            std::this_thread::sleep_for(kPausedFor);
            SDL_Event event{};
            event.type = SDL_KEYDOWN;
            event.key.state = SDL_PRESSED;
            event.key.keysym.scancode = SDL_SCANCODE_SPACE;
            event.key.keysym.sym = SDLK_SPACE;
            SDL_PushEvent(&event);
        });
    } else if (r.stage == 1 && !time_control_paused()) {
        // Uses the real elapsed time, as the show resumes somewhat later than kPausedFor. For
        // example, 0.03 s of CPU over 3 s gives 0.01, reported as 1 percent.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r.paused_at).count();
        r.cpu_share = (process_cpu_s() - r.cpu_at_pause) / wall;
        r.stage = 2;
        platform_request_quit();
    }
}

void BM_PausedCpuShare(benchmark::State& state) {
    use_dummy_drivers();
    PauseRun run;
    for (auto _ : state) {
        pause_run = &run;
        show_state_reset();
        sdl_backend_install();
        sdl_set_take_hook(on_pause_take);
        time_control_seek(kScenes[5].start_refresh, true);
        const int code = run_show_with_seeks();
        // The thread exists only if the pause was reached; joining an unstarted one would throw,
        // and destroying a joinable one would end the process.
        if (run.key_thread.joinable()) run.key_thread.join();
        sdl_set_take_hook(nullptr);
        pause_run = nullptr;
        if (code != 0 || run.cpu_share < 0) {
            state.SkipWithError("the pause was not measured");
            return;
        }
    }
    // Of one core, in percent.
    state.counters["paused_cpu_pct"] = run.cpu_share * 100;
}
BENCHMARK(BM_PausedCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
