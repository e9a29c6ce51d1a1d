// Deterministic 256x256 cloud maps: diamond-square midpoint displacement on a torus.
#pragma once

#include <cstdint>

// Counts of sums that the store clamped to 255 (optional out-parameter, for checks).
struct FractalStats {
    uint32_t negative_sums = 0;   // t < 0
    uint32_t too_large_sums = 0;  // t > 1023
};

// Writes every byte of map (65536 bytes, index row * 256 + column) once; the result depends
// only on roughness (low 16 bits used) and seed.
void GenerateFractalTexture(uint8_t* map, uint32_t roughness, uint32_t seed,
                            FractalStats* stats = nullptr);
