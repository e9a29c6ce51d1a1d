// Cosine path tables, the light table and the two bump shaders with the bump scene's frame.
#include "effects/bump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/video.h"

namespace {

// One expected table value, so that a case can list only its telling entries: the peaks, the zero
// crossings and the places where truncation shows.
struct Entry {
    int index;
    int32_t value;
};

struct CosineCase {
    int count;
    int amplitude;
    std::vector<Entry> entries;
};

// Values are cut toward zero, not rounded: entry 1 of 100 is 100 * cos(3.6 degrees) = 99.8, kept
// as 99, and entry 49 is -99.8, kept as -99.
TEST(CosineTable, EntriesOfEveryPathTable) {
    const CosineCase cases[] = {
        {100,
         100,
         {{0, 100}, {1, 99}, {25, 0}, {49, -99}, {50, -99}, {51, -99}, {75, 0}, {99, 99}}},
        {70, 70, {{0, 70}, {17, 3}, {18, -3}, {34, -69}, {35, -69}, {36, -69}, {69, 69}}},
        {72, 72, {{0, 72}, {12, 36}, {18, 0}, {24, -35}, {36, -72}, {48, -36}, {60, 35}}},
        {120, 120, {{20, 60}, {40, -59}, {60, -120}, {80, -60}, {100, 59}}},
        {80, 80, {{40, -80}}},
    };
    for (const CosineCase& c : cases) {
        // One entry more than the build is told of, holding a value no amplitude here reaches, so
        // a loop that runs one step too far changes it.
        std::vector<int32_t> table(c.count + 1, 12345);
        BuildCosineTable(table.data(), c.count, c.amplitude);
        EXPECT_EQ(table[c.count], 12345) << "wrote past entry " << c.count - 1;
        for (const Entry& e : c.entries) {
            EXPECT_EQ(table[e.index], e.value) << "count " << c.count << " entry " << e.index;
        }
    }
}

// The same build with 1/360 rounded to nearest: the constant the tables use differs from it by
// one unit in the last place, and these two entries show that the difference matters.
int32_t nearest_constant_entry(int count, int index) {
    // For the two counts used, 72 and 120, the step is exactly 5 and 3 degrees, so the repeated
    // float addition loses nothing and the last factor alone decides the result.
    const float step = static_cast<float>(360.0 / count);
    float s = 0.0f;
    for (int i = 0; i < index; ++i) s = s + step;
    const double angle = ((static_cast<double>(s) * 2.0) * 3.141592653589793) * (1.0 / 360.0);
    // The count doubles as the amplitude, so this matches only tables built with the two equal.
    return static_cast<int32_t>(std::cos(angle) * count);
}

// Entry 60 of 72 stands at 300 degrees, where the cosine is 0.5 and the product 36. An angle a
// hair too small gives slightly less than 36, which truncates to 35; the nearest constant gives
// 36. Entry 100 of 120 is at the same angle, hence 59 against 60.
TEST(CosineTable, TheConstantBelowOneThreeHundredSixtiethMatters) {
    int32_t t120[120];
    int32_t t72[72];
    BuildCosineTable(t120, 120, 120);
    BuildCosineTable(t72, 72, 72);
    EXPECT_EQ(t120[100], 59);
    EXPECT_EQ(t72[60], 35);
    EXPECT_EQ(nearest_constant_entry(120, 100), 60);
    EXPECT_EQ(nearest_constant_entry(72, 60), 36);
}

// The paths are globals that other tests fill too, so they are cleared first: values left from an
// earlier setup cannot pass for this one's.
TEST(CosineTable, BumpSetupFillsBothPaths) {
    std::fill(std::begin(BumpPathX), std::end(BumpPathX), 0);
    std::fill(std::begin(BumpPathY), std::end(BumpPathY), 0);
    BumpSetup();
    EXPECT_EQ(BumpPathX[0], 100);
    EXPECT_EQ(BumpPathX[50], -99);
    EXPECT_EQ(BumpPathY[0], 70);
    EXPECT_EQ(BumpPathY[69], 69);
}

// The table is built once and then only read by these tests. The fill beforehand makes an entry
// that the build leaves out show up as 90 instead of a plausible 0.
class LightTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::memset(LightTable, 0x5A, sizeof LightTable);
        BuildLightTable();
    }
    // Takes offsets from the centre at row 128, column 128. Both must lie in -128..127; a larger
    // column offset would silently read the next row.
    static int at(int a, int b) { return LightTable[(b + 128) * 256 + (a + 128)]; }
};

TEST_F(LightTableTest, RadialCases) {
    struct Case {
        int a, b, value;
    };
    // The light falls by 2 for each unit of distance and is floored: (3, 4) is 5 away, giving 256
    // - 10 = 246, and (90, 90) gives 256 - 254.56, so 1. From distance 128 on it is 0.
    static const Case kCases[] = {
        {0, 0, 255},     {1, 0, 254},    {-1, 0, 254},   {0, 1, 254},   {0, -1, 254}, {1, 1, 253},
        {3, 4, 246},     {10, 0, 236},   {64, 0, 128},   {127, 0, 2},   {-128, 0, 0}, {90, 90, 1},
        {-128, -128, 0}, {127, -128, 0}, {-128, 127, 0}, {127, 127, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(at(c.a, c.b), c.value) << "(" << c.a << ", " << c.b << ")";
    }
}

TEST_F(LightTableTest, NonZeroCountAndClosedForm) {
    int non_zero = 0;
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            const int v = LightTable[r * 256 + c];
            non_zero += v != 0;
            // The formula gives 256 at the centre, which does not fit a byte; the table holds 255
            // there. The entry has already been counted above.
            if (r == 128 && c == 128) continue;
            const int a = c - 128, b = r - 128;
            const int expected =
                std::max(0, static_cast<int>(std::floor(256.0 - 2.0 * std::sqrt(a * a + b * b))));
            ASSERT_EQ(v, expected) << "row " << r << " column " << c;
        }
    }
    // These are the grid points within 127.5 of the centre, close to the disc's area of pi * 127.5
    // * 127.5, about 51071.
    EXPECT_EQ(non_zero, 51101);
}

TEST_F(LightTableTest, RowThroughTheCentre) {
    const uint8_t* row = LightTable + 128 * 256;
    EXPECT_EQ(row[128], 255);
    // The row is lopsided: column 128 + 128 would belong to the next row, while distance 128 to
    // the left is column 0, checked below.
    for (int d = 1; d <= 127; ++d) {
        EXPECT_EQ(row[128 + d], 256 - 2 * d);
        EXPECT_EQ(row[128 - d], 256 - 2 * d);
    }
    EXPECT_EQ(row[0], 0);
}

// A height picture and a frame with a sentinel everywhere, to see what the shaders write.
class ShaderTest : public ::testing::Test {
protected:
    static constexpr uint8_t kSentinel = 0xA7;
    // The shader tests call neither builder themselves, so the row offsets and the light table
    // must be ready before the first of them.
    static void SetUpTestSuite() {
        init_row_offsets();
        BuildLightTable();
    }
    void SetUp() override {
        height.assign(64000, 100);
        frame.assign(64000, kSentinel);
    }
    uint8_t& h(int x, int y) { return height[y * 320 + x]; }
    uint8_t px(int x, int y) const { return frame[y * 320 + x]; }
    // Checks only the pixels outside rows 24 to 173 and columns 1 to 318, since a shade inside may
    // happen to equal the sentinel. A failed ASSERT leaves this helper, not the calling test.
    void expect_band_only_written() const {
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const bool band = y >= 24 && y <= 173 && x >= 1 && x <= 318;
                if (!band) {
                    ASSERT_EQ(px(x, y), kSentinel) << "(" << x << ", " << y << ")";
                }
            }
        }
    }
    std::vector<uint8_t> height;
    std::vector<uint8_t> frame;
};

// Equal heights make both slopes 0, so only the distance to the light counts. Each axis takes off
// at most 127, so the shade bottoms out at 254 - 127 - 127 = 0.
TEST_F(ShaderTest, ClampedOnAFlatPicture) {
    const int lx = 100, ly = 90;
    ShadeBumpClamped(frame.data(), height.data(), lx, ly);
    expect_band_only_written();
    for (int y = 24; y <= 173; ++y) {
        for (int x = 1; x <= 318; ++x) {
            const int expected =
                254 - std::min(std::abs(x - lx), 127) - std::min(std::abs(y - ly), 127);
            ASSERT_EQ(px(x, y), expected) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(px(lx, ly), 254);
    EXPECT_EQ(px(lx + 3, ly - 2), 249);
}

// The frame is not reset between the calls, as each one shades the whole band anew. The light
// shares a row or column with the tested pixel, so one axis contributes 0 and the other can be
// read off alone.
TEST_F(ShaderTest, ClampedAtTheSteepestSlopes) {
    // A 255 step next to 0 at x = 50 (gx = +255 at x = 50) and one falling at y = 60.
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) h(x, y) = (x >= 51) ? 255 : 0;
    }
    ShadeBumpClamped(frame.data(), height.data(), 50, 100);
    EXPECT_EQ(px(50, 100), 254 - 127);  // |255 - 0| clamps to 127
    EXPECT_EQ(px(49, 100), 254 - 1);    // gx = 0 there
    ShadeBumpClamped(frame.data(), height.data(), 305, 100);
    EXPECT_EQ(px(50, 100), 254 - 127);  // |255 - (50 - 305)| = 510 clamps too
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) h(x, y) = (y >= 61) ? 0 : 255;
    }
    ShadeBumpClamped(frame.data(), height.data(), 10, 60);
    EXPECT_EQ(px(10, 60), 254 - 127);  // gy = -255
    ShadeBumpClamped(frame.data(), height.data(), 10, 312);
    EXPECT_EQ(px(10, 60), 254 - 3);  // the slope cancels the distance: |-255 - (60 - 312)| = 3
}

// Here lx and ly are the window's top left corner, and the brightest point lies 128 further on
// both axes, at (68, 88). With the corner off the picture, rx and ry are never negative, so the
// expected value needs only the upper limit.
TEST_F(ShaderTest, LightTableWindowOnAFlatPicture) {
    const int lx = -60, ly = -40;
    ShadeBumpLightTable(frame.data(), height.data(), lx, ly);
    expect_band_only_written();
    for (int y = 24; y <= 173; ++y) {
        for (int x = 1; x <= 318; ++x) {
            const int rx = x - lx, ry = y - ly;
            const int expected = (rx > 255 || ry > 255) ? 0 : LightTable[ry * 256 + rx];
            ASSERT_EQ(px(x, y), expected) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(px(lx + 128, ly + 128), 255);
    EXPECT_EQ(px(lx + 128 + 10, ly + 128), 236);
}

TEST_F(ShaderTest, LightTableIsDarkOutsideTheWindowWhateverTheHeights) {
    // Uneven heights give slopes of many sizes, none of which may pull a pixel outside the window
    // into the table.
    for (std::size_t i = 0; i < height.size(); ++i)
        height[i] = static_cast<uint8_t>(i * 37 + i / 320);
    const int lx = 100, ly = 60;
    ShadeBumpLightTable(frame.data(), height.data(), lx, ly);
    for (int y = 24; y <= 173; ++y) {
        for (int x = 1; x <= 318; ++x) {
            // With this corner the window reaches past the band's right and bottom edges, so only
            // its left and top limits are met here; the flat picture above crosses the right one.
            if (x < lx || x > lx + 255 || y < ly || y > ly + 255) {
                ASSERT_EQ(px(x, y), 0) << "(" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(ShaderTest, LightTableDifferencesWrapAsBytes) {
    // H(x+1) - H(x-1) = -1 at x = 40 reads as 255; H(x, y+1) - H(x, y-1) = -2 reads as 254.
    h(41, 70) = 99;
    h(40, 71) = 98;
    const int lx = -100, ly = -50;
    ShadeBumpLightTable(frame.data(), height.data(), lx, ly);
    const int u = 255 - (40 - lx);  // |255 - 140|
    const int v = 254 - (70 - ly);  // |254 - 120|
    // u = 115 and v = 134 lie 13 and 6 from the centre, a distance of 14.3, so the entry is 256 -
    // 28.6, floored to 227.
    EXPECT_EQ(px(40, 70), LightTable[v * 256 + u]);
    EXPECT_GT(px(40, 70), 200);
}

// The counters wrap at 99 and 69, one short of the path lengths, so the last entry of each path is
// never used. 99 * 69 frames are whole cycles of both, and the run ends with both at 0.
TEST(BumpFrame, CountersCycleAndTheLightFollowsThePaths) {
    init_row_offsets();
    BumpSetup();
    LightPhaseX = 0;
    LightPhaseY = 0;
    std::vector<uint8_t> height(64000, 50);
    int min_x = 1000, max_x = -1000, min_y = 1000, max_y = -1000;
    for (int frame = 1; frame <= 99 * 69; ++frame) {
        BumpFrame(height.data());
        ASSERT_EQ(LightPhaseX, frame % 99);
        ASSERT_EQ(LightPhaseY, frame % 69);
        ASSERT_EQ(LightX, BumpPathX[LightPhaseX] + 128);
        ASSERT_EQ(LightY, BumpPathY[LightPhaseY] + 128);
        min_x = std::min(min_x, LightX);
        max_x = std::max(max_x, LightX);
        min_y = std::min(min_y, LightY);
        max_y = std::max(max_y, LightY);
    }
    // The path extremes moved by 128: -99 and 100 give 29 and 228, -69 and 70 give 59 and 198.
    EXPECT_EQ(min_x, 29);
    EXPECT_EQ(max_x, 228);
    EXPECT_EQ(min_y, 59);
    EXPECT_EQ(max_y, 198);
    // The last frame shaded the flat picture with the light where the counters left it.
    const int expected =
        254 - std::min(std::abs(160 - LightX), 127) - std::min(std::abs(100 - LightY), 127);
    EXPECT_EQ(Screen[100 * 320 + 160], expected);
}

// The counters advance before the paths are read, so a start from 0 shows entry 1 first, and entry
// 0 appears only after a wrap.
TEST(BumpFrame, FirstFrameReadsEntryOne) {
    init_row_offsets();
    BumpSetup();
    LightPhaseX = 0;
    LightPhaseY = 0;
    std::vector<uint8_t> height(64000, 0);
    BumpFrame(height.data());
    EXPECT_EQ(LightX, 99 + 128);
    EXPECT_EQ(LightY, BumpPathY[1] + 128);
}

}  // namespace
