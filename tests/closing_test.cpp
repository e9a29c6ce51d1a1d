// The closing blur's passes, the compiled-in picture and palette, and the closing scene's
// pacing on the virtual display.
#include "effects/closing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/virtual/virtual_backend.h"
#include "video/video.h"

namespace {

// Runs the closing blur over test pictures and compares Screen with values worked out by hand or
// by a plain formula. The fixture gives each of its tests a black picture and a Screen filled with
// one marker value, so that a write outside rows 23 to 174 shows up. The data tests check the
// compiled-in picture and palette directly. The scene test plays the whole scene on the virtual
// backend, keeps the band at each present, then recomputes the passes and compares them with what
// was shown.
class ClosingBlurTest : public ::testing::Test {
protected:
    static constexpr uint8_t kOutside = 0x3D;
    static void SetUpTestSuite() { init_row_offsets(); }
    void SetUp() override {
        picture.assign(64000, 0);
        std::memset(Screen, kOutside, kScreenBytes);
    }
    uint8_t& p(int x, int y) { return picture[y * 320 + x]; }
    static uint8_t s(int x, int y) { return Screen[y * 320 + x]; }
    // A failed ASSERT leaves this helper at the first bad pixel but does not end the calling test.
    static void expect_outside_band_untouched() {
        for (int i = 0; i < 64000; ++i) {
            const int row = i / 320;
            if (row < 23 || row > 174) {
                ASSERT_EQ(Screen[i], kOutside) << "pixel " << i;
            }
        }
    }
    std::vector<uint8_t> picture;
};

TEST_F(ClosingBlurTest, OneIndexStaysThatIndexOnEveryPass) {
    picture.assign(64000, 143);
    // Four equal samples give their index back: (4 * 143) >> 2 = 143. The passes include both ends
    // of the range, 0 and 319.
    for (int pass : {0, 1, 77, 160, 319}) {
        closing_blur_pass(picture.data(), pass);
        for (int i = 23 * 320; i < 175 * 320; ++i) ASSERT_EQ(Screen[i], 143) << pass << " " << i;
    }
    expect_outside_band_untouched();
}

TEST_F(ClosingBlurTest, PassZeroBlursDownward) {
    for (int x = 0; x < 320; ++x) p(x, 101) = 255;
    // With an offset of 0 both side samples fall on the pixel directly below, which then counts
    // three times against once for the pixel itself. Row 102 stays 0 because neither it nor row
    // 103 is lit.
    closing_blur_pass(picture.data(), 0);
    EXPECT_EQ(s(50, 100), 191);  // (0 + 3 * 255) >> 2
    EXPECT_EQ(s(50, 101), 63);   // (255 + 3 * 0) >> 2
    EXPECT_EQ(s(50, 102), 0);
}

TEST_F(ClosingBlurTest, PassSideSamplesRunIntoTheNeighbouringRows) {
    // At pass 319, x = 0 reads pixel (1, r) as its left sample and x = 319 reads (318, r + 2)
    // as its right one; the sample x +- i for the other column lies in row r + 1.
    const int r = 80;
    p(1, r) = 200;
    p(318, r + 2) = 100;
    // For x = 0 the pixel below is at (r + 1) * 320, and 319 less is r * 320 + 1, the pixel (1,
    // r). The other three samples are 0, which leaves 200 >> 2 = 50.
    closing_blur_pass(picture.data(), 319);
    EXPECT_EQ(s(0, r), 200 >> 2);
    EXPECT_EQ(s(319, r), 100 >> 2);
    // Pass 5 at x = 2 reads (317, r) and (7, r + 1).
    picture.assign(64000, 0);
    p(317, r) = 40;
    p(7, r + 1) = 80;
    p(2, r) = 8;
    closing_blur_pass(picture.data(), 5);
    EXPECT_EQ(s(2, r), (8 + 0 + 40 + 80) >> 2);
    expect_outside_band_untouched();
}

TEST_F(ClosingBlurTest, ExtremeRowsReadWithinThePicture) {
    // The first and last band rows at the widest pass: reads reach bytes 7360..56638.
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<uint8_t>(i % 251);
    // One row down the pattern moves on by 320 % 251 = 69, so a sample taken a row off has another
    // value.
    closing_blur_pass(picture.data(), 319);
    const auto at = [&](int i) { return static_cast<unsigned>(picture[i]); };
    EXPECT_EQ(s(0, 23),
              (at(23 * 320) + at(24 * 320) + at(24 * 320 - 319) + at(24 * 320 + 319)) >> 2);
    EXPECT_EQ(
        s(319, 174),
        (at(174 * 320 + 319) + at(175 * 320 + 319) + at(175 * 320) + at(175 * 320 + 638)) >> 2);
}

TEST_F(ClosingBlurTest, EveryBandPixelIsTheFlooredMeanOfItsFourSamples) {
    // Bytes of every value, odd and even columns alike, and sums up to the largest (4 * 255).
    uint32_t seed = 12345;
    for (auto& b : picture) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    for (int i = 100 * 320; i < 102 * 320; ++i) picture[i] = 255;
    const auto at = [&](int i) { return static_cast<unsigned>(picture[i]); };
    for (int pass : {0, 1, 2, 3, 158, 317, 319}) {
        closing_blur_pass(picture.data(), pass);
        for (int r = 23; r <= 174; ++r) {
            for (int x = 0; x < 320; ++x) {
                const int i = r * 320 + x;
                const int b = i + 320;
                // All four are summed before the shift, since averaging in pairs can lose one: 1,
                // 0, 3, 0 gives 4 >> 2 = 1, but the pair means 0 and 1 average to 0.
                const unsigned want = (at(i) + at(b) + at(b - pass) + at(b + pass)) >> 2;
                ASSERT_EQ(s(x, r), want) << "pass " << pass << " (" << x << ", " << r << ")";
            }
        }
        expect_outside_band_untouched();
    }
}

TEST_F(ClosingBlurTest, FullBlurLeavesTheLastPassAndKeepsThePicture) {
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<uint8_t>(i * 31 + i / 320);
    const std::vector<uint8_t> original = picture;
    ClosingBlur(picture.data());
    EXPECT_EQ(picture, original);
    std::vector<uint8_t> after_all(Screen, Screen + kScreenBytes);
    // Refilling Screen keeps bytes left by ClosingBlur from passing as the single pass's. Equality
    // over the whole Screen then shows that the passes do not build on one another.
    std::memset(Screen, kOutside, kScreenBytes);
    closing_blur_pass(picture.data(), 319);
    EXPECT_TRUE(std::equal(after_all.begin(), after_all.end(), Screen));
}

TEST(ClosingData, PictureContentLiesInItsRowsOnIndexZero) {
    int lit = 0;
    std::set<uint8_t> indices;
    for (int i = 0; i < 64000; ++i) {
        const int row = i / 320;
        if (row < 37 || row > 158) {
            ASSERT_EQ(ClosingPicture[i], 0) << "pixel " << i;
        }
        lit += ClosingPicture[i] != 0;
        indices.insert(ClosingPicture[i]);
    }
    // A picture, not a blank: a sizeable lit area over many shades, with a white core.
    EXPECT_GT(lit, 3000);
    EXPECT_LT(lit, 64000 / 2);
    EXPECT_GT(indices.size(), 100u);
    EXPECT_EQ(*indices.rbegin(), 255);
}

TEST(ClosingData, PaletteIsBlackAtZeroAndBrightensWithTheIndex) {
    EXPECT_EQ(ClosingPalette[0] | ClosingPalette[1] | ClosingPalette[2], 0);
    int previous = -1;
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) ASSERT_LE(ClosingPalette[3 * i + c], 63) << i;
        // Luma with integer weights (30, 59, 11).
        const int luma = 30 * ClosingPalette[3 * i] + 59 * ClosingPalette[3 * i + 1] +
                         11 * ClosingPalette[3 * i + 2];
        EXPECT_GE(luma, previous) << "entry " << i;
        previous = luma;
    }
    // The weights add up to 100 and no component exceeds 63, so this luma is reached only when all
    // three are 63.
    EXPECT_EQ(previous, 100 * 63);  // index 255 is white
}

TEST(ClosingScene, OnePassPerRefreshThenTheSharpPictureForFiveSeconds) {
    init_row_offsets();
    // What each refresh presented, as the band of the Screen.
    std::vector<std::vector<uint8_t>> shown;
    VirtualOptions options;
    options.echo_console = false;
    options.on_present = [&](uint64_t) {
        shown.emplace_back(Screen + 23 * 320, Screen + 175 * 320);
    };
    virtual_backend_install(std::move(options));
    set_video_mode(kModeGraphics);
    const uint64_t start_ns = platform_now_ns();

    ShowClosingPicture();

    const uint64_t elapsed_ns = platform_now_ns() - start_ns;
    EXPECT_TRUE(std::equal(ClosingPicture, ClosingPicture + 64000, Screen));
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(Dac.rgb[i][c], ClosingPalette[3 * i + c]) << i;
    }
    // 320 passes of one refresh each and then five seconds, with less than three refreshes to
    // spare.
    EXPECT_GE(elapsed_ns, 5000000000ull + 320 * kRefreshPeriodNs);
    EXPECT_LT(elapsed_ns, 5000000000ull + 323 * kRefreshPeriodNs);

    // Every pass was presented, in order, each in a refresh of its own.
    std::vector<std::vector<uint8_t>> passes;
    // Recomputing the passes draws over Screen, so the scene's last picture is kept and put back
    // below.
    std::vector<uint8_t> saved(Screen, Screen + kScreenBytes);
    for (int pass = 0; pass < kClosingPasses; ++pass) {
        closing_blur_pass(ClosingPicture, pass);
        passes.emplace_back(Screen + 23 * 320, Screen + 175 * 320);
    }
    std::copy(saved.begin(), saved.end(), Screen);
    std::size_t next = 0;
    // Finds the passes in order but lets other frames lie between them; the stricter check below
    // wants them in consecutive refreshes from the first frame equal to pass 0.
    for (const auto& frame : shown) {
        if (next < passes.size() && frame == passes[next]) ++next;
    }
    EXPECT_EQ(next, passes.size());
    const auto first = std::find(shown.begin(), shown.end(), passes.front());
    ASSERT_NE(first, shown.end());
    ASSERT_GE(shown.end() - first, kClosingPasses);
    for (int pass = 0; pass < kClosingPasses; ++pass) {
        ASSERT_EQ(first[pass], passes[pass]) << "refresh after pass " << pass;
    }
}

}  // namespace
