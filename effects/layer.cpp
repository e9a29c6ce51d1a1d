// Warped texture layer: per-frame sine and cosine tables over the warp maps' values, the warp,
// the widening to 320 columns, and either the light-table bump shader or an average.
#include "effects/layer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/bump.h"
#include "effects/fractal.h"
#include "video/video.h"

uint8_t LayerSource[65536];
uint8_t LayerWork[65536];
uint8_t* LayerWarpX = nullptr;
uint8_t* LayerWarpY = nullptr;
uint8_t* LayerFrame = nullptr;
uint8_t* BlendFrame = nullptr;
int32_t WarpAmount = 0;
int32_t LayerPathX[120];
int32_t LayerPathY[80];

namespace {

[[noreturn]] void out_of_memory() {
    console_print(">> OOPSS! Not enough Memory!\n");
    platform_exit(255);
}

// Blocks are zeroed when made (WidenRows writes rows 23..174 only; the rest must not be
// indeterminate) and kept for the whole run: a second set-up reuses them.
uint8_t* allocate_cleared(uint8_t* block, std::size_t bytes) {
    return block != nullptr ? block : static_cast<uint8_t*>(std::calloc(bytes, 1));
}

}  // namespace

void LayerSetup() {
    LayerWarpX = allocate_cleared(LayerWarpX, 65536);
    LayerWarpY = allocate_cleared(LayerWarpY, 65536);
    BlendFrame = allocate_cleared(BlendFrame, 64000);
    if (LayerWarpX == nullptr || LayerWarpY == nullptr || BlendFrame == nullptr) {
        out_of_memory();
    }
    GenerateFractalTexture(LayerWarpX, 415, 23901);
    GenerateFractalTexture(LayerWarpY, 415, 58400);
    GenerateFractalTexture(LayerSource, 650, 73703);
    WarpAmount = 0;
}

void LayerLightSetup() {
    LightPhaseY = 0;
    LightPhaseX = 0;
    LayerFrame = allocate_cleared(LayerFrame, 64000);
    if (LayerFrame == nullptr) out_of_memory();
    BuildCosineTable(LayerPathX, 120, 120);
    BuildCosineTable(LayerPathY, 80, 80);
    WarpAmount = 0;
}

void build_warp_tables(float amount, float period, int32_t* sin_table, int32_t* cos_table) {
    // t runs over 0..2.125 radians, not a full turn: the sine table is never positive.
    const double inv = static_cast<double>(static_cast<float>(1.0 / static_cast<double>(period)));
    const double amount_d = static_cast<double>(amount);
    for (int k = 0; k < 256; ++k) {
        const double t = k * inv;
        sin_table[k] = static_cast<int32_t>(std::sin(t) * -amount_d);
        cos_table[k] = static_cast<int32_t>(std::cos(t) * amount_d);
    }
}

void WarpTexture(uint8_t* dest, const uint8_t* source, float amount, float period,
                 const uint8_t* warp_x, const uint8_t* warp_y) {
    int32_t sin_table[256];
    int32_t cos_table[256];
    build_warp_tables(amount, period, sin_table, cos_table);
    // Displacements beyond +-255 wrap around the texture, so only their low bytes matter. Byte
    // tables need no scaling of the index, which WebAssembly cannot fold into its loads.
    uint8_t shift_x[256];
    uint8_t shift_y[256];
    for (int k = 0; k < 256; ++k) {
        shift_x[k] = static_cast<uint8_t>(sin_table[k]);
        shift_y[k] = static_cast<uint8_t>(cos_table[k]);
    }
    // Rows outer for the cache; the show walks columns outer, which gives the same bytes since
    // dest and source are different maps.
    for (int y = 23; y <= 174; ++y) {
        const int i0 = y * 256;
#pragma GCC unroll 4
        for (int x = 0; x < 256; ++x) {
            const int u = static_cast<uint8_t>(x + shift_x[warp_x[i0 + x]]);
            const int v = static_cast<uint8_t>(y + shift_y[warp_y[i0 + x]]);
            dest[i0 + x] = source[v * 256 + u];
        }
    }
}

void WidenRows(uint8_t* dest, const uint8_t* from) {
    for (int y = 23; y <= 174; ++y) {
        uint8_t* out = dest + RowOffsets[y];
        const uint8_t* in = from + y * 256;
        // 255 bytes, then 65: texture column 255 is never shown.
        std::memcpy(out, in, 255);
        std::memcpy(out + 255, in, 65);
    }
}

void BlendAverage(uint8_t* dest, const uint8_t* a, const uint8_t* b, int x0, int x1, int y0,
                  int y1) {
    for (int y = y0; y < y1; ++y) {
        // Row pointers in locals: a byte store may alias RowOffsets, which would otherwise be
        // read again for every pixel and keep the loop from being vectorised.
        uint8_t* out = dest + RowOffsets[y];
        const uint8_t* row_a = a + RowOffsets[y];
        const uint8_t* row_b = b + RowOffsets[y];
        for (int x = x0; x < x1; ++x) {
            // (a + b) >> 1 without leaving the byte: the common bits, and half the others.
            // WebAssembly would widen the bytes for a 9-bit sum, at twice the cost.
            out[x] = static_cast<uint8_t>((row_a[x] & row_b[x]) + ((row_a[x] ^ row_b[x]) >> 1));
        }
    }
}

void WarpLitFrame() {
    if (++LightPhaseX > 118) LightPhaseX = 0;
    if (++LightPhaseY > 78) LightPhaseY = 0;
    // No 128 is added here: the light window's corner moves around the screen's top left.
    LightY = LayerPathY[LightPhaseY];
    LightX = LayerPathX[LightPhaseX];
    WarpAmount += 2;
    WarpTexture(LayerWork, LayerSource, static_cast<float>(WarpAmount), 120.0f, LayerWarpX,
                LayerWarpY);
    WidenRows(LayerFrame, LayerWork);
    ShadeBumpLightTable(Screen, LayerFrame, LightX, LightY);
}

void WarpBlendFrame(const uint8_t* picture) {
    WarpAmount += 2;
    WarpTexture(LayerWork, LayerSource, static_cast<float>(WarpAmount), 120.0f, LayerWarpX,
                LayerWarpY);
    WidenRows(BlendFrame, LayerWork);
    BlendAverage(Screen, BlendFrame, picture, 1, 319, 24, 174);
}
