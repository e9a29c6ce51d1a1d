// Baselines: what it costs only to write a frame's bytes, beside which every frame operation is
// measured.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/platform.h"

static void BM_ClearFrame(benchmark::State& state) {
    for (auto _ : state) {
        std::memset(Screen, 0, kScreenBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClearFrame);

static void BM_CopyFrame(benchmark::State& state) {
    static uint8_t picture[kScreenBytes];
    for (auto _ : state) {
        std::memcpy(Screen, picture, kScreenBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFrame);
