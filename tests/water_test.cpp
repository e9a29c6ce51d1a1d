// Water ripple: the wave rule and its damping, shading and displacement, the drops, the frame
// layout in the Screen, the set-up from an archive and whole frames on the virtual backend.
#include "effects/water.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"
#include "resources/archive.h"
#include "tests/support/fixture_pcx.h"
#include "tests/support/hash.h"
#include "video/video.h"

namespace {

std::vector<uint8_t> ripple_fixture() {
    std::vector<uint8_t> p(160 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) p[y * 160 + x] = static_cast<uint8_t>(x * 3 + y * 7);
    return p;
}

std::vector<uint8_t> city_fixture() {
    std::vector<uint8_t> p(320 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 320; ++x) p[y * 320 + x] = static_cast<uint8_t>(x + 2 * y + 1);
    return p;
}

std::vector<uint8_t> palette_fixture() {
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; ++i) {
        pal[3 * i] = static_cast<uint8_t>(i);
        pal[3 * i + 1] = static_cast<uint8_t>(255 - i);
        pal[3 * i + 2] = static_cast<uint8_t>(i * 2);
    }
    return pal;
}

// Opens an archive with the scene's two pictures; both fixtures are written once per run.
void open_water_archive() {
    static const std::string path = [] {
        const std::string p = fixture_temp_path("water.dat");
        std::vector<uint8_t> other_palette(768, 255);
        write_fixture_archive(
            p, {{"mouse.pcx", make_fixture_pcx(ripple_fixture(), 160, 100, other_palette)},
                {"city.pcx", make_fixture_pcx(city_fixture(), 320, 100, palette_fixture())}});
        return p;
    }();
    ASSERT_EQ(archive_open(path.c_str()), 1) << archive_error();
}

std::vector<int16_t> zero_grid() { return std::vector<int16_t>(kWaterCells, 0); }

}  // namespace

TEST(WaterPropagate, DampingRoundsTowardMinusInfinityAndKeepsSmallPositives) {
    // With S all zero, v = -D[i]: the damping v - (v >> 6) is seen directly.
    struct Case {
        int16_t v, damped;
    };
    const Case cases[] = {{-1, 0},    {63, 63},     {64, 63}, {-64, -63},
                          {200, 197}, {-200, -196}, {0, 0}};
    for (const Case& c : cases) {
        std::vector<int16_t> s = zero_grid(), d = zero_grid();
        d[5000] = static_cast<int16_t>(-c.v);
        WaterPropagate(s.data(), d.data());
        EXPECT_EQ(d[5000], c.damped) << "v = " << c.v;
    }
}

TEST(WaterPropagate, HalvingIsArithmeticAndTheResultWrapsTo16Bits) {
    struct Case {
        int16_t left, right, up, down, old;
        int16_t expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 200, -196},              // a lone stamped drop becomes a dip
        {-3, 0, 0, 0, 0, -1},                 // -3 >> 1 = -2, then -2 + 1
        {100, 100, 100, 100, 0, 197},         // 200, damped
        {32767, 32767, 32767, 32767, 0, -1},  // 65534 wraps to -2, damped to -1
        {-32768, -32768, 0, 0, 32767, 1},     // -32768 - 32767 = -65535 wraps to 1
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        std::vector<int16_t> s = zero_grid(), d = zero_grid();
        const int i = 50 * 160 + 70;
        s[i - 1] = c.left;
        s[i + 1] = c.right;
        s[i - 160] = c.up;
        s[i + 160] = c.down;
        d[i] = c.old;
        WaterPropagate(s.data(), d.data());
        EXPECT_EQ(d[i], c.expected) << "case " << n;
    }
}

TEST(WaterPropagate, WalksCells161To15644AcrossTheRowSeams) {
    std::vector<int16_t> s = zero_grid(), d(kWaterCells, 100);
    WaterPropagate(s.data(), d.data());
    for (int i = 0; i < kWaterCells; ++i) {
        const int16_t expected = (i >= 161 && i <= 15644) ? -98 : 100;
        ASSERT_EQ(d[i], expected) << "cell " << i << " (" << i % 160 << ", " << i / 160 << ")";
    }

    // Column 159 of row 5 has column 0 of row 6 as its right-hand neighbour, and column 0 of
    // row 6 has column 159 of row 5 as its left-hand one.
    s = zero_grid();
    d = zero_grid();
    s[6 * 160 + 0] = 10;
    WaterPropagate(s.data(), d.data());
    EXPECT_EQ(d[5 * 160 + 159], 5);
    EXPECT_EQ(d[6 * 160 + 1], 5);
    EXPECT_EQ(d[5 * 160 + 0], 5);
    EXPECT_EQ(d[7 * 160 + 0], 5);
    EXPECT_EQ(std::count(d.begin(), d.end(), 5), 4);
}

TEST(WaterRender, StillSurfaceShowsThePictureIndexHalved) {
    std::vector<int16_t> h(kWaterCells, 1234);  // all heights equal: no slope anywhere
    std::vector<uint8_t> p(kWaterCells);
    for (int i = 0; i < kWaterCells; ++i) p[i] = static_cast<uint8_t>(i * 7);
    p[0] = 201;
    p[15839] = 255;
    WaterRender(h.data(), p.data());
    EXPECT_EQ(WaterPicture[0], 100);
    EXPECT_EQ(WaterPicture[15839], 127);
    for (int i = 0; i < 15840; ++i) ASSERT_EQ(WaterPicture[i], p[i] >> 1) << "pixel " << i;
}

TEST(WaterRender, ShadeIsClampedAfterWrapping) {
    // A uniform picture of 255 makes the lookup place irrelevant: the pixel shows 255 * shade >> 8.
    struct Case {
        int16_t here, right;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 0, 127},           // sx = 0: shade 128
        {0, 127, 254},         // sx = -127: shade 255
        {0, 200, 254},         // sx = -200: 328 clamped to 255
        {0, -128, 0},          // sx = 128: shade 0
        {0, -200, 0},          // sx = 200: -72 clamped to 0
        {32767, -32768, 128},  // sx wraps to -1: shade 129
    };
    const std::vector<uint8_t> p(kWaterCells, 255);
    for (const Case& c : cases) {
        std::vector<int16_t> h = zero_grid();
        const int i = 40 * 160 + 80;
        h[i] = c.here;
        h[i + 1] = c.right;
        h[i + 160] = c.here;  // no vertical slope
        WaterRender(h.data(), p.data());
        EXPECT_EQ(WaterPicture[i], c.expected) << "H = " << c.here << ", right = " << c.right;
    }
}

TEST(WaterRender, VerticalSlopeMovesTheLookupByArithmeticShift) {
    // Picture row y holds 2y, so a still shade (128) shows the row the lookup landed on.
    std::vector<uint8_t> p(kWaterCells);
    for (int i = 0; i < kWaterCells; ++i) p[i] = static_cast<uint8_t>(2 * (i / 160));
    struct Case {
        int16_t below;
        int expected_row;
    };
    const Case cases[] = {
        {9, 48},    // sy = -9: -9 >> 3 = -2, two rows up
        {-9, 51},   // sy = 9: one row down
        {7, 49},    // sy = -7: -1
        {-7, 50},   // sy = 7: 0
        {-424, 3},  // sy = 424: 53 rows down, past the picture's end, wraps into row 3
        {424, 97},  // sy = -424: 53 rows up, before its start, wraps into row 97
    };
    for (const Case& c : cases) {
        std::vector<int16_t> h = zero_grid();
        const int i = 50 * 160 + 50;
        h[i + 160] = c.below;
        WaterRender(h.data(), p.data());
        EXPECT_EQ(WaterPicture[i], c.expected_row) << "H below = " << c.below;
    }
}

TEST(WaterRender, HorizontalSlopeMovesTheLookupAlongTheLinearPicture) {
    // Picture byte j holds j & 0x7F | 0x80 for easy reading; shade depends on sx as well.
    std::vector<uint8_t> p(kWaterCells);
    for (int i = 0; i < kWaterCells; ++i) p[i] = static_cast<uint8_t>(i % 100 + 100);
    struct Case {
        int x;
        int16_t sx;
        int src;
    };
    const Case cases[] = {
        {50, -9, 10 * 160 + 48},  // -9 >> 3 = -2
        {50, 9, 10 * 160 + 51},   // 9 >> 3 = 1
        {0, -16, 9 * 160 + 158},  // runs back into the previous row
        {159, 8, 11 * 160 + 0},   // runs on into the next row
    };
    for (const Case& c : cases) {
        std::vector<int16_t> h = zero_grid();
        const int i = 10 * 160 + c.x;
        // sx = H[i] - H[i+1] with H[i] = 0; sy = 0.
        h[i + 1] = static_cast<int16_t>(-c.sx);
        WaterRender(h.data(), p.data());
        const int shade = 128 - c.sx;
        EXPECT_EQ(WaterPicture[i], (p[c.src] * shade) >> 8) << "x = " << c.x << ", sx = " << c.sx;
    }
}

TEST(WaterDrop, FallsAtTheSixPlacesInTurn) {
    DropIndex = 0;
    struct Place {
        int column, row;
    };
    const Place places[] = {{100, 12}, {10, 80}, {23, 51}, {45, 43}, {67, 23}, {6, 36}, {100, 12}};
    for (std::size_t n = 0; n < std::size(places); ++n) {
        std::vector<int16_t> g = zero_grid();
        WaterDrop(g.data());
        const int start = places[n].row * 160 + places[n].column;
        int stamped = 0;
        for (int i = 0; i < kWaterCells; ++i) {
            if (g[i] == 0) continue;
            ASSERT_EQ(g[i], 200);
            const int rel = i - start;
            const int k = rel / 159;  // rel = 159 k + j with j in 0..9
            const int j = rel % 159;
            EXPECT_TRUE(rel >= 0 && k < 10 && j < 10) << "drop " << n << " cell " << i;
            // Every drop cell is one that the next step rewrites.
            EXPECT_TRUE(i >= 161 && i <= 15644) << "drop " << n << " cell " << i;
            ++stamped;
        }
        EXPECT_EQ(stamped, 100) << "drop " << n;
        EXPECT_EQ(g[start], 200) << "drop " << n;
        EXPECT_EQ(DropIndex, static_cast<int16_t>((n + 1) % 6));
    }
}

TEST(WaterDrop, LastPlaceIsAParallelogramCrossingColumnZero) {
    DropIndex = 5;
    std::vector<int16_t> g = zero_grid();
    WaterDrop(g.data());
    EXPECT_EQ(DropIndex, 0);
    auto cell = [&](int x, int y) { return g[y * 160 + x]; };
    // First row: cells 5766..5775.
    for (int i = 5766; i <= 5775; ++i) EXPECT_EQ(g[i], 200) << i;
    EXPECT_EQ(g[5765], 0);
    EXPECT_EQ(g[5776], 0);
    // Block row 7 begins at cell 6879, column 159 of grid row 42, and goes on in row 43.
    EXPECT_EQ(g[6878], 0);
    EXPECT_EQ(cell(159, 42), 200);
    for (int x = 0; x <= 8; ++x) EXPECT_EQ(cell(x, 43), 200) << x;
    EXPECT_EQ(cell(9, 43), 0);
    // Block row 9: the last three columns of row 44 and the first seven of row 45.
    for (int x = 157; x <= 159; ++x) EXPECT_EQ(cell(x, 44), 200) << x;
    for (int x = 0; x <= 6; ++x) EXPECT_EQ(cell(x, 45), 200) << x;
    EXPECT_EQ(cell(7, 45), 0);
    EXPECT_EQ(cell(156, 44), 0);
    // Row 42 holds block row 6 (columns 0..9) and the first cell of block row 7.
    int in_row_42 = 0;
    for (int x = 0; x < 160; ++x) in_row_42 += cell(x, 42) == 200;
    EXPECT_EQ(in_row_42, 11);
}

TEST(WaterShow, CityAboveTwoCopiesOfTheWaterRows) {
    for (int i = 0; i < 32000; ++i) CityPicture[i] = static_cast<uint8_t>(i % 251);
    for (int i = 0; i < 15840; ++i) WaterPicture[i] = static_cast<uint8_t>(i % 241 + 3);
    std::memset(Screen, 0xEE, kScreenBytes);
    WaterShow();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t got = Screen[y * 320 + x];
            uint8_t expected = 0xEE;
            if (y >= 25 && y <= 124) expected = CityPicture[(y - 25) * 320 + x];
            if (y >= 125 && y <= 175) expected = WaterPicture[(y - 125) * 160 + x % 160];
            ASSERT_EQ(got, expected) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(Screen[125 * 320 + 160], WaterPicture[0]);
    EXPECT_EQ(Screen[175 * 320 + 319], WaterPicture[50 * 160 + 159]);
}

void install_graphics_backend() {
    virtual_backend_install({});
    set_video_mode(kModeGraphics);
}

TEST(WaterSetup, LoadsBothPicturesTheCityColoursAndClearsTheGrids) {
    install_graphics_backend();
    open_water_archive();
    std::fill(WaterHeightsA, WaterHeightsA + kWaterGridCells, int16_t{77});
    std::fill(WaterHeightsB, WaterHeightsB + kWaterGridCells, int16_t{-5});
    WaterSetup();
    EXPECT_TRUE(
        std::all_of(WaterHeightsA, WaterHeightsA + 64000, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(
        std::all_of(WaterHeightsB, WaterHeightsB + 64000, [](int16_t v) { return v == 0; }));
    EXPECT_EQ(WaterHeightsA[64000], 77);  // beyond the 128000 cleared bytes
    const auto ripple = ripple_fixture();
    const auto city = city_fixture();
    EXPECT_TRUE(std::equal(ripple.begin(), ripple.end(), RipplePicture));
    EXPECT_TRUE(std::equal(city.begin(), city.end(), CityPicture));
    // The city's palette, not the ripple picture's (which is all 255).
    const auto pal = palette_fixture();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(Dac.rgb[i][0], pal[3 * i] >> 2) << i;
        ASSERT_EQ(Dac.rgb[i][1], pal[3 * i + 1] >> 2) << i;
        ASSERT_EQ(Dac.rgb[i][2], pal[3 * i + 2] >> 2) << i;
    }
}

TEST(WaterSetup, MissingEntriesLeaveThePicturesAsTheyWere) {
    install_graphics_backend();
    const std::string path = fixture_temp_path("water_empty.dat");
    write_fixture_archive(path, {{"other.pcx", std::vector<uint8_t>(900, 0)}});
    ASSERT_EQ(archive_open(path.c_str()), 1);
    std::memset(RipplePicture, 9, 16000);
    std::memset(CityPicture, 8, 32000);
    WaterSetup();
    EXPECT_TRUE(
        std::all_of(RipplePicture, RipplePicture + 16000, [](uint8_t v) { return v == 9; }));
    EXPECT_TRUE(std::all_of(CityPicture, CityPicture + 32000, [](uint8_t v) { return v == 8; }));
}

TEST(WaterFrame, FirstSevenFramesShowTheRippleHalvedThenTheFirstDropFalls) {
    install_graphics_backend();
    open_water_archive();
    WaterSetup();
    DropIndex = 0;
    WaterFrameCount = 0;
    clear_screen();
    const auto ripple = ripple_fixture();
    const auto city = city_fixture();
    wait_retrace();
    for (int frame = 1; frame <= 7; ++frame) {
        const uint64_t refresh = refresh_index(platform_now_ns());
        WaterFrame();
        // Two retrace waits a frame: it ends at the start of the second retrace on.
        EXPECT_EQ(refresh_index(platform_now_ns()), refresh + 2) << "frame " << frame;
        EXPECT_TRUE(in_retrace_at(platform_now_ns()));
        EXPECT_EQ(WaterFrameCount, 2 * frame);
        for (int w = 0; w <= 50; ++w) {
            for (int x = 0; x < 320; ++x) {
                ASSERT_EQ(Screen[(125 + w) * 320 + x], ripple[w * 160 + x % 160] >> 1)
                    << "frame " << frame << " (" << x << ", " << 125 + w << ")";
            }
        }
        EXPECT_TRUE(std::equal(city.begin(), city.end(), Screen + 8000));
    }
    EXPECT_EQ(DropIndex, 0);
    WaterFrame();  // frame 8: the 16th step drops into B after the render
    EXPECT_EQ(WaterFrameCount, 0);
    EXPECT_EQ(DropIndex, 1);
    EXPECT_EQ(WaterHeightsB[12 * 160 + 100], 200);
    EXPECT_TRUE(
        std::all_of(WaterHeightsA, WaterHeightsA + kWaterCells, [](int16_t v) { return v == 0; }));
    EXPECT_EQ(Screen[125 * 320 + 5], ripple[5] >> 1);

    WaterFrame();  // frame 9: B's step turns the stamp into a dip, A's spreads it
    EXPECT_EQ(WaterHeightsB[12 * 160 + 100], -196);
    EXPECT_EQ(WaterHeightsA[11 * 160 + 100], -96);  // (-196 >> 1) = -98, damped
    // Rows 0..24 and 176..199 stay as the cleared screen.
    EXPECT_TRUE(std::all_of(Screen, Screen + 8000, [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(
        std::all_of(Screen + 176 * 320, Screen + kScreenBytes, [](uint8_t v) { return v == 0; }));
}

TEST(WaterFrame, WholeFramesFromTheSetUpStateMatchTheirHashes) {
    install_graphics_backend();
    open_water_archive();
    WaterSetup();
    DropIndex = 0;
    WaterFrameCount = 0;
    clear_screen();
    // Frame 12 shows the first drop four frames on; frame 40 has five drops in the water, one of
    // them the parallelogram still to come (it falls at frame 48).
    const struct {
        int frame;
        uint32_t hash;
    } checks[] = {{12, 1960090785u}, {40, 1651242353u}};
    int frame = 0;
    for (const auto& c : checks) {
        while (frame < c.frame) {
            WaterFrame();
            ++frame;
        }
        EXPECT_EQ(fnv1a32(Screen, kScreenBytes), c.hash) << "frame " << c.frame;
    }
}
