// The fractal generator's draws, bytes, sums and clamp counts for the five maps of the show.
#include "effects/fractal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

struct MapCase {
    uint32_t roughness;
    uint32_t seed;
    uint8_t centre;  // M(128, 128)
    uint64_t byte_sum;
    uint32_t negative;   // sums below 0, stored as 255
    uint32_t too_large;  // sums above 1023, stored as 255
};

const MapCase kMaps[] = {
    {2945, 33456, 8, 12163008, 7, 499},  {415, 23901, 10, 6462461, 1, 0},
    {415, 58400, 186, 13490538, 0, 2},   {650, 73703, 26, 8658774, 2, 0},
    {945, 23574, 255, 12943441, 0, 244},
};

TEST(FractalTexture, FiveMapsOfTheShow) {
    for (const MapCase& c : kMaps) {
        SCOPED_TRACE(testing::Message() << c.roughness << "/" << c.seed);
        std::vector<uint8_t> map(65536, 0x77);
        FractalStats stats;
        stats.negative_sums = 99;  // the call resets them
        GenerateFractalTexture(map.data(), c.roughness, c.seed, &stats);
        EXPECT_EQ(map[128 * 256 + 128], c.centre);
        EXPECT_EQ(std::accumulate(map.begin(), map.end(), uint64_t{0}), c.byte_sum);
        EXPECT_EQ(stats.negative_sums, c.negative);
        EXPECT_EQ(stats.too_large_sums, c.too_large);
    }
}

TEST(FractalTexture, FirstDrawsAndRowZero) {
    // First draw: state 0xC9CCAE71, so M(0, 0) = 0xCC. Second draw: v = -5824, offset for range
    // 3 * 2945 = -786, so t = 2 - 786 + 4 * 204 = 32 and M(128, 128) = 8.
    std::vector<uint8_t> map(65536);
    GenerateFractalTexture(map.data(), 2945, 33456);
    const uint8_t kRow0[] = {204, 183, 171, 167, 155, 158, 150, 148};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(map[x], kRow0[x]) << "column " << x;
    EXPECT_EQ(map[128 * 256 + 128], 8);
}

TEST(FractalTexture, SameArgumentsSameMapWhateverTheBufferHeld) {
    std::vector<uint8_t> a(65536, 0x00);
    std::vector<uint8_t> b(65536, 0xFF);
    GenerateFractalTexture(a.data(), 650, 73703);
    GenerateFractalTexture(b.data(), 650, 73703);
    EXPECT_EQ(a, b);
    GenerateFractalTexture(b.data(), 650, 73703);
    EXPECT_EQ(a, b);
}

TEST(FractalTexture, OnlyTheLowSixteenBitsOfTheRoughnessCount) {
    std::vector<uint8_t> a(65536);
    std::vector<uint8_t> b(65536);
    GenerateFractalTexture(a.data(), 945, 23574);
    GenerateFractalTexture(b.data(), 945 + 0x10000, 23574);
    EXPECT_EQ(a, b);
}

TEST(FractalTexture, ZeroRoughnessAveragesTheFirstCell) {
    // With no displacement every sum is 2 + 4 * M(0, 0), so the whole map is M(0, 0) (204 for
    // seed 33456): nothing is clamped.
    std::vector<uint8_t> map(65536);
    FractalStats stats;
    GenerateFractalTexture(map.data(), 0, 33456, &stats);
    for (std::size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i], 204) << "cell " << i;
    EXPECT_EQ(stats.negative_sums + stats.too_large_sums, 0u);
}

}  // namespace
