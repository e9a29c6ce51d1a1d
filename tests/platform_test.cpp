// The VGA stand-in: colour table writes, the retrace wait, frame clear and copy, key buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"
#include "video/video.h"

namespace {

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualOptions options;
        options.echo_console = false;
        virtual_backend_install(std::move(options));
        set_video_mode(kModeGraphics);
    }
};

TEST(ColourValue, SixBitsBecomeEightAcrossTheWholeRange) {
    for (int v = 0; v < 64; ++v) {
        const int expected = (v * 255 + 31) / 63;  // nearest 8-bit value
        EXPECT_NEAR(dac6_to_8(static_cast<uint8_t>(v)), expected, 1) << v;
        if (v > 0) {
            EXPECT_GT(dac6_to_8(static_cast<uint8_t>(v)), dac6_to_8(static_cast<uint8_t>(v - 1)));
        }
    }
    EXPECT_EQ(dac6_to_8(0), 0);
    EXPECT_EQ(dac6_to_8(63), 255);
}

// Every pixel through its colour table entry, three bytes a pixel and not one byte past the
// frame: the first and last pixels and a guard byte after the frame included.
TEST_F(PlatformTest, RgbFrameIsEachPixelsColourAndEndsAtTheFrame) {
    for (int i = 0; i < 256; ++i) {
        Dac.rgb[i][0] = static_cast<uint8_t>(i % 64);
        Dac.rgb[i][1] = static_cast<uint8_t>((i * 7 + 3) % 64);
        Dac.rgb[i][2] = static_cast<uint8_t>(63 - i % 64);
    }
    for (std::size_t p = 0; p < kScreenBytes; ++p)
        Screen[p] = static_cast<uint8_t>(p * 31 + p / 320);
    Screen[0] = 255;
    Screen[kScreenBytes - 1] = 200;
    std::vector<uint8_t> rgb(kScreenBytes * 3 + 1, 0xA5);
    render_rgb_frame(rgb.data());
    for (std::size_t p = 0; p < kScreenBytes; ++p) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(rgb[3 * p + c], dac6_to_8(Dac.rgb[Screen[p]][c]))
                << "pixel " << p << " " << c;
        }
    }
    EXPECT_EQ(rgb[kScreenBytes * 3], 0xA5);
}

TEST_F(PlatformTest, ColourTableKeepsLowSixBits) {
    struct Case {
        uint8_t in;
        uint8_t stored;
    };
    for (const Case c : {Case{255, 63}, Case{64, 0}, Case{63, 63}, Case{128, 0}, Case{65, 1}}) {
        dac_set_color(7, c.in, c.in, c.in);
        EXPECT_EQ(Dac.rgb[7][0], c.stored) << int(c.in);
        EXPECT_EQ(Dac.rgb[7][2], c.stored) << int(c.in);
    }
}

TEST_F(PlatformTest, DataWritesAdvanceAfterBlue) {
    dac_write_index(254);
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) dac_write_data(v);
    EXPECT_EQ(Dac.rgb[254][0], 1);
    EXPECT_EQ(Dac.rgb[254][2], 3);
    EXPECT_EQ(Dac.rgb[255][0], 4);
    EXPECT_EQ(Dac.rgb[255][2], 6);
    // The 8-bit index wraps to entry 0.
    EXPECT_EQ(Dac.rgb[0][0], 7);
    EXPECT_EQ(Dac.rgb[0][2], 9);
    // An index write starts again at red.
    dac_write_data(40);
    dac_write_index(3);
    dac_write_data(50);
    EXPECT_EQ(Dac.rgb[3][0], 50);
}

TEST_F(PlatformTest, SetPaletteFillsEveryEntry) {
    uint8_t palette[768];
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    dac_set_palette(palette);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(Dac.rgb[i][c], palette[3 * i + c] & 63) << i;
    }
}

TEST_F(PlatformTest, GraphicsModeLoadsTheDefaultPaletteAndClears) {
    std::memset(Screen, 9, kScreenBytes);
    dac_set_color(40, 1, 2, 3);
    set_video_mode(kModeGraphics);
    for (std::size_t i = 0; i < kScreenBytes; ++i) ASSERT_EQ(Screen[i], 0);
    struct Entry {
        int index;
        uint8_t r, g, b;
    };
    for (const Entry e :
         {Entry{0, 0, 0, 0}, Entry{1, 0, 0, 42}, Entry{6, 42, 21, 0}, Entry{15, 63, 63, 63},
          Entry{16, 0, 0, 0}, Entry{31, 63, 63, 63}, Entry{32, 0, 0, 63}, Entry{40, 63, 0, 0},
          Entry{44, 63, 63, 0}, Entry{48, 0, 63, 0}, Entry{104, 0, 0, 28}, Entry{176, 0, 0, 16},
          Entry{247, 11, 12, 16}, Entry{248, 0, 0, 0}, Entry{255, 0, 0, 0}}) {
        EXPECT_EQ(Dac.rgb[e.index][0], e.r) << e.index;
        EXPECT_EQ(Dac.rgb[e.index][1], e.g) << e.index;
        EXPECT_EQ(Dac.rgb[e.index][2], e.b) << e.index;
    }
}

TEST_F(PlatformTest, WaitRetraceInsideARetraceReturnsAtTheNextOne) {
    // Into the middle of refresh 3's retrace.
    virtual_advance_to(retrace_start_ns(3) + kRetraceNs / 2);
    ASSERT_TRUE(in_retrace_at(platform_now_ns()));
    wait_retrace();
    const uint64_t t = platform_now_ns();
    EXPECT_TRUE(in_retrace_at(t));
    EXPECT_GE(t, retrace_start_ns(4));
    EXPECT_LT(t, retrace_start_ns(4) + kRetraceNs / 4);
}

TEST_F(PlatformTest, WaitRetraceOutsideARetraceReturnsAtItsStart) {
    virtual_advance_to(picture_start_ns(10) + 1000);
    wait_retrace();
    const uint64_t t = platform_now_ns();
    EXPECT_GE(t, retrace_start_ns(10));
    EXPECT_LT(t, retrace_start_ns(10) + kRetraceNs / 4);
}

TEST_F(PlatformTest, RetracesPaceAtSeventyHertz) {
    const uint64_t start = platform_now_ns();
    for (int i = 0; i < 70; ++i) wait_retrace();
    const uint64_t elapsed = platform_now_ns() - start;
    EXPECT_GT(elapsed, 985000000u);
    EXPECT_LT(elapsed, 1001000000u);
}

TEST_F(PlatformTest, ShowPictureAndClearScreen) {
    static uint8_t picture[kScreenBytes];
    for (std::size_t i = 0; i < kScreenBytes; ++i) picture[i] = static_cast<uint8_t>(i * 31 + 5);
    show_picture(picture);
    EXPECT_EQ(std::memcmp(Screen, picture, kScreenBytes), 0);
    clear_screen();
    for (std::size_t i = 0; i < kScreenBytes; ++i) ASSERT_EQ(Screen[i], 0);
}

TEST(RowOffsetsTable, HoldsRowStarts) {
    init_row_offsets();
    EXPECT_EQ(RowOffsets[0], 0);
    EXPECT_EQ(RowOffsets[1], 320);
    EXPECT_EQ(RowOffsets[199], 63680);
}

TEST_F(PlatformTest, KeyBufferKeepsOrderAndDropsWhenFull) {
    for (int i = 0; i < 20; ++i) key_buffer_push(static_cast<uint16_t>(0x1000 + i));
    int read = 0;
    while (key_available()) {
        EXPECT_EQ(read_key(), 0x1000 + read);
        ++read;
    }
    EXPECT_EQ(read, 15);  // the BIOS ring holds 15 keys
}

TEST_F(PlatformTest, DelayAdvancesTimeAndPresentsEveryRefresh) {
    const uint64_t before_time = platform_now_ns();
    const uint64_t before_frames = virtual_presented_frames();
    delay_ms(1000);
    EXPECT_EQ(platform_now_ns() - before_time, 1000000000u);
    const uint64_t frames = virtual_presented_frames() - before_frames;
    EXPECT_GE(frames, 69u);
    EXPECT_LE(frames, 71u);
}

// ---- Interrupt work that draws at a retrace ----------------------------------------------------

// Interrupt work that waits for a retrace and then draws, as the sync flash does: Screen[0]
// becomes kFlash, once, at the first safe point from FlashDueNs on.
constexpr uint8_t kFlash = 200;
uint64_t FlashDueNs = 0;
bool FlashDone = false;

void flash_when_due() {
    if (FlashDone || platform_now_ns() < FlashDueNs) return;
    FlashDone = true;
    wait_retrace();
    platform_mark_refresh_important();
    Screen[0] = kFlash;
}

// An animation draws one frame a refresh (Screen[0] counts them) while the interrupt work is
// delivered at different points of a refresh: in the scene's own retrace wait, just before the
// retrace that wait is for, inside a retrace, during a delay. The flash is presented every time,
// and the scene's frames go on around it, each one presented.
TEST_F(PlatformTest, InterruptWorkThatWaitsForARetraceIsPresentedWhereverItIsDelivered) {
    struct Case {
        const char* name;
        uint64_t due_ns;
        int delay_before_frame;  // 0: none
    };
    const uint64_t base = picture_start_ns(20);
    const uint64_t active = kRefreshPeriodNs - kRetraceNs;
    const Case cases[] = {
        {"early in the picture", base + 1000000, 0},
        {"just before the retrace", base + active - 30000, 0},
        {"inside the retrace", base + active + 200000, 0},
        {"during a delay", base + 4000000, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> shown;
        VirtualOptions options;
        options.echo_console = false;
        options.on_present = [&shown](uint64_t) { shown.push_back(Screen[0]); };
        virtual_backend_install(std::move(options));
        set_video_mode(kModeGraphics);
        FlashDueNs = c.due_ns;
        FlashDone = false;
        platform_set_safe_point_hook(flash_when_due);
        for (int frame = 1; frame <= 40; ++frame) {
            if (frame == c.delay_before_frame) delay_ms(30);
            wait_retrace();
            Screen[0] = static_cast<uint8_t>(frame);
        }
        wait_retrace();
        wait_retrace();
        platform_set_safe_point_hook(nullptr);
        ASSERT_TRUE(FlashDone);

        // What was presented, each picture once: 0 (the blank screen), the frames in order, and
        // the flash once among them.
        std::vector<int> runs;
        for (int v : shown) {
            if (runs.empty() || runs.back() != v) runs.push_back(v);
        }
        std::vector<int> frames;
        int flashes = 0;
        for (int v : runs) {
            if (v == kFlash) {
                ++flashes;
            } else if (v != 0) {
                frames.push_back(v);
            }
        }
        EXPECT_EQ(flashes, 1);
        ASSERT_EQ(frames.size(), 40u);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)], i + 1);
        // Without a delay, one frame a refresh: no picture before the last is presented twice.
        if (c.delay_before_frame == 0) {
            for (int v : runs) {
                if (v == 0 || v == 40) continue;
                EXPECT_EQ(std::count(shown.begin(), shown.end(), v), 1) << "picture " << v;
            }
        }
    }
}

}  // namespace
