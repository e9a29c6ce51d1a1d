// The softening of large brightness jumps on small made-up picture sequences: still pictures and
// motion pass as they are, a flash of the whole picture or of one window is spread out, a strobe
// the photosensitivity check fails is one it passes once softened, and a new picture arrives.
#include "platform/gentle_flashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/platform.h"
#include "tools/measure/flash_analysis.h"

namespace {

using Frame = std::vector<uint8_t>;

// A frame of grey level `back` with a w x h box of grey level `box` at (x, y).
Frame frame(uint8_t back, uint8_t box = 0, int x = 0, int y = 0, int w = 0, int h = 0) {
    Frame rgb(320 * 200 * 3);
    for (int py = 0; py < 200; ++py) {
        for (int px = 0; px < 320; ++px) {
            const bool in = px >= x && px < x + w && py >= y && py < y + h;
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(py) * 320 + px) * 3 + c] = in ? box : back;
        }
    }
    return rgb;
}

// Mean relative luminance of the window at (x, y).
double window_mean(const Frame& rgb, int x, int y) {
    double sum = 0;
    for (int py = y; py < y + kFieldHeight; ++py) {
        for (int px = x; px < x + kFieldWidth; ++px) {
            const uint8_t* p = &rgb[(static_cast<std::size_t>(py) * 320 + px) * 3];
            sum += relative_luminance(p[0], p[1], p[2]);
        }
    }
    return sum / (kFieldWidth * kFieldHeight);
}

// Each frame of the sequence through the softening.
std::vector<Frame> softened(const std::vector<Frame>& frames) {
    GentleFlashes state;
    std::vector<Frame> out = frames;
    for (Frame& f : out) gentle_flashes_apply(state, f.data());
    return out;
}

TEST(GentleFlashes, StillPicturesAndMotionPassExactly) {
    // A still picture, a box moving over it (the window means hardly change), a slow fade under
    // the box.
    std::vector<Frame> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(frame(40, 255, 10, 70, 30, 30));
    for (int i = 0; i < 40; ++i) frames.push_back(frame(40, 255, 10 + 6 * i, 70, 30, 30));
    for (int i = 0; i < 40; ++i)
        frames.push_back(frame(static_cast<uint8_t>(40 + i), 255, 244, 70, 30, 30));
    const std::vector<Frame> out = softened(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out[i], frames[i]) << "frame " << i;
}

TEST(GentleFlashes, AFlashOfThePictureOrOfOneWindowStaysBelowTheStep) {
    struct Case {
        const char* what;
        Frame dark, bright;
        int x, y;  // a window that the flash covers
    };
    const Case cases[] = {
        {"whole picture", frame(0), frame(255), 0, 0},
        {"grey to white", frame(100), frame(255), 100, 60},
        // Too small to move the whole picture's mean by the step, not one window's.
        {"one window", frame(0), frame(0, 255, 200, 120, 60, 30), 200, 120},
    };
    for (const Case& c : cases) {
        std::vector<Frame> frames = {c.dark, c.dark, c.bright, c.dark, c.dark, c.dark, c.dark};
        const std::vector<Frame> out = softened(frames);
        EXPECT_NE(out[2], frames[2]) << c.what;
        double highest = 0;
        for (std::size_t i = 1; i < out.size(); ++i) {
            const double step =
                std::fabs(window_mean(out[i], c.x, c.y) - window_mean(out[i - 1], c.x, c.y));
            EXPECT_LT(step, kGentleStepLimit + 0.002) << c.what << ", frame " << i;
            highest = std::max(highest, window_mean(out[i], c.x, c.y));
        }
        // It is softened, not dropped: the flash still shows, a little brighter.
        EXPECT_GT(highest, window_mean(c.dark, c.x, c.y) + kGentleStepLimit / 2) << c.what;
        EXPECT_EQ(out.back(), c.dark) << c.what;
    }
}

TEST(GentleFlashes, AStrobeThatFailsTheCheckPassesItSoftened) {
    // Eight one-refresh white flashes a second over black, for three seconds.
    std::vector<Frame> frames(70, frame(0));
    for (int i = 0; i < 3 * 70; ++i) frames.push_back(frame(i % 9 == 0 ? 255 : 0));
    for (int i = 0; i < 70; ++i) frames.push_back(frame(0));
    const auto check = [](const std::vector<Frame>& seq) {
        FlashAnalysis a(70);
        for (const Frame& f : seq) a.add_frame(f.data());
        return a.finish();
    };
    const FlashReport faithful = check(frames);
    EXPECT_FALSE(faithful.passes());
    EXPECT_GE(faithful.worst_general, 7);
    const FlashReport gentle = check(softened(frames));
    EXPECT_TRUE(gentle.passes());
    EXPECT_EQ(gentle.worst_general, 0);
}

TEST(GentleFlashes, ANewPictureArrivesWithinAFractionOfASecond) {
    // Black to white, held: blended in, then exact from a refresh on and settled.
    GentleFlashes state;
    Frame black = frame(0);
    gentle_flashes_apply(state, black.data());
    const Frame white = frame(255);
    int exact_from = -1;
    double last = 0;
    for (int i = 1; i <= 70 && exact_from < 0; ++i) {
        Frame f = white;
        gentle_flashes_apply(state, f.data());
        const double mean = window_mean(f, 0, 0);
        EXPECT_GE(mean, last) << "refresh " << i;  // it only ever brightens towards it
        last = mean;
        if (f == white) {
            EXPECT_TRUE(state.settled);
            exact_from = i;
        } else {
            EXPECT_FALSE(state.settled);
        }
    }
    EXPECT_GT(exact_from, 10);
    EXPECT_LE(exact_from, 35);  // half a second at 70 Hz
}

TEST(GentleFlashes, OffPresentsTheFrameAsItIsAndForgetsTheLast) {
    const bool was = Display.gentle_flashes;
    Display.gentle_flashes = true;
    Frame black = frame(0);
    EXPECT_FALSE(soften_presented_frame(black.data()));
    Frame white = frame(255);
    EXPECT_TRUE(soften_presented_frame(white.data()));
    EXPECT_NE(white, frame(255));
    EXPECT_FALSE(presented_frame_settled());
    Display.gentle_flashes = false;
    white = frame(255);
    EXPECT_FALSE(soften_presented_frame(white.data()));
    EXPECT_EQ(white, frame(255));
    EXPECT_TRUE(presented_frame_settled());
    // Switched on again, it starts from the frame it is given.
    Display.gentle_flashes = true;
    EXPECT_FALSE(soften_presented_frame(black.data()));
    EXPECT_EQ(black, frame(0));
    Display.gentle_flashes = was;
}

}  // namespace
