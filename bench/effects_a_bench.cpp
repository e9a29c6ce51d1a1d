// Frame operations of the water ripple, wave scroller, table-mapped texture and a line of the
// bitmap font, each beside a baseline that only writes the bytes it writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/fixtures.h"
#include "effects/lookup.h"
#include "effects/water.h"
#include "effects/wave.h"
#include "platform/platform.h"
#include "video/font.h"

// WaterFrame without its two retrace waits.
static void BM_WaterFrameWork(benchmark::State& state) {
    prepare_water();
    for (auto _ : state) {
        WaterPropagate(WaterHeightsA, WaterHeightsB);
        WaterPropagate(WaterHeightsB, WaterHeightsA);
        WaterRender(WaterHeightsA, RipplePicture);
        WaterShow();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaterFrameWork);

// The Screen bytes the water frame writes: rows 25..175.
static void BM_WaterBandCopyBaseline(benchmark::State& state) {
    static uint8_t band[151 * 320];
    for (auto _ : state) {
        std::memcpy(Screen + 25 * 320, band, sizeof band);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaterBandCopyBaseline);

static void BM_WaveFrame(benchmark::State& state) {
    BuildWaveTable();
    static uint8_t picture[kScreenBytes];
    for (std::size_t i = 0; i < kScreenBytes; ++i) picture[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        WaveFrame(picture);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaveFrame);

// The band of rows 24..173.
static void BM_WaveBandCopyBaseline(benchmark::State& state) {
    static uint8_t picture[kScreenBytes];
    for (auto _ : state) {
        std::memcpy(Screen + 24 * 320, picture + 24 * 320, 150 * 320);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaveBandCopyBaseline);

// LookupFrame's draw, without its poll and retrace wait.
static void BM_LookupDraw(benchmark::State& state) {
    for (int i = 0; i < kLookupTextureBytes; ++i) LookupTexture[i] = static_cast<uint8_t>(i);
    for (int k = 0; k < kLookupTableEntries; ++k) LookupTable[k] = static_cast<uint16_t>(k * 37);
    for (auto _ : state) {
        LookupOffset += 129;
        lookup_draw();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LookupDraw);

// Screen bytes 8000..55999.
static void BM_LookupBandCopyBaseline(benchmark::State& state) {
    static uint8_t band[48000];
    for (auto _ : state) {
        std::memcpy(Screen + 8000, band, sizeof band);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LookupBandCopyBaseline);

// A full line of twelve 26x26 glyphs with key 1.
static void BM_FontDrawTextLine(benchmark::State& state) {
    for (std::size_t i = 0; i < 60164; ++i)
        FontBuffer[i] = static_cast<uint8_t>(i % 5 == 0 ? 1 : i);
    for (auto _ : state) {
        font_draw_text(4, 80, "Sarvel!Ocean", 26, 26, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FontDrawTextLine);

// The same 26 rows of 312 bytes.
static void BM_FontLineFillBaseline(benchmark::State& state) {
    for (auto _ : state) {
        for (int row = 0; row < 26; ++row) std::memset(Screen + (80 + row) * 320 + 4, 7, 312);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FontLineFillBaseline);
