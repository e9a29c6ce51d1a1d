// The warp's displacement tables, the warp itself, the widening, the average and both frames.
#include "effects/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/bump.h"
#include "effects/fractal.h"
#include "video/video.h"

namespace {

struct Entry {
    int k;
    int32_t value;
};

// The expected steps fit S[k] = -amount * sin(k / 120) and C[k] = amount * cos(k / 120), cut
// toward zero. With amount 2, the sine product is 0.988 at k = 62, giving 0, and 1.002 at k = 63,
// giving -1.
TEST(WarpTables, AmountTwo) {
    int32_t s[256];
    int32_t c[256];
    build_warp_tables(2.0f, 120.0f, s, c);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(s[k], k <= 62 ? 0 : -1) << "S[" << k << "]";
        // Cutting toward zero makes the zero run cover both signs: the product is 0.995 at k = 126
        // and -0.995 at k = 251, and both give 0. Rounding down would give -1 from k = 189 on.
        const int32_t cos_expected = k == 0 ? 2 : k <= 125 ? 1 : k <= 251 ? 0 : -1;
        EXPECT_EQ(c[k], cos_expected) << "C[" << k << "]";
    }
}

TEST(WarpTables, AmountThreeHundredAndTwo) {
    // The sine peaks between k = 188 and k = 189, where 302 * sin is just under 302, so both
    // entries are cut to -301.
    static const Entry kSin[] = {{0, 0},      {1, -2},     {62, -149},  {63, -151},
                                 {100, -223}, {188, -301}, {189, -301}, {255, -256}};
    static const Entry kCos[] = {{0, 302}, {1, 301},    {125, 152},  {126, 150},
                                 {188, 1}, {251, -150}, {252, -152}, {255, -158}};
    int32_t s[256];
    int32_t c[256];
    build_warp_tables(302.0f, 120.0f, s, c);
    for (const Entry& e : kSin) EXPECT_EQ(s[e.k], e.value) << "S[" << e.k << "]";
    for (const Entry& e : kCos) EXPECT_EQ(c[e.k], e.value) << "C[" << e.k << "]";
    // The largest angle is 255 / 120 = 2.125 radians, short of pi, so the sine never changes sign.
    EXPECT_TRUE(std::all_of(s, s + 256, [](int32_t v) { return v <= 0; }));
}

// Textures are 256 by 256 bytes, with texel (x, y) at y * 256 + x. The destination starts filled
// with a sentinel so that a write outside the warped band can be told from an untouched texel.
class WarpTextureTest : public ::testing::Test {
protected:
    static constexpr uint8_t kSentinel = 0x5C;
    void SetUp() override {
        source.resize(65536);
        dest.assign(65536, kSentinel);
        warp_x.resize(65536);
        warp_y.resize(65536);
    }
    // The warp writes rows 23 to 174 inclusive. The check needs source values or positions that
    // make no assumption about the band itself, so it looks only at the rows around it.
    void expect_rows_outside_untouched() const {
        for (int i = 0; i < 65536; ++i) {
            const int y = i >> 8;
            if (y < 23 || y > 174) {
                ASSERT_EQ(dest[i], kSentinel) << "texel " << i;
            }
        }
    }
    std::vector<uint8_t> source, dest, warp_x, warp_y;
};

// With amount 0 every displacement is 0, so each texel reads its own position whatever the warp
// maps hold. The maps are filled with varying values to show that they have no effect here.
TEST_F(WarpTextureTest, AmountZeroCopiesTheBand) {
    for (int i = 0; i < 65536; ++i) {
        source[i] = static_cast<uint8_t>(i * 13 + (i >> 8) * 5);
        warp_x[i] = static_cast<uint8_t>(i);
        warp_y[i] = static_cast<uint8_t>(i >> 3);
    }
    WarpTexture(dest.data(), source.data(), 0.0f, 120.0f, warp_x.data(), warp_y.data());
    expect_rows_outside_untouched();
    for (int i = 23 * 256; i < 175 * 256; ++i) ASSERT_EQ(dest[i], source[i]) << "texel " << i;
}

// Each half isolates one axis: a source that holds its own column or row makes the output byte
// tell which column or row was read. Sums wrap modulo 256, so row 23 moved by 302 would read row
// 69.
TEST_F(WarpTextureTest, DisplacementsFollowTheTablesAndWrap) {
    int32_t s[256];
    int32_t c[256];
    build_warp_tables(302.0f, 120.0f, s, c);
    // Horizontal: the source holds its column, warp_x picks entry x of the sine table.
    for (int i = 0; i < 65536; ++i) {
        source[i] = static_cast<uint8_t>(i & 255);
        warp_x[i] = static_cast<uint8_t>(i & 255);
        warp_y[i] = 0;  // C[0] = 302: rows move by 302 = 46 modulo 256, columns are kept
    }
    WarpTexture(dest.data(), source.data(), 302.0f, 120.0f, warp_x.data(), warp_y.data());
    expect_rows_outside_untouched();
    for (int y = 23; y <= 174; ++y) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(dest[y * 256 + x], (x + s[x]) & 255) << "(" << x << ", " << y << ")";
        }
    }
    // S[188] = -301 lands where -45 would.
    EXPECT_EQ(dest[100 * 256 + 188], 188 - 45);
    // Vertical: the source holds its row, warp_y picks entry x of the cosine table.
    for (int i = 0; i < 65536; ++i) {
        source[i] = static_cast<uint8_t>(i >> 8);
        // S[0] is 0, so columns stay in place while the rows move.
        warp_x[i] = 0;
        warp_y[i] = static_cast<uint8_t>(i & 255);
    }
    WarpTexture(dest.data(), source.data(), 302.0f, 120.0f, warp_x.data(), warp_y.data());
    for (int y = 23; y <= 174; ++y) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(dest[y * 256 + x], (y + c[x]) & 255) << "(" << x << ", " << y << ")";
        }
    }
}

class PictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_row_offsets(); }
};

// Picture columns 0 to 254 show the same texture columns, then the texture starts again: column
// 255 shows 0 and column 319 shows 64. Texture column 255 is never shown.
TEST_F(PictureTest, WidenRepeatsTheTextureFromColumnZeroAtColumn255) {
    std::vector<uint8_t> map(65536);
    // Within a row all 256 bytes differ, and so do those within a column, since 3 is odd. Reading
    // the wrong column of the right row, or the reverse, therefore fails.
    for (int i = 0; i < 65536; ++i) map[i] = static_cast<uint8_t>((i & 255) ^ ((i >> 8) * 3));
    std::vector<uint8_t> picture(64000, 0xEE);
    WidenRows(picture.data(), map.data());
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t got = picture[y * 320 + x];
            if (y < 23 || y > 174) {
                ASSERT_EQ(got, 0xEE) << "(" << x << ", " << y << ")";
            } else {
                const int column = x < 255 ? x : x - 255;
                ASSERT_EQ(got, map[y * 256 + column]) << "(" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(picture[50 * 320 + 254], map[50 * 256 + 254]);
    EXPECT_EQ(picture[50 * 320 + 255], map[50 * 256 + 0]);
    EXPECT_EQ(picture[50 * 320 + 319], map[50 * 256 + 64]);
}

// The bounds are passed as left, right, top, bottom, with right and bottom exclusive. Here that is
// columns 10 to 19 and rows 30 to 34, or 50 pixels. The sum must keep its ninth bit: (255 + 254)
// >> 1 is 254, and (1 + 0) >> 1 is 0.
TEST_F(PictureTest, AverageFloorsAndKeepsToItsRectangle) {
    std::vector<uint8_t> a(64000, 255), b(64000, 254), dest(64000, 7);
    a[30 * 320 + 10] = 1;
    b[30 * 320 + 10] = 0;
    BlendAverage(dest.data(), a.data(), b.data(), 10, 20, 30, 35);
    EXPECT_EQ(dest[30 * 320 + 10], 0);
    EXPECT_EQ(dest[30 * 320 + 11], 254);
    EXPECT_EQ(dest[34 * 320 + 19], 254);
    EXPECT_EQ(dest[35 * 320 + 19], 7);
    EXPECT_EQ(dest[34 * 320 + 20], 7);
    EXPECT_EQ(dest[30 * 320 + 9], 7);
    EXPECT_EQ(std::count(dest.begin(), dest.end(), 7), 64000 - 50);
    std::vector<uint8_t> untouched(64000, 7);
    // Empty and reversed bounds draw nothing: equal columns, then left beyond right, then top
    // beyond bottom.
    BlendAverage(untouched.data(), a.data(), b.data(), 20, 20, 30, 35);
    BlendAverage(untouched.data(), a.data(), b.data(), 25, 20, 30, 35);
    BlendAverage(untouched.data(), a.data(), b.data(), 10, 20, 35, 30);
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 7), 64000);
}

// Both scenes in order, as the timeline runs them: set-ups once, the lit scene, then the
// blended one.
class LayerScenesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init_row_offsets();
        BuildLightTable();
        // Nonzero values go into the counters before the set-ups, so that the zeros checked later
        // prove the set-ups reset them. The tests share this state, and the frame test counts on
        // starting from those zeros.
        LightPhaseX = 40;
        LightPhaseY = 50;
        WarpAmount = 77;
        LayerSetup();
        LayerLightSetup();
    }
};

TEST_F(LayerScenesTest, SetupsMakeTheMapsAndPaths) {
    ASSERT_NE(LayerWarpX, nullptr);
    ASSERT_NE(LayerWarpY, nullptr);
    ASSERT_NE(LayerFrame, nullptr);
    ASSERT_NE(BlendFrame, nullptr);
    EXPECT_EQ(LayerWarpX[128 * 256 + 128], 10);
    EXPECT_EQ(LayerWarpY[128 * 256 + 128], 186);
    EXPECT_EQ(LayerSource[128 * 256 + 128], 26);
    EXPECT_EQ(WarpAmount, 0);
    EXPECT_EQ(LightPhaseX, 0);
    EXPECT_EQ(LightPhaseY, 0);
    // These points fit 120 * cos(2 * pi * i / 120) cut toward zero, which is why some magnitudes
    // are 59 where the exact value is 60.
    EXPECT_EQ(LayerPathX[20], 60);
    EXPECT_EQ(LayerPathX[40], -59);
    EXPECT_EQ(LayerPathX[60], -120);
    EXPECT_EQ(LayerPathX[80], -60);
    EXPECT_EQ(LayerPathX[100], 59);
    EXPECT_EQ(LayerPathY[40], -80);
}

TEST_F(LayerScenesTest, LitFramesThenBlendedFrames) {
    std::memset(Screen, 0x99, kScreenBytes);
    // The frame advances its counters before drawing: the first call already uses amount 2 and
    // path entry 1, not 0.
    WarpLitFrame();
    EXPECT_EQ(WarpAmount, 2);
    EXPECT_EQ(LightX, LayerPathX[1]);
    EXPECT_EQ(LightY, LayerPathY[1]);
    // The frame is the light-table shader over the warped, widened texture.
    std::vector<uint8_t> work(65536, 0);
    WarpTexture(work.data(), LayerSource, 2.0f, 120.0f, LayerWarpX, LayerWarpY);
    EXPECT_TRUE(
        std::equal(work.begin() + 23 * 256, work.begin() + 175 * 256, LayerWork + 23 * 256));
    std::vector<uint8_t> expected(64000, 0x99);
    // Both buffers start at 0x99, so the full-screen comparison also covers pixels the shader
    // leaves alone.
    ShadeBumpLightTable(expected.data(), LayerFrame, LightX, LightY);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Screen));
    EXPECT_EQ(LayerFrame[100 * 320 + 255], LayerWork[100 * 256 + 0]);

    // The counters cycle through 119 and 79 values: the last path entries are never read.
    for (int frame = 2; frame <= 250; ++frame) {
        WarpLitFrame();
        // Both counters started at 0 and step once per frame, so frame 119 brings the first back
        // to 0 and frame 79 the second. 250 frames take each through its wrap more than once.
        ASSERT_EQ(LightPhaseX, frame % 119);
        ASSERT_EQ(LightPhaseY, frame % 79);
        ASSERT_EQ(LightX, LayerPathX[LightPhaseX]);
        ASSERT_EQ(LightY, LayerPathY[LightPhaseY]);
    }
    EXPECT_EQ(WarpAmount, 500);

    // The blended frame also adds 2 before warping, so 300 gives the amount of 302 used for the
    // expected texture below.
    WarpAmount = 300;
    std::vector<uint8_t> picture(64000);
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<uint8_t>(i / 250);
    std::memset(Screen, 0x99, kScreenBytes);
    WarpBlendFrame(picture.data());
    EXPECT_EQ(WarpAmount, 302);
    WarpTexture(work.data(), LayerSource, 302.0f, 120.0f, LayerWarpX, LayerWarpY);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const int p = y * 320 + x;
            // The blend stays one pixel inside the widened band, which spans rows 23 to 174 and
            // columns 0 to 319. The border keeps what was on the screen.
            if (y >= 24 && y <= 173 && x >= 1 && x <= 318) {
                const int column = x < 255 ? x : x - 255;
                ASSERT_EQ(Screen[p], (work[y * 256 + column] + picture[p]) >> 1) << p;
            } else {
                ASSERT_EQ(Screen[p], 0x99) << p;
            }
        }
    }
}

}  // namespace
