// Bump, tube, warp and closing frames and their start-up tables, each beside a baseline that
// only writes the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/fixtures.h"
#include "effects/bump.h"
#include "effects/closing.h"
#include "effects/fractal.h"
#include "effects/layer.h"
#include "effects/surface.h"
#include "video/palettes.h"
#include "video/video.h"

namespace {

// Tables and maps the frames read, made once for the whole run.
void prepare() {
    // The lambda runs once per process, at the first call, and later calls only pass the finished
    // static. Benchmarks call this ahead of their timed loop, so the setup is not in their
    // figures; nothing here rebuilds a table that a benchmark has since overwritten.
    static const bool ready = [] {
        init_row_offsets();
        BuildLightTable();
        SurfaceSetup();
        GenerateFractalTexture(SurfaceTexture, 945, 23574);
        BumpSetup();
        LayerSetup();
        LayerLightSetup();
        return true;
    }();
    (void)ready;
}

// Baseline of a band frame: rows first..last, columns x0..x1 of a 320-wide picture.
void fill_band(uint8_t* dest, int first, int last, int x0, int x1, uint8_t value) {
    // Both ends are inclusive, hence the + 1: columns 1..318 give 318 bytes a row, and rows
    // 24..173 give 150 rows, 47,700 bytes in all.
    for (int y = first; y <= last; ++y) std::memset(dest + y * 320 + x0, value, x1 - x0 + 1);
}

void BM_BumpFrame(benchmark::State& state) {
    prepare();
    // Made before the loop, so the fractal generator's cost stays out of the frame time.
    const std::vector<uint8_t> height = height_picture();
    for (auto _ : state) {
        BumpFrame(height.data());
        // Makes the compiler treat memory as read here, so the frame's stores cannot be dropped as
        // dead or merged across iterations.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BumpFrame);

void BM_BumpFrameBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // Columns 0 and 319 are left out.
        fill_band(Screen, 24, 173, 1, 318, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BumpFrameBaseline);

void BM_TextureFlightFrame(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        TextureFlightFrame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TextureFlightFrame);

void BM_TextureFlightFrameBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // Offset 8000 is the start of row 25 (25 * 320), and 48,000 bytes are 150 rows, so this
        // covers rows 25..174.
        std::memset(Screen + 8000, 1, 48000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TextureFlightFrameBaseline);

void BM_SurfaceFrame(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        SurfaceFrame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SurfaceFrame);

void BM_SurfaceFrameBaseline(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        // The texture is counted along with the screen band, 65,536 + 48,000 = 113,536 bytes an
        // iteration. The texture holds only ones afterwards.
        std::memset(SurfaceTexture, 1, 65536);
        std::memset(Screen + 8000, 1, 48000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SurfaceFrameBaseline);

void BM_WarpLitFrame(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        WarpLitFrame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpLitFrame);

void BM_WarpBlendFrame(benchmark::State& state) {
    prepare();
    const std::vector<uint8_t> picture = height_picture();
    // Set after prepare(), so the setup cannot replace it, and outside the loop, so it is not
    // restored between frames.
    WarpAmount = 300;
    for (auto _ : state) {
        WarpBlendFrame(picture.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpBlendFrame);

// Both warp frames write the warped rows, the widened rows and the shaded or averaged band.
void BM_WarpFrameBaseline(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        // Rows 23..174, one more on each side than the band 24..173 filled below. The first buffer
        // is 256 bytes wide and the second 320, so each needs its own stride: 38,912 and 48,640
        // bytes.
        std::memset(LayerWork + 23 * 256, 1, 152 * 256);
        std::memset(LayerFrame + 23 * 320, 1, 152 * 320);
        fill_band(Screen, 24, 173, 1, 318, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpFrameBaseline);

void BM_ClosingBlurPass(benchmark::State& state) {
    prepare();
    int pass = 0;
    for (auto _ : state) {
        closing_blur_pass(ClosingPicture, pass);
        // Steps through 0..kClosingPasses - 1 and wraps, so the time is an average over the
        // passes. The picture is not restored in between: each pass works on what the earlier ones
        // left.
        pass = (pass + 1) % kClosingPasses;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClosingBlurPass);

void BM_ClosingBlurPassBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // A copy and not a fill, so this baseline also pays for reading the 152 source rows.
        std::memcpy(Screen + 23 * 320, ClosingPicture + 23 * 320, 152 * 320);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClosingBlurPassBaseline);

// ---- start-up tables ----

void BM_BuildLightTable(benchmark::State& state) {
    for (auto _ : state) {
        BuildLightTable();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildLightTable)->Unit(benchmark::kMicrosecond);

void BM_BuildSurfaceTable(benchmark::State& state) {
    // Done before timing, so the loop measures only the rebuilding of this one table.
    prepare();
    for (auto _ : state) {
        BuildSurfaceTable();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildSurfaceTable)->Unit(benchmark::kMicrosecond);

void BM_GenerateFractalTexture(benchmark::State& state) {
    // One 256x256 map, allocated once outside the loop so that no allocation is timed; each
    // iteration overwrites it.
    std::vector<uint8_t> map(65536);
    for (auto _ : state) {
        GenerateFractalTexture(map.data(), 2945, 33456);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GenerateFractalTexture)->Unit(benchmark::kMicrosecond);

void BM_BuildComputedPalette(benchmark::State& state) {
    for (auto _ : state) {
        BuildComputedPalette(ComputedPalette);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildComputedPalette)->Unit(benchmark::kMicrosecond);

// Baseline of the start-up tables: light table, surface table rows 24..174, one map, palette.
void BM_StartupTablesBaseline(benchmark::State& state) {
    prepare();
    std::vector<uint8_t> map(65536);
    for (auto _ : state) {
        // The sizeof here and for the palette below gives the full table only while both are
        // declared as arrays; with a pointer it would give the pointer's size.
        std::memset(LightTable, 1, sizeof LightTable);
        // The offset counts 16-bit entries while memset counts bytes, hence the sizeof in the
        // length only: 151 rows * 320 * 2 = 96,640 bytes.
        std::memset(SurfaceTable + 24 * 320, 1, 151 * 320 * sizeof(uint16_t));
        std::memset(map.data(), 1, map.size());
        std::memset(ComputedPalette, 1, sizeof ComputedPalette);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StartupTablesBaseline)->Unit(benchmark::kMicrosecond);

// Everything these effects compute before their scenes: the light table, the tube with its path
// and height map, the computed palette, and the four further fractal maps of the show.
void BM_StartupTotal(benchmark::State& state) {
    prepare();
    std::vector<uint8_t> map(65536);
    for (auto _ : state) {
        BuildLightTable();
        BuildSurfaceTable();
        BuildCosineTable(SurfacePath, 72, 72);
        GenerateFractalTexture(SurfaceHeightMap, 2945, 33456);
        BuildComputedPalette(ComputedPalette);
        // The four maps share one buffer, each overwriting the last, since only the time to
        // generate them matters.
        GenerateFractalTexture(map.data(), 945, 23574);
        GenerateFractalTexture(map.data(), 415, 23901);
        GenerateFractalTexture(map.data(), 415, 58400);
        GenerateFractalTexture(map.data(), 650, 73703);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StartupTotal)->Unit(benchmark::kMillisecond);

}  // namespace
