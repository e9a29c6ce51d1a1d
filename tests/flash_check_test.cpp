// The photosensitivity check on small made-up picture sequences (flash counts per second, slow
// fades, small areas, saturated red), and the check program over the whole show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/scratch.h"
#include "tools/measure/flash_analysis.h"

namespace {

constexpr int kFps = 70;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kGrey{128, 128, 128};
constexpr Colour kRed{255, 0, 0};
constexpr Colour kDarkRed{90, 0, 0};

// A frame of one background colour with a w x h rectangle of another at (x, y).
std::vector<uint8_t> frame(Colour back, Colour box = kBlack, int x = 0, int y = 0, int w = 0,
                           int h = 0) {
    std::vector<uint8_t> rgb(320 * 200 * 3);
    for (int py = 0; py < 200; ++py) {
        for (int px = 0; px < 320; ++px) {
            const bool in = px >= x && px < x + w && py >= y && py < y + h;
            const Colour c = in ? box : back;
            uint8_t* p = &rgb[(static_cast<std::size_t>(py) * 320 + px) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    return rgb;
}

// A second of still background, then `flashes` flashes (3 refreshes on, 10 off) of `on` over
// `off`, then two still seconds.
FlashReport flashes_of(int flashes, const std::vector<uint8_t>& off,
                       const std::vector<uint8_t>& on) {
    FlashAnalysis a(kFps);
    for (int i = 0; i < kFps; ++i) a.add_frame(off.data());
    for (int f = 0; f < flashes; ++f) {
        for (int i = 0; i < 3; ++i) a.add_frame(on.data());
        for (int i = 0; i < 10; ++i) a.add_frame(off.data());
    }
    for (int i = 0; i < 2 * kFps; ++i) a.add_frame(off.data());
    return a.finish();
}

TEST(FlashAnalysis, RelativeLuminanceIsWcags) {
    EXPECT_DOUBLE_EQ(relative_luminance(0, 0, 0), 0.0);
    EXPECT_NEAR(relative_luminance(255, 255, 255), 1.0, 1e-12);
    EXPECT_NEAR(relative_luminance(255, 0, 0), 0.2126, 1e-12);
    EXPECT_NEAR(relative_luminance(128, 128, 128), 0.2158605, 1e-6);
    EXPECT_NEAR(srgb_to_linear(10), 10 / 255.0 / 12.92, 1e-12);  // the linear foot
}

TEST(FlashAnalysis, CountsFlashesInASecond) {
    const std::vector<uint8_t> black = frame(kBlack);
    struct Case {
        const char* name;
        std::vector<uint8_t> on;
        int flashes;
        int general;
        bool passes;
    };
    const Case cases[] = {
        {"three flashes pass", frame(kWhite), 3, 3, true},
        {"four flashes fail", frame(kWhite), 4, 4, false},
        {"five grey flashes fail", frame(kGrey), 5, 5, false},
        // 40x40 is less than a quarter of a 107x67 field; 60x40 is more.
        {"a small area does not count", frame(kBlack, kWhite, 100, 80, 40, 40), 6, 0, true},
        {"a quarter field counts", frame(kBlack, kWhite, 100, 80, 60, 40), 6, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashReport r = flashes_of(c.flashes, black, c.on);
        EXPECT_EQ(r.worst_general, c.general);
        EXPECT_EQ(r.passes(), c.passes);
        EXPECT_EQ(r.worst_red, 0);
        if (!c.passes) {
            ASSERT_FALSE(r.failing_seconds.empty());
            EXPECT_EQ(r.failing_seconds.front(), 1);  // they begin one second in
        }
    }
}

TEST(FlashAnalysis, BrightChangesAboveTheDarkerLimitAndSlowFadesAreNoFlashes) {
    // Between two light states (the darker above 0.8) nothing counts.
    EXPECT_EQ(flashes_of(6, frame({235, 235, 235}), frame(kWhite)).worst_general, 0);
    // Black to white and back over two seconds, three times: one flash every four seconds.
    FlashAnalysis a(kFps);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i <= 2 * kFps; ++i) {
            const auto v = static_cast<uint8_t>(255 * i / (2 * kFps));
            a.add_frame(frame({v, v, v}).data());
        }
        for (int i = 2 * kFps; i >= 0; --i) {
            const auto v = static_cast<uint8_t>(255 * i / (2 * kFps));
            a.add_frame(frame({v, v, v}).data());
        }
    }
    const FlashReport r = a.finish();
    EXPECT_TRUE(r.passes());
    EXPECT_LE(r.worst_general, 1);
}

TEST(FlashAnalysis, FindsSaturatedRedFlashes) {
    // Dark red to full red: a red flash (and a general one, 0.21 of luminance).
    const FlashReport red = flashes_of(4, frame(kDarkRed), frame(kRed));
    EXPECT_EQ(red.worst_red, 4);
    EXPECT_FALSE(red.passes());
    // Black and a red too dark to count as a general flash (0.08 of luminance) still flashes red.
    const FlashReport dim = flashes_of(4, frame(kBlack), frame({160, 0, 0}));
    EXPECT_EQ(dim.worst_general, 0);
    EXPECT_EQ(dim.worst_red, 4);
    // Grey and white: no red at all; orange is not a saturated red.
    EXPECT_EQ(flashes_of(4, frame(kBlack), frame(kWhite)).worst_red, 0);
    EXPECT_EQ(flashes_of(4, frame(kBlack), frame({255, 160, 0})).worst_red, 0);
}

TEST(FlashCheck, TheWholeShow) {
    const std::string dir = make_scratch_dir();
    copy_file(SARVEL_BINARY_DIR "/sarvel.dat", dir + "/sarvel.dat");
    copy_file(SARVEL_BINARY_DIR "/sarvel.xm", dir + "/sarvel.xm");
    const ProcessResult r = run_process(dir, SARVEL_BINARY_DIR "/sarvel_flash_check", {});
    std::printf("%s", r.output.c_str());
    EXPECT_NE(r.output.find("the show: "), std::string::npos);
    // The 24 sync flashes are flashes of the whole screen: some second has one at least.
    EXPECT_NE(r.output.find("most in one second: "), std::string::npos);
    EXPECT_EQ(r.output.find("most in one second: 0 general"), std::string::npos);
    EXPECT_EQ(r.exit_code, r.output.find("passes WCAG") != std::string::npos ? 0 : 1);
}

// The "gentle flashes" choice: the same show as presented with the softening has no second with
// more than three flashes, and fewer flashes than the faithful one.
TEST(FlashCheck, TheWholeShowWithGentleFlashes) {
    const std::string dir = make_scratch_dir();
    copy_file(SARVEL_BINARY_DIR "/sarvel.dat", dir + "/sarvel.dat");
    copy_file(SARVEL_BINARY_DIR "/sarvel.xm", dir + "/sarvel.xm");
    const ProcessResult faithful = run_process(dir, SARVEL_BINARY_DIR "/sarvel_flash_check", {});
    const ProcessResult gentle =
        run_process(dir, SARVEL_BINARY_DIR "/sarvel_flash_check", {"--gentle"});
    std::printf("%s", gentle.output.c_str());
    EXPECT_NE(gentle.output.find("the show with gentle flashes: "), std::string::npos);
    EXPECT_NE(gentle.output.find("0 seconds with more than three: passes WCAG"), std::string::npos);
    EXPECT_EQ(gentle.exit_code, 0);
    // "N seconds with a flash": fewer of them than in the faithful show.
    const auto seconds_with_a_flash = [](const std::string& out) {
        const std::size_t at = out.find(" seconds with a flash");
        if (at == std::string::npos) return -1;
        const std::size_t from = out.rfind(' ', at - 1) + 1;
        return std::atoi(out.c_str() + from);
    };
    const int faithful_seconds = seconds_with_a_flash(faithful.output);
    const int gentle_seconds = seconds_with_a_flash(gentle.output);
    ASSERT_GT(faithful_seconds, 0) << faithful.output;
    ASSERT_GE(gentle_seconds, 0) << gentle.output;
    EXPECT_LT(gentle_seconds, faithful_seconds / 4);
}

TEST(FlashCheck, ARecordingThatIsNotOneIsOneLineAndExitCode2) {
    const std::string dir = make_scratch_dir();
    {
        FILE* f = std::fopen((dir + "/not.mkv").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("no video here", f);
        std::fclose(f);
    }
    const ProcessResult r = run_process(dir, SARVEL_BINARY_DIR "/sarvel_flash_check", {"not.mkv"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("sarvel_flash_check: not.mkv: no video stream"), std::string::npos)
        << r.output;
}

}  // namespace
