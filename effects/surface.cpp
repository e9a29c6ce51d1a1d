// Projected tube: the inside of a bent elliptical tube projected once into a texel table;
// each frame copies texels through it with a 16-bit offset that moves and turns the texture.
#include "effects/surface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/bump.h"
#include "effects/fractal.h"
#include "platform/platform.h"

uint16_t* SurfaceTable = nullptr;
uint8_t* SurfaceTexture = nullptr;
uint8_t* SurfaceHeightMap = nullptr;
uint32_t SurfaceOffset = 0;
int32_t SurfacePath[72];

void SurfaceSetup() {
    SurfaceTexture = static_cast<uint8_t*>(std::malloc(65536));
    SurfaceHeightMap = static_cast<uint8_t*>(std::malloc(65536));
    SurfaceTable = static_cast<uint16_t*>(std::malloc(64000 * sizeof(uint16_t)));
    if (SurfaceTexture == nullptr || SurfaceHeightMap == nullptr || SurfaceTable == nullptr) {
        console_print(">> OOPSS! Not enough Memory!\n");
        platform_exit(255);
    }
    std::memset(SurfaceTexture, 0, 65536);
    // Rows outside 24..174 are never written by the projection nor read by the frames; they
    // are cleared so that the block holds no indeterminate bytes.
    std::memset(SurfaceTable, 0, 64000 * sizeof(uint16_t));
    BuildSurfaceTable();
    BuildCosineTable(SurfacePath, 72, 72);
    GenerateFractalTexture(SurfaceHeightMap, 2945, 33456);
}

void BuildSurfaceTable(SurfaceBuildStats* stats) {
    // Degrees to radians as the show has it: the double nearest 0.01745329, not pi/180.
    constexpr double k = 0.01745329;
    const double kHundredth = static_cast<double>(0.01f);
    SurfaceBuildStats counts;
    float depth = 100.0f;
    do {
        ++counts.rings;
        const double c = static_cast<double>(depth) * kHundredth;
        const float e = static_cast<float>(c);
        const double ed = static_cast<double>(e);
        // The step uses the unrounded c.
        const float d = static_cast<float>(c * 0.4 + 0.065);
        const float e20 = static_cast<float>(ed * 20.0);
        const float e55 = static_cast<float>(ed * 55.0);
        const int v = static_cast<int>(ed * 256.0);
        const float z = static_cast<float>(930.0 * ed);
        const double zd = static_cast<double>(z);
        const double a2 = static_cast<double>(e20) * k;
        const double a3 = static_cast<double>(e55) * k;
        const double sin_a2 = std::sin(a2);
        const double cos_a2 = std::cos(a2);
        const double sin_a3 = std::sin(a3);
        const double cos_a3 = std::cos(a3);
        const double w = 1.0 / (zd + 150.0);
        float angle = 100.0f;
        do {
            ++counts.points;
            const double m = static_cast<double>(angle) * 0.01;
            const int u = static_cast<int>(m * 256.0);
            const double r = (m * 360.0) * k;
            const float x0 = static_cast<float>(std::cos(r) * 235.0);
            const float y0 = static_cast<float>(std::sin(r) * 150.0);
            const int sx = static_cast<int>(
                ((-(sin_a2 * zd + static_cast<double>(x0) * cos_a2)) * 150.0) * w + 160.0);
            const int sy = static_cast<int>(
                ((sin_a3 * zd + static_cast<double>(y0) * cos_a3) * 150.0) * w + 100.0);
            if (sx >= 0 && sx <= 319 && sy >= 24 && sy <= 174) {
                // At u = 256 the column carries into the row, as the show's table has it.
                SurfaceTable[sy * 320 + sx] = static_cast<uint16_t>(v * 256 + u);
            }
            angle = static_cast<float>(static_cast<double>(angle) - static_cast<double>(d));
        } while (angle > 0.0f);
        depth = static_cast<float>(static_cast<double>(depth) - static_cast<double>(d));
    } while (depth > 0.0f);
    if (stats != nullptr) *stats = counts;
}

void DrawSurface(uint8_t* dest) {
    const uint16_t offset = static_cast<uint16_t>(SurfaceOffset);
    // The blocks in locals: a byte store may alias the pointers, which would otherwise be
    // read again for every pixel.
    const uint16_t* table = SurfaceTable;
    const uint8_t* texture = SurfaceTexture;
#pragma GCC unroll 4
    for (int p = 8000; p < 56000; ++p) {
        dest[p] = texture[static_cast<uint16_t>(table[p] + offset)];
    }
}

void RelightSurface() {
    const uint8_t* h = SurfaceHeightMap;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int i = y * 256 + x;
            // Deviation: Tube relighting
            // Linear neighbours wrap modulo 65536: the first and last texels and rows 0 and
            // 255 read the opposite edge, which the seamless maps make a natural choice.
            const int gx = h[(i + 1) & 0xFFFF] - h[(i - 1) & 0xFFFF];
            const int gy = h[(i + 256) & 0xFFFF] - h[(i - 256) & 0xFFFF];
            int cx = std::abs((x - LightX) - gx);
            if (cx > 126) cx = 126;
            int cy = std::abs((y - LightY) - gy);
            if (cy > 126) cy = 126;
            SurfaceTexture[i] = static_cast<uint8_t>(254 - cx - cy);
        }
    }
}

void TextureFlightFrame() {
    DrawSurface(Screen);
    SurfaceOffset += 255;
}

void SurfaceFrame() {
    // 70 values: entries 70 and 71 of the path are never read.
    if (++LightPhaseY > 69) LightPhaseY = 0;
    const int32_t a = SurfacePath[LightPhaseY];
    LightY = a + 128;
    LightX = a + 128;
    RelightSurface();
    DrawSurface(Screen);
    SurfaceOffset += 255;
}

void SurfaceRelease() {
    std::free(SurfaceTable);
    std::free(SurfaceTexture);
    std::free(SurfaceHeightMap);
    SurfaceTable = nullptr;
    SurfaceTexture = nullptr;
    SurfaceHeightMap = nullptr;
}
