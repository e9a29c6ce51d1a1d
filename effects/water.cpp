// Water ripple: set-up, simulation step, rendering, drops and the frame of the water scene.
#include "effects/water.h"

#include <cstring>

#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "video/video.h"

namespace {

// Deviation: Water, font buffers
// The blocks the scene keeps for the whole run, at the sizes it reserves. Static storage cannot
// fail to be obtained.
int16_t heights_a_block[kWaterGridCells];
int16_t heights_b_block[kWaterGridCells];
uint8_t ripple_block[kWaterPictureBlockBytes];
uint8_t city_block[kWaterPictureBlockBytes];
uint8_t water_picture_block[kScreenBytes];

constexpr int kCityBytes = 320 * 100;
constexpr int kShownWaterRows = 51;
constexpr int kRenderedRows = 99;
constexpr int kDropHeight = 200;
constexpr int kDropSize = 10;
constexpr int kStepsPerDrop = 16;

int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }

}  // namespace

int16_t* WaterHeightsA = heights_a_block;
int16_t* WaterHeightsB = heights_b_block;
uint8_t* RipplePicture = ripple_block;
uint8_t* CityPicture = city_block;
uint8_t* WaterPicture = water_picture_block;

const WaterDropTable DropPositions = {{12, 80, 51, 43, 23, 36}, {100, 10, 23, 45, 67, 6}};
int16_t DropIndex = 0;
int32_t WaterFrameCount = 0;

void WaterSetup() {
    // The first 64000 cells of each grid; WaterPicture is left as it is, since every byte of it
    // that is shown is rendered first.
    std::memset(WaterHeightsA, 0, 128000);
    std::memset(WaterHeightsB, 0, 128000);
    // Deviation: Missing pictures
    if (ArchiveStream* mouse = archive_open_entry("mouse.pcx")) {
        pcx_decode(RipplePicture, mouse, 160, 100);
    }
    if (ArchiveStream* city = archive_open_entry("city.pcx")) {
        pcx_decode(CityPicture, city, 320, 100);
    }
    // The water is shown with the city's colours; the ripple picture's are never loaded.
    if (ArchiveStream* city = archive_open_entry("city.pcx")) {
        pcx_load_palette(city);
    }
}

void WaterPropagate(const int16_t* source, int16_t* dest) {
    // One linear walk from cell (1, 1) to (124, 97), across the row seams as the original's
    // does: the border columns are updated too, with neighbours at the grid's other edge.
    for (int i = 161; i <= 15644; ++i) {
        const int32_t a = source[i - 1];
        const int32_t b = source[i + 1];
        const int32_t c = source[i - 160];
        const int32_t d = source[i + 160];
        // (a + b + c + d) >> 1 with each cell halved before the sum: the same value, and as only
        // its low 16 bits are kept, both compilers work in 16-bit vector lanes. The plain sum
        // needs 18 bits before the shift, and WebAssembly pays dearly for widening every cell.
        const int32_t half = (a >> 1) + (b >> 1) + (c >> 1) + (d >> 1) +
                             (((a & 1) + (b & 1) + (c & 1) + (d & 1)) >> 1);
        const int16_t v = wrap16(half - dest[i]);
        dest[i] = wrap16(v - (v >> WaterDamping));
    }
}

void WaterRender(const int16_t* heights, const uint8_t* picture) {
    for (int y = 0; y < kRenderedRows; ++y) {
        for (int x = 0; x < kWaterWidth; ++x) {
            const int i = y * kWaterWidth + x;
            const int16_t sx = wrap16(heights[i] - heights[i + 1]);
            const int16_t sy = wrap16(heights[i] - heights[i + kWaterWidth]);
            int32_t shade = wrap16(128 - sx);
            if (shade < 0) shade = 0;
            if (shade > 255) shade = 255;
            // A linear index: a column offset past the picture's edge runs into the next row.
            int32_t src = (y + (sy >> 3)) * kWaterWidth + x + (sx >> 3);
            // Deviation: Water
            // Steep slopes send the lookup thousands of bytes outside the picture; it wraps
            // around the picture, which keeps the look of the water.
            if (static_cast<uint32_t>(src) >= static_cast<uint32_t>(kWaterCells)) {
                src %= kWaterCells;
                if (src < 0) src += kWaterCells;
            }
            WaterPicture[i] = static_cast<uint8_t>((picture[src] * shade) >> 8);
        }
    }
}

void WaterDrop(int16_t* grid) {
    const int start =
        DropPositions.rows[DropIndex] * kWaterWidth + DropPositions.columns[DropIndex];
    // Block rows are 159 cells apart, not 160: the drop is a parallelogram leaning left, as in
    // the original.
    for (int k = 0; k < kDropSize; ++k) {
        for (int j = 0; j < kDropSize; ++j) {
            grid[start + 159 * k + j] = kDropHeight;
        }
    }
    ++DropIndex;
    if (DropIndex == 6) DropIndex = 0;
}

void WaterShow() {
    std::memcpy(Screen + 25 * kScreenWidth, CityPicture, kCityBytes);
    for (int w = 0; w < kShownWaterRows; ++w) {
        uint8_t* row = Screen + (125 + w) * kScreenWidth;
        const uint8_t* water = WaterPicture + w * kWaterWidth;
        std::memcpy(row, water, kWaterWidth);
        std::memcpy(row + kWaterWidth, water, kWaterWidth);
    }
}

void WaterFrame() {
    wait_retrace();
    WaterPropagate(WaterHeightsA, WaterHeightsB);
    ++WaterFrameCount;
    wait_retrace();
    WaterPropagate(WaterHeightsB, WaterHeightsA);
    WaterRender(WaterHeightsA, RipplePicture);
    ++WaterFrameCount;
    // The drop goes into B, which the next step overwrites, so it begins as a dip of about -200.
    if (WaterFrameCount >= kStepsPerDrop) {
        WaterFrameCount = 0;
        WaterDrop(WaterHeightsB);
    }
    WaterShow();
}
