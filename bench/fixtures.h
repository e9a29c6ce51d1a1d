// Inputs the frame-operation benchmarks share: a water surface some way into its scene and a
// height picture from the fractal generator.
#pragma once

#include <cstdint>
#include <vector>

// A water surface some way into the scene: a few drops spread for a while.
void prepare_water();
// A 320x200 picture of a 256x256 fractal map, tiled.
std::vector<uint8_t> height_picture();
