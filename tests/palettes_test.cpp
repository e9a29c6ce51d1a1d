// The computed palette's entries and the ramp palette's colour-table writes.
#include "video/palettes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One expected palette entry, its channels in the six-bit range 0..63.
struct Rgb {
    int index;
    uint8_t r, g, b;
};

TEST(ComputedPalette, EntriesMatchTheShowsRamp) {
    static const Rgb kRows[] = {
        {0, 0, 0, 0},      {4, 0, 0, 0},      {5, 0, 0, 1},      {16, 1, 2, 3},
        {32, 3, 4, 7},     {64, 6, 8, 15},    {96, 10, 12, 22},  {128, 12, 15, 28},
        {160, 14, 18, 33}, {192, 17, 20, 37}, {224, 31, 35, 52}, {233, 40, 44, 62},
        {234, 42, 45, 63}, {240, 48, 52, 63}, {255, 57, 61, 63},
    };
    uint8_t palette[768];
    // No expected channel exceeds 63, so an entry left unwritten keeps 0xEE and fails its row.
    std::memset(palette, 0xEE, sizeof palette);
    BuildComputedPalette(palette);
    for (const Rgb& row : kRows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(palette[3 * row.index], row.r);
        EXPECT_EQ(palette[3 * row.index + 1], row.g);
        EXPECT_EQ(palette[3 * row.index + 2], row.b);
    }
}

TEST(ComputedPalette, StaysInSixBitsAndRisesWithTheIndex) {
    // Builds into the global table here, where the test above uses a buffer of its own.
    BuildComputedPalette(ComputedPalette);
    for (int e = 0; e < 256; ++e) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(ComputedPalette[3 * e + c], 63) << "entry " << e;
            if (e > 0) {
                // Equal neighbours are allowed: entries 0 and 4, for example, are both black.
                EXPECT_GE(ComputedPalette[3 * e + c], ComputedPalette[3 * (e - 1) + c]);
            }
        }
    }
}

TEST(RampPalette, ColourTableRows) {
    static const Rgb kRows[] = {
        {0, 0, 0, 0},      {127, 0, 0, 0},    {128, 0, 0, 0},    {141, 0, 0, 0},
        {147, 0, 0, 0},    {148, 0, 0, 1},    {160, 1, 1, 4},    {176, 4, 4, 10},
        {192, 7, 7, 18},   {208, 10, 10, 27}, {224, 15, 15, 39}, {240, 20, 20, 51},
        {248, 22, 22, 57}, {255, 25, 25, 63},
    };
    std::memset(Dac.rgb, 0x2A, sizeof Dac.rgb);  // whatever was there before
    LoadRampPalette();
    for (const Rgb& row : kRows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(Dac.rgb[row.index][0], row.r);
        EXPECT_EQ(Dac.rgb[row.index][1], row.g);
        EXPECT_EQ(Dac.rgb[row.index][2], row.b);
    }
    // The 0x2A fill is not black, so these zeros show that the load writes the dark entries too
    // instead of skipping them. The OR is 0 only when all three channels are.
    for (int i = 0; i < 148; ++i) {
        EXPECT_EQ(Dac.rgb[i][0] | Dac.rgb[i][1] | Dac.rgb[i][2], 0) << "entry " << i;
    }
    // The last write was entry 255's blue: the index has wrapped to 0.
    EXPECT_EQ(Dac.write_index, 0);
    // Component 0 means the next byte written would be a red, so the load ends on a whole entry.
    EXPECT_EQ(Dac.component, 0);
}

TEST(RampPalette, RedAndGreenAreTwoFifthsOfBlue) {
    LoadRampPalette();
    for (int i = 128; i < 256; ++i) {
        const int blue = Dac.rgb[i][2];
        // The division rounds down: blue 63 gives 126 / 5 = 25, and blue 1 gives 0, which is why
        // entry 148 above is {0, 0, 1}.
        EXPECT_EQ(Dac.rgb[i][0], blue * 2 / 5) << "entry " << i;
        EXPECT_EQ(Dac.rgb[i][1], Dac.rgb[i][0]);
        if (i > 128) {
            EXPECT_GE(blue, Dac.rgb[i - 1][2]);
        }
    }
}

}  // namespace
