// The sync flash: only value 66 shows the flash picture, at the start of a retrace; and in the
// whole show with its own data every flash of the song is seen, brighter than what surrounds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "music/xm_sync.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/run_process.h"

namespace {

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualOptions options;
        options.echo_console = false;
        virtual_backend_install(std::move(options));
        set_video_mode(kModeGraphics);
        static uint8_t flash[kScreenBytes];
        for (std::size_t i = 0; i < kScreenBytes; ++i) flash[i] = static_cast<uint8_t>(i % 251);
        FlashPicture = flash;
        std::memset(Screen, 3, kScreenBytes);
        virtual_advance_to(picture_start_ns(5) + 1000);
    }
};

TEST_F(FlashTest, OtherValuesShowNothingAndDoNotWait) {
    const uint64_t before = platform_now_ns();
    for (uint32_t value : {0u, 7u, 65u, 67u, 255u}) flash_on_sync(value, 3, 12);
    EXPECT_EQ(platform_now_ns(), before);
    for (std::size_t i = 0; i < kScreenBytes; ++i) ASSERT_EQ(Screen[i], 3);
}

TEST_F(FlashTest, SixtySixCopiesThePictureAtTheNextRetrace) {
    flash_on_sync(66, 3, 12);
    EXPECT_EQ(std::memcmp(Screen, FlashPicture, kScreenBytes), 0);
    const uint64_t t = platform_now_ns();
    EXPECT_TRUE(in_retrace_at(t));
    EXPECT_GE(t, retrace_start_ns(5));
    EXPECT_LT(t, retrace_start_ns(5) + kRetraceNs / 4);
}

TEST_F(FlashTest, TwoFlashesInARowWaitForTwoRetraces) {
    flash_on_sync(66, 3, 12);
    std::memset(Screen, 3, kScreenBytes);
    flash_on_sync(66, 3, 13);
    EXPECT_EQ(std::memcmp(Screen, FlashPicture, kScreenBytes), 0);
    EXPECT_GE(platform_now_ns(), retrace_start_ns(6));
}

// ---- The whole show with its own data ----------------------------------------------------------

// Mean luma (Rec. 601, 0..255) of what a present shows, and whether it is the flash picture.
struct Shown {
    double luma = 0.0;
    bool flash = false;
    int step = 0;
};

int CurrentStep = 0;
std::map<uint64_t, Shown>* ShownFrames = nullptr;

double mean_luma() {
    double by_index[256];
    for (int i = 0; i < 256; ++i) {
        by_index[i] = 0.299 * dac6_to_8(Dac.rgb[i][0]) + 0.587 * dac6_to_8(Dac.rgb[i][1]) +
                      0.114 * dac6_to_8(Dac.rgb[i][2]);
    }
    uint32_t count[256] = {};
    for (std::size_t p = 0; p < kScreenBytes; ++p) ++count[Screen[p]];
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) sum += by_index[i] * count[i];
    return sum / kScreenBytes;
}

// One flash command of the song: where it is, when it is heard, and what the show made of it.
struct FlashSeen {
    int position = 0;
    int row = 0;
    double heard_s = 0.0;
    int step = 0;
    bool shown = false;
    double luma = 0.0, before = 0.0, after = 0.0;
};

class FlashesOfTheShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = make_scratch_dir();
        copy_file(SARVEL_BINARY_DIR "/sarvel.dat", dir + "/sarvel.dat");
        copy_file(SARVEL_BINARY_DIR "/sarvel.xm", dir + "/sarvel.xm");
        std::ifstream in(dir + "/sarvel.xm", std::ios::binary);
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        XmSongInfo info;
        std::string error;
        ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;

        ShownFrames = new std::map<uint64_t, Shown>;
        VirtualOptions options;
        options.echo_console = false;
        options.time_limit_ns = 1200ull * 1000000000ull;
        options.on_present = [](uint64_t refresh) {
            Shown& s = (*ShownFrames)[refresh];
            s.luma = mean_luma();
            s.flash =
                FlashPicture != nullptr && std::memcmp(Screen, FlashPicture, kScreenBytes) == 0;
            s.step = CurrentStep;
        };
        TimelineStepHook = [](int step) { CurrentStep = step; };
        virtual_backend_install(std::move(options));
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        exit_code_ = run_show();
        std::filesystem::current_path(here);
        std::filesystem::remove_all(dir);
        TimelineStepHook = nullptr;

        // Speed 6 at 125 BPM throughout: every row lasts 0.12 s.
        flashes_ = new std::vector<FlashSeen>;
        int rows_before = 0;
        for (std::size_t position = 0; position < info.orders.size(); ++position) {
            const uint8_t pattern = info.orders[position];
            for (const XmSyncCell& c : info.sync_cells) {
                if (c.pattern != pattern || c.param != 66) continue;
                FlashSeen f;
                f.position = static_cast<int>(position);
                f.row = c.row;
                f.heard_s = (rows_before + c.row) * 0.12;
                measure(f);
                flashes_->push_back(f);
            }
            rows_before += info.pattern_rows.at(pattern);
        }
    }

    static void TearDownTestSuite() {
        delete flashes_;
        delete ShownFrames;
        ShownFrames = nullptr;
    }

    // Mean luma of a presented refresh; a refresh that was not presented counts as black.
    static double luma_at(uint64_t refresh) {
        const auto it = ShownFrames->find(refresh);
        return it == ShownFrames->end() ? 0.0 : it->second.luma;
    }

    // The flash frame is the one presented nearest the row's heard time, give or take a refresh;
    // it is compared with the four refreshes before it and the one after.
    static void measure(FlashSeen& f) {
        const double heard_ns = static_cast<double>(virtual_audio_start_ns()) + f.heard_s * 1e9;
        const auto nearest = static_cast<uint64_t>(heard_ns / kRefreshPeriodNs + 0.5);
        for (uint64_t n = nearest - 2; n <= nearest + 2; ++n) {
            const auto it = ShownFrames->find(n);
            if (it == ShownFrames->end() || !it->second.flash) continue;
            f.shown = true;
            f.step = it->second.step;
            f.luma = it->second.luma;
            double sum = 0.0;
            for (uint64_t k = n - 4; k < n; ++k) sum += luma_at(k);
            f.before = sum / 4.0;
            f.after = luma_at(n + 1);
            return;
        }
    }

    static int exit_code_;
    static std::vector<FlashSeen>* flashes_;
};

int FlashesOfTheShow::exit_code_ = -1;
std::vector<FlashSeen>* FlashesOfTheShow::flashes_ = nullptr;

TEST_F(FlashesOfTheShow, EveryFlashShowsClearlyBrighterThanTheFramesAroundIt) {
    ASSERT_EQ(exit_code_, 0);
    ASSERT_FALSE(flashes_->empty());
    for (const FlashSeen& f : *flashes_) {
        std::printf(
            "flash %7.2f s  position %2d row %2d  step %2d  luma %6.1f  before %6.1f  "
            "after %6.1f  %+6.1f\n",
            f.heard_s, f.position, f.row, f.step, f.luma, f.before, f.after, f.luma - f.before);
    }
    // Clearly brighter: half as bright again as the frames before and after it, and by an
    // eighth of full scale at least.
    for (const FlashSeen& f : *flashes_) {
        SCOPED_TRACE("flash at " + std::to_string(f.heard_s) + " s");
        EXPECT_TRUE(f.shown);
        for (double around : {f.before, f.after}) {
            EXPECT_GE(f.luma, 1.5 * around);
            EXPECT_GE(f.luma - around, 32.0);
        }
    }
}

}  // namespace
