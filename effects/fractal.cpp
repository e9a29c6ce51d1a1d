// Diamond-square fractal generator: a linear congruential generator, three passes per level,
// and the unsigned 16-bit clamp of the store.
#include "effects/fractal.h"

namespace {

struct Generator {
    uint32_t state;

    uint32_t draw() {
        state = state * 22695477u + 1u;
        return state;
    }
    // floor(v * range / 65536) with v the top half of the new state as a signed 16-bit value.
    int32_t offset(int32_t range) {
        const int32_t v = static_cast<int32_t>(draw()) >> 16;
        return static_cast<int32_t>(static_cast<int64_t>(v) * range >> 16);
    }
};

inline uint8_t& cell(uint8_t* map, int y, int x) { return map[((y & 255) << 8) | (x & 255)]; }

// The sum is looked at as an unsigned 16-bit value: a negative sum stores 255, like one
// above 1023.
inline void store(uint8_t& target, int32_t t, FractalStats* stats) {
    const uint16_t u = static_cast<uint16_t>(t);
    if (u < 1024) {
        target = static_cast<uint8_t>(u >> 2);
        return;
    }
    target = 255;
    if (stats != nullptr) {
        if (t < 0) {
            ++stats->negative_sums;
        } else {
            ++stats->too_large_sums;
        }
    }
}

}  // namespace

void GenerateFractalTexture(uint8_t* map, uint32_t roughness, uint32_t seed, FractalStats* stats) {
    if (stats != nullptr) *stats = FractalStats{};
    Generator gen{seed};
    map[0] = static_cast<uint8_t>(gen.draw() >> 16);
    int32_t h = static_cast<int32_t>(roughness & 0xFFFF);
    for (int step = 256; step >= 2; step >>= 1) {
        const int d = step / 2;
        for (int y = 0; y < 256; y += step) {
            for (int x = 0; x < 256; x += step) {
                const int32_t t = 2 + gen.offset(3 * h) + cell(map, y, x) + cell(map, y + step, x) +
                                  cell(map, y, x + step) + cell(map, y + step, x + step);
                store(cell(map, y + d, x + d), t, stats);
            }
        }
        for (int y = 0; y < 256; y += step) {
            for (int x = 0; x < 256; x += step) {
                const int32_t t = 2 + gen.offset(h) + cell(map, y, x) + cell(map, y + d, x - d) +
                                  cell(map, y + d, x + d) + cell(map, y + step, x);
                store(cell(map, y + d, x), t, stats);
            }
        }
        for (int y = 0; y < 256; y += step) {
            for (int x = 0; x < 256; x += step) {
                const int32_t t = 2 + gen.offset(h) + cell(map, y, x) + cell(map, y - d, x + d) +
                                  cell(map, y, x + step) + cell(map, y + d, x + d);
                store(cell(map, y, x + d), t, stats);
            }
        }
        h >>= 1;
    }
}
