// Seeks of the whole show on the virtual backend: 50 random targets, each asked for from the
// refresh the one before landed on, timed from the request to the target's frame; and the whole
// show with and without taking checkpoints.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/virtual/virtual_backend.h"

namespace {

constexpr int kTargets = 50;

void BM_SeekToRandomRefresh(benchmark::State& state) {
    // The data files of the build, next to the bench folder.
    DataFolders = {".", ".."};
    std::mt19937 random(1997);
    std::uniform_int_distribution<uint64_t> pick(1, kShowLastRefresh);
    std::vector<uint64_t> targets;
    for (int i = 0; i < kTargets; ++i) targets.push_back(pick(random));

    std::vector<double> seconds;
    for (auto _ : state) {
        seconds.clear();
        std::size_t next = 0;
        bool seeking = false;
        auto asked = std::chrono::steady_clock::now();
        auto ask = [&] {
            seeking = true;
            asked = std::chrono::steady_clock::now();
            virtual_seek(targets[next]);
        };
        VirtualOptions options;
        options.echo_console = false;
        options.on_present = [&](uint64_t refresh) {
            if (!seeking) {
                if (refresh == 70) ask();  // the first from one second into the show
                return;
            }
            if (refresh != targets[next]) return;
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
            if (++next < targets.size()) {
                ask();
            } else {
                seeking = false;
                platform_request_quit();
            }
        };
        show_state_reset();
        virtual_backend_install(std::move(options));
        if (run_show_with_seeks() != 0 || seconds.size() != targets.size()) {
            state.SkipWithError("the show did not reach every target");
            return;
        }
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p50_s"] = sorted[sorted.size() / 2];
    state.counters["p95_s"] = sorted[sorted.size() * 95 / 100];
    state.counters["max_s"] = sorted.back();
    state.counters["checkpoint_MB"] = static_cast<double>(checkpoint_bytes()) / 1e6;
}
BENCHMARK(BM_SeekToRandomRefresh)->Iterations(1)->Unit(benchmark::kSecond);

// The whole show without a seek, taking checkpoints (1) or not (0): what taking them costs, and
// the memory they hold at the end.
void BM_WholeShowCheckpoints(benchmark::State& state) {
    DataFolders = {".", ".."};
    const bool on = state.range(0) != 0;
    for (auto _ : state) {
        VirtualOptions options;
        options.echo_console = false;
        show_state_reset();
        checkpoints_set_enabled(on);
        virtual_backend_install(std::move(options));
        if (run_show_with_seeks() != 0) {
            state.SkipWithError("the show did not end normally");
            break;
        }
    }
    state.counters["checkpoints"] = static_cast<double>(checkpoint_count());
    state.counters["checkpoint_MB"] = static_cast<double>(checkpoint_bytes()) / 1e6;
    checkpoints_set_enabled(true);
}
BENCHMARK(BM_WholeShowCheckpoints)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
