// Bump mapping over a 320x200 height picture: integer per-frame shading against tables made
// once in floating point.
#include "effects/bump.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "video/video.h"

uint8_t LightTable[65536];
int32_t BumpPathX[100];
int32_t BumpPathY[70];
int32_t LightPhaseX = 0;
int32_t LightPhaseY = 0;
int32_t LightX = 0;
int32_t LightY = 0;

void BuildCosineTable(int32_t* table, int count, int amplitude) {
    // One unit in the last place below the double nearest 1/360: the tables depend on it.
    constexpr double kInv360 = 0x1.6C16C16C16C16p-9;  // bits 0x3F66C16C16C16C16
    const float step = static_cast<float>(360.0 / count);
    // The running angle is summed in single precision, so it drifts from exact multiples.
    float s = 0.0f;
    for (int i = 0; i < count; ++i) {
        const double angle = ((static_cast<double>(s) * 2.0) * 3.141592653589793) * kInv360;
        table[i] = static_cast<int32_t>(std::cos(angle) * amplitude);
        s = s + step;
    }
}

void BuildLightTable() {
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            const double a = (c - 128) * 0.0078125;
            const double b = (r - 128) * 0.0078125;
            const double d = std::sqrt(a * a + b * b);
            float f = static_cast<float>(1.0 - d);
            if (f < 0.0f) f = 0.0f;
            LightTable[r * 256 + c] =
                static_cast<uint8_t>(static_cast<int>(static_cast<double>(f) * 256.0));
        }
    }
    // The formula gives 256 at the centre, whose low byte would be 0.
    LightTable[128 * 256 + 128] = 255;
}

void ShadeBumpClamped(uint8_t* dest, const uint8_t* height, int32_t light_x, int32_t light_y) {
    for (int y = 24; y <= 173; ++y) {
        const uint8_t* row = height + RowOffsets[y];
        const uint8_t* above = height + RowOffsets[y - 1];
        const uint8_t* below = height + RowOffsets[y + 1];
        uint8_t* out = dest + RowOffsets[y];
        const int ry = y - light_y;
        for (int x = 1; x <= 318; ++x) {
            const int gx = row[x + 1] - row[x - 1];
            const int gy = below[x] - above[x];
            int dx = std::abs(gx - (x - light_x));
            if (dx > 127) dx = 127;
            int dy = std::abs(gy - ry);
            if (dy > 127) dy = 127;
            out[x] = static_cast<uint8_t>(254 - dx - dy);
        }
    }
}

void ShadeBumpLightTable(uint8_t* dest, const uint8_t* height, int32_t light_x, int32_t light_y) {
    for (int y = 24; y <= 173; ++y) {
        const uint8_t* row = height + RowOffsets[y];
        const uint8_t* above = height + RowOffsets[y - 1];
        const uint8_t* below = height + RowOffsets[y + 1];
        uint8_t* out = dest + RowOffsets[y];
        const int32_t ry = y - light_y;
        // Deviation: Light-table shader
        // Outside the light's 256x256 window the pixel is 0. The show tests bits 8..15 of each
        // difference, which equals this range test for every light position the scenes
        // produce; the range test also keeps any other position inside LightTable. The
        // window's columns are worked out once a row, so the loop over them has no test.
        int x_first = 1;
        int x_last = 318;
        if (ry < 0 || ry > 255) {
            x_last = 0;
        } else {
            if (light_x > x_first) x_first = light_x;
            if (light_x + 255 < x_last) x_last = light_x + 255;
        }
        if (x_first > x_last) {
            std::memset(out + 1, 0, 318);
            continue;
        }
        std::memset(out + 1, 0, static_cast<std::size_t>(x_first - 1));
        std::memset(out + x_last + 1, 0, static_cast<std::size_t>(318 - x_last));
        for (int x = x_first; x <= x_last; ++x) {
            // Byte differences wrap: -1 reads as 255.
            const int gx = static_cast<uint8_t>(row[x + 1] - row[x - 1]);
            const int gy = static_cast<uint8_t>(below[x] - above[x]);
            const int u = std::abs(gx - (x - light_x));
            const int v = std::abs(gy - ry);
            out[x] = LightTable[v * 256 + u];
        }
    }
}

void BumpSetup() {
    BuildCosineTable(BumpPathX, 100, 100);
    BuildCosineTable(BumpPathY, 70, 70);
}

void BumpFrame(const uint8_t* height) {
    // The counters wrap one entry early: the last entry of each table is never read.
    if (++LightPhaseX > 98) LightPhaseX = 0;
    if (++LightPhaseY > 68) LightPhaseY = 0;
    LightY = BumpPathY[LightPhaseY] + 128;
    LightX = BumpPathX[LightPhaseX] + 128;
    ShadeBumpClamped(Screen, height, LightX, LightY);
}
