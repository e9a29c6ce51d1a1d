// Inputs the frame-operation benchmarks share.
#include "bench/fixtures.h"

#include <cstring>

#include "effects/fractal.h"
#include "effects/water.h"

// Builds repeatable inputs for the benchmarks. The water buffers and DropIndex are reset first,
// then 200 steps run with a drop every sixteenth, 13 in all. The height picture is computed into a
// fresh vector the caller owns.
void prepare_water() {
    std::memset(WaterHeightsA, 0, kWaterCells * sizeof(int16_t));
    std::memset(WaterHeightsB, 0, kWaterCells * sizeof(int16_t));
    for (int i = 0; i < kWaterCells; ++i) RipplePicture[i] = static_cast<uint8_t>(i * 3 + i / 160);
    for (int i = 0; i < 32000; ++i) CityPicture[i] = static_cast<uint8_t>(i);
    DropIndex = 0;
    for (int step = 0; step < 200; ++step) {
        if (step % 16 == 0) WaterDrop(WaterHeightsB);
        WaterPropagate(WaterHeightsA, WaterHeightsB);
        WaterPropagate(WaterHeightsB, WaterHeightsA);
    }
}

std::vector<uint8_t> height_picture() {
    std::vector<uint8_t> map(65536);
    GenerateFractalTexture(map.data(), 2945, 33456);
    std::vector<uint8_t> picture(64000);
    for (int y = 0; y < 200; ++y) {
        // The masks wrap at 256, so column 300 repeats map column 44; rows stop at 199 and never
        // wrap.
        for (int x = 0; x < 320; ++x) picture[y * 320 + x] = map[(y & 255) * 256 + (x & 255)];
    }
    return picture;
}
