// The tube's projection table, drawing through it, relighting the height map and both frames.
#include "effects/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/bump.h"
#include "effects/fractal.h"
#include "video/video.h"

namespace {

// One set-up for the whole suite: the projection is the expensive part.
class SurfaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init_row_offsets();
        SurfaceSetup();
    }
    static void TearDownTestSuite() { SurfaceRelease(); }
};

TEST_F(SurfaceTest, TableEntries) {
    struct Case {
        int row, column;
        uint16_t value;
    };
    static const Case kCases[] = {
        {25, 0, 2022},    {25, 319, 1945}, {100, 160, 26038}, {130, 100, 33247},
        {60, 200, 13740}, {174, 0, 1817},  {174, 319, 1894},  {24, 0, 2021},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(SurfaceTable[c.row * 320 + c.column], c.value)
            << "(" << c.row << ", " << c.column << ")";
    }
}

TEST_F(SurfaceTest, ProjectionCountsAndCoverage) {
    std::vector<uint16_t> saved(SurfaceTable, SurfaceTable + 64000);
    std::fill(SurfaceTable, SurfaceTable + 64000, uint16_t{0x1234});
    SurfaceBuildStats stats;
    BuildSurfaceTable(&stats);
    EXPECT_EQ(stats.rings, 491u);
    EXPECT_EQ(stats.points, 329891u);
    std::vector<uint16_t> first(SurfaceTable, SurfaceTable + 64000);
    std::fill(SurfaceTable, SurfaceTable + 64000, uint16_t{0x4321});
    BuildSurfaceTable();
    // Every entry of rows 24..174 is written (both fills gone), and nothing outside them.
    for (int p = 0; p < 64000; ++p) {
        const int row = p / 320;
        if (row >= 24 && row <= 174) {
            ASSERT_EQ(SurfaceTable[p], first[p]) << "entry " << p;
            ASSERT_EQ(SurfaceTable[p], saved[p]) << "entry " << p;
        } else {
            ASSERT_EQ(SurfaceTable[p], 0x4321) << "entry " << p;
        }
    }
    std::copy(saved.begin(), saved.end(), SurfaceTable);
}

TEST_F(SurfaceTest, VisibleTextureRows) {
    int lowest = 256, highest = -1;
    for (int p = 8000; p < 56000; ++p) {
        lowest = std::min(lowest, SurfaceTable[p] >> 8);
        highest = std::max(highest, SurfaceTable[p] >> 8);
    }
    EXPECT_EQ(lowest, 7);
    EXPECT_EQ(highest, 214);
    // The nearest rows are at the screen's edges, in the corners of the band.
    for (int p : {25 * 320 + 0, 25 * 320 + 319, 174 * 320 + 0, 174 * 320 + 319}) {
        EXPECT_EQ(SurfaceTable[p] >> 8, 7) << "pixel " << p;
    }
}

TEST_F(SurfaceTest, SetupLeavesAZeroTextureThePathAndTheHeightMap) {
    EXPECT_TRUE(
        std::all_of(SurfaceTexture, SurfaceTexture + 65536, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(SurfacePath[0], 72);
    EXPECT_EQ(SurfacePath[24], -35);
    EXPECT_EQ(SurfacePath[60], 35);
    std::vector<uint8_t> expected(65536);
    GenerateFractalTexture(expected.data(), 2945, 33456);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), SurfaceHeightMap));
}

TEST_F(SurfaceTest, DrawAddsTheOffsetModulo65536) {
    for (int i = 0; i < 65536; ++i) SurfaceTexture[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    for (uint32_t offset : {0u, 255u, 65535u, 65536u + 1000u, 0xFFFFFF00u}) {
        SurfaceOffset = offset;
        std::memset(Screen, 0xC3, kScreenBytes);
        DrawSurface(Screen);
        for (int p = 0; p < 64000; ++p) {
            if (p >= 8000 && p < 56000) {
                ASSERT_EQ(Screen[p], SurfaceTexture[(SurfaceTable[p] + offset) % 65536])
                    << "offset " << offset << " pixel " << p;
            } else {
                ASSERT_EQ(Screen[p], 0xC3) << "pixel " << p;
            }
        }
    }
    // The whole row 24 of the table exists but is never shown.
    EXPECT_EQ(Screen[24 * 320], 0xC3);
}

TEST_F(SurfaceTest, TextureFlightAdvancesByOneRowAndOneColumnBack) {
    SurfaceOffset = 65535 - 100;
    TextureFlightFrame();
    EXPECT_EQ(SurfaceOffset, 65535u + 155u);
    // The frame drew with the offset it had before the step.
    EXPECT_EQ(Screen[100 * 320 + 160],
              SurfaceTexture[(SurfaceTable[100 * 320 + 160] + 65535 - 100) % 65536]);
}

// Relighting reads the height map; a private one here, so the suite's map is left alone.
class RelightTest : public SurfaceTest {
protected:
    void SetUp() override {
        saved.assign(SurfaceHeightMap, SurfaceHeightMap + 65536);
        std::memset(SurfaceHeightMap, 90, 65536);
    }
    void TearDown() override { std::copy(saved.begin(), saved.end(), SurfaceHeightMap); }
    static int texel(int x, int y) { return SurfaceTexture[y * 256 + x]; }
    std::vector<uint8_t> saved;
};

TEST_F(RelightTest, FlatMapPeaksUnderTheLight) {
    LightX = 150;
    LightY = 150;
    RelightSurface();
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int expected =
                254 - std::min(std::abs(x - 150), 126) - std::min(std::abs(y - 150), 126);
            ASSERT_EQ(texel(x, y), expected) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(texel(150, 150), 254);
    EXPECT_EQ(texel(0, 0), 254 - 126 - 126);
}

TEST_F(RelightTest, EdgesWrapToTheOppositeSide) {
    LightX = 0;
    LightY = 0;
    // Row 255 is row 0's upper neighbour, row 0 is row 255's lower one; the last texel is the
    // first texel's left neighbour and the first the last one's right neighbour.
    SurfaceHeightMap[255 * 256 + 10] = 90 + 30;
    SurfaceHeightMap[0 * 256 + 20] = 90 + 40;
    SurfaceHeightMap[65535] = 90 + 5;
    SurfaceHeightMap[0] = 90 + 7;
    RelightSurface();
    EXPECT_EQ(texel(10, 0), 254 - 10 - 30);                          // gy = 90 - 120
    EXPECT_EQ(texel(20, 255), 254 - 20 - std::min(255 + 40, 126));   // gy = 130 - 90
    EXPECT_EQ(texel(0, 0), 254 - 5 - 0);                             // gx = 90 - 95
    EXPECT_EQ(texel(255, 255), 254 - std::min(255 - 7, 126) - 126);  // gx = 97 - 90
}

TEST_F(SurfaceTest, LitFrameMovesTheLightAlongTheDiagonal) {
    LightPhaseY = 60;
    SurfaceOffset = 1000;
    int lowest = 1000, highest = -1000;
    for (int frame = 0; frame < 140; ++frame) {
        SurfaceFrame();
        ASSERT_EQ(LightPhaseY, (61 + frame) % 70);
        ASSERT_EQ(LightX, SurfacePath[LightPhaseY] + 128);
        ASSERT_EQ(LightY, LightX);
        lowest = std::min(lowest, LightX);
        highest = std::max(highest, LightX);
    }
    EXPECT_EQ(lowest, 56);
    EXPECT_EQ(highest, 200);
    EXPECT_EQ(SurfaceOffset, 1000u + 140u * 255u);
    // The last frame relit the suite's height map and drew it with the previous offset.
    const int p = 90 * 320 + 40;
    EXPECT_EQ(Screen[p], SurfaceTexture[(SurfaceTable[p] + 1000 + 139 * 255) % 65536]);
    const int i = 77 * 256 + 33;
    const int gx = SurfaceHeightMap[i + 1] - SurfaceHeightMap[i - 1];
    const int gy = SurfaceHeightMap[i + 256] - SurfaceHeightMap[i - 256];
    EXPECT_EQ(SurfaceTexture[i], 254 - std::min(std::abs(33 - LightX - gx), 126) -
                                     std::min(std::abs(77 - LightY - gy), 126));
}

TEST(SurfaceLifecycle, ReleaseFreesTheBlocksAndSetupMakesThemAgain) {
    init_row_offsets();
    SurfaceSetup();
    ASSERT_NE(SurfaceTable, nullptr);
    ASSERT_NE(SurfaceTexture, nullptr);
    ASSERT_NE(SurfaceHeightMap, nullptr);
    EXPECT_EQ(SurfaceTable[100 * 320 + 160], 26038);
    SurfaceRelease();
    EXPECT_EQ(SurfaceTable, nullptr);
    EXPECT_EQ(SurfaceTexture, nullptr);
    EXPECT_EQ(SurfaceHeightMap, nullptr);
}

}  // namespace
