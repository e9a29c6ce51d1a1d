// Wave scroller: the sine table, the four distances picked by the 0x60 mask, the linear spill of
// row 173 into row 174, the rows left alone, and a whole frame.
#include "effects/wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/platform.h"
#include "tests/support/hash.h"

namespace {

class WaveFrameTest : public ::testing::Test {
protected:
    void SetUp() override { BuildWaveTable(); }
    std::vector<uint8_t> picture = std::vector<uint8_t>(kScreenBytes);
};

}  // namespace

TEST(WaveTable, EntriesOfTheSingleAccumulatedAngle) {
    BuildWaveTable();
    struct Case {
        int i;
        int value;
    };
    const Case cases[] = {{0, 0},    {6, 0},    {7, 1},    {32, 4},   {64, 9},  {96, 12}, {123, 14},
                          {124, 15}, {160, 15}, {196, 15}, {197, 14}, {313, 1}, {314, 0}, {319, 0}};
    for (const Case& c : cases) EXPECT_EQ(WaveTable[c.i], c.value) << "entry " << c.i;
    // Just short of half a turn: the peak truncates to 15, never 16, and nothing goes negative
    // (which the low byte would show as 255).
    EXPECT_EQ(*std::max_element(WaveTable, WaveTable + 320), 15);
    for (int i = 124; i <= 196; ++i) EXPECT_EQ(WaveTable[i], 15) << i;
    for (int i = 1; i < 160; ++i) EXPECT_GE(WaveTable[i], WaveTable[i - 1]) << i;
    for (int i = 170; i < 320; ++i) EXPECT_LE(WaveTable[i], WaveTable[i - 1]) << i;
}

TEST_F(WaveFrameTest, Row32CyclesTheFourDistancesFromThePhaseTheCounterSets) {
    // Row 32 adds multiples of 32 to the counter, so the entry is 32 * (((counter >> 5) + x) % 4)
    // and the distances repeat 0, 4, 9, 12. Which bytes a phase reaches, and from which pixel,
    // follows from that cycle with later writes winning:
    //   phase 0: 4m <- 4m, 4m+1 <- 4m-3, 4m+2 untouched, 4m+3 <- 4m-6 (not 4m-9, written earlier)
    //   phase 1: 4m <- 4m-4, 4m+1 untouched, 4m+2 <- 4m-7, 4m+3 <- 4m+3
    // Offsets below are source column minus Screen column, by Screen column mod 4.
    struct Case {
        int32_t counter;
        int source_offset[4];
    };                                                     // -1000: untouched
    const Case cases[] = {{1, {0, -4, -1000, -9}},         // counter 1: phase 0
                          {32, {-4, -1000, -9, 0}},        // counter 32: phase 1
                          {128 + 37, {-4, -1000, -9, 0}},  // phase 1 again, low bits set
                          {-95, {-4, -1000, -9, 0}}};      // negative counter, bits 5, 6 = 01
    for (const Case& c : cases) {
        for (int x = 0; x < 320; ++x) picture[32 * 320 + x] = static_cast<uint8_t>(x);
        for (int x = 0; x < 320; ++x) Screen[32 * 320 + x] = static_cast<uint8_t>(x + 128);
        WaveCounter = c.counter - 1;
        WaveFrame(picture.data());
        ASSERT_EQ(WaveCounter, c.counter);
        for (int p = 12; p < 250; ++p) {
            const int offset = c.source_offset[p % 4];
            const uint8_t expected = static_cast<uint8_t>(offset == -1000 ? p + 128 : p + offset);
            ASSERT_EQ(Screen[32 * 320 + p], expected)
                << "counter " << c.counter << ", column " << p;
        }
    }
}

TEST_F(WaveFrameTest, FirstPixelOfRow24IsNotMoved) {
    std::iota(picture.begin(), picture.end(), 0);
    std::memset(Screen, 0, kScreenBytes);
    WaveCounter = 0;
    WaveFrame(picture.data());
    EXPECT_EQ(WaveCounter, 1);
    EXPECT_EQ(Screen[24 * 320], picture[24 * 320]);  // entry 1 & 0x60 = 0: distance 0
}

TEST_F(WaveFrameTest, Row173SpillsIntoRow174AndNothingElseOutsideTheBandIsWritten) {
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i % 200);
    picture[173 * 320 + 319] = 250;
    std::memset(Screen, 0xFF, kScreenBytes);
    // 319 * 173 = 55187, whose low seven bits are 19: counter 77 makes 96, the distance 12.
    WaveCounter = 76;
    WaveFrame(picture.data());
    EXPECT_EQ(Screen[174 * 320 + 11], 250);
    for (int i = 0; i < 24 * 320; ++i) ASSERT_EQ(Screen[i], 0xFF) << "byte " << i;
    for (int i = 174 * 320 + 12; i < static_cast<int>(kScreenBytes); ++i) {
        ASSERT_EQ(Screen[i], 0xFF) << "byte " << i;
    }
}

TEST_F(WaveFrameTest, SingleColourPictureKeepsASameColouredScreen) {
    std::fill(picture.begin(), picture.end(), uint8_t{42});
    std::fill(Screen, Screen + kScreenBytes, uint8_t{42});
    for (int frame = 0; frame < 5; ++frame) WaveFrame(picture.data());
    EXPECT_TRUE(std::all_of(Screen, Screen + kScreenBytes, [](uint8_t v) { return v == 42; }));
}

TEST_F(WaveFrameTest, WholeFramesMatchTheirHashes) {
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    std::memset(Screen, 0, kScreenBytes);
    WaveCounter = 0;
    WaveFrame(picture.data());
    EXPECT_EQ(fnv1a32(Screen, kScreenBytes), 1282773931u) << "frame 1";
    for (int frame = 2; frame <= 50; ++frame) WaveFrame(picture.data());
    EXPECT_EQ(fnv1a32(Screen, kScreenBytes), 1120470783u) << "frame 50";
}
