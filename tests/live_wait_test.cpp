// How the desktop backend sleeps (SDL's dummy drivers): a paused show wakes for nothing but input,
// a signal or a notice that is to go, and the window's thread wakes for the frames it is handed,
// not on a timer.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_terminal.h"
#include "platform/time_control.h"

namespace {

const bool kHeadless =
    setenv("SDL_VIDEODRIVER", "dummy", 1) == 0 && setenv("SDL_AUDIODRIVER", "dummy", 1) == 0;

void push_key(SDL_Scancode scancode, SDL_Keycode sym) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    SDL_PushEvent(&event);
}

bool save_nothing(const uint8_t*, uint64_t, std::string& message) {
    message = "SAVED SHOT.PNG";
    return true;
}

// Pixels along the foot of the presented window (its last tenth of rows) that are neither the
// picture's colour nor black: the notice's box and letters.
int foot_ink(const std::vector<uint8_t>& rgb, int w, int h) {
    int ink = 0;
    for (int y = h - h / 10; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool picture = p[0] == 0 && p[1] == 0 && p[2] == 170;  // entry 1 of the table
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (!picture && !black) ++ink;
        }
    }
    return ink;
}

// Returns at the end of a retrace (a picture start).
void wait_retrace_end() {
    while (!in_vertical_retrace()) {
    }
    while (in_vertical_retrace()) {
    }
}

class LiveWait : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(kHeadless);
        sdl_backend_install();
    }
    void SetUp() override {
        Display = DisplayOptions{};
        Display.scale = ScaleMode::Nearest43;
        key_buffer_clear();
        set_video_mode(kModeGraphics);
        std::fill(Screen, Screen + kScreenBytes, uint8_t{1});  // the default table's dark blue
        delay_ms(50);
    }
    void TearDown() override {
        time_control_set_paused(false);
        set_video_mode(kModeText);
    }
};

// Paused for a second: the main thread waits once, and the window's thread wakes only for the
// paused picture and the key; a look every 100 ms or 50 ms would be ten and twenty.
TEST_F(LiveWait, APausedShowSleepsUntilAKey) {
    time_control_set_paused(true);
    const uint64_t waits_before = sdl_paused_waits();
    const uint64_t wakes_before = sdl_window_wakes();
    uint64_t wakes_while_paused = 0;
    std::thread key([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        wakes_while_paused = sdl_window_wakes() - wakes_before;
        push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    });
    delay_ms(5);  // held while paused, until Space resumes the show
    key.join();
    EXPECT_FALSE(time_control_paused());
    EXPECT_LE(sdl_paused_waits() - waits_before, 2u);
    EXPECT_LE(wakes_while_paused, 3u);
}

// While the show runs, the window's thread wakes for the frames it is handed (one a refresh) and
// not between them.
TEST_F(LiveWait, TheWindowThreadWakesForFramesOnly) {
    const SdlPresentStats before = sdl_present_stats();
    const uint64_t wakes_before = sdl_window_wakes();
    delay_ms(1000);
    const SdlPresentStats after = sdl_present_stats();
    const uint64_t frames = after.taken - before.taken;
    EXPECT_GE(frames, 60u);
    EXPECT_LE(sdl_window_wakes() - wakes_before, frames + 3);
}

// A busy read of the retrace bit sleeps from edge to edge while nothing it looks at changes (no
// key, no sound rendered): a few reads a refresh, where steps of a millisecond would be fourteen.
// Each retrace is still seen, and each picture start taken.
TEST_F(LiveWait, BusyReadsSleepFromEdgeToEdge) {
    const SdlPresentStats before = sdl_present_stats();
    int reads = 0;
    int retraces = 0;
    bool in_retrace = in_vertical_retrace();
    while (retraces < 70) {
        const bool now_in = in_vertical_retrace();
        ++reads;
        if (now_in && !in_retrace) ++retraces;
        in_retrace = now_in;
    }
    const SdlPresentStats after = sdl_present_stats();
    EXPECT_LE(reads, 70 * 4);
    EXPECT_EQ(after.refreshes - before.refreshes, after.taken - before.taken);
    EXPECT_GE(after.refreshes - before.refreshes, 69u);
}

// A read that follows drawing (here 300 us of it) is no loop's next look: it returns after its
// millisecond, in the picture it was made in, as the show's next step (a load, then a retrace
// wait) expects; only a loop's reads sleep to the edge. A read that slept to the edge would end
// at it every time, 12 ms on; a wake-up made late by a loaded machine may end one of the five
// there, so most of them, not all, must come back within a few ms.
TEST_F(LiveWait, AReadAfterWorkReturnsWithinItsMillisecond) {
    int before_the_edge = 0;
    int within_5ms = 0;
    for (int n = 0; n < 5; ++n) {
        wait_retrace_end();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        const uint64_t before = platform_now_ns();
        const uint64_t edge = next_retrace_start_after(before);
        platform_poll();
        const uint64_t after = platform_now_ns();
        if (after < edge) ++before_the_edge;
        if (after - before < 5000000u) ++within_5ms;
    }
    EXPECT_GE(before_the_edge, 4);
    EXPECT_GE(within_5ms, 3);
}

// A screenshot's notice drawn over a paused picture goes after its three seconds, though no key
// comes: the paused show wakes for it and shows the picture without it.
TEST_F(LiveWait, ANoticeGoesFromAPausedPictureInItsTime) {
    ShowTimeline timeline;
    timeline.save_screenshot = save_nothing;
    time_control_install(timeline);
    time_control_set_paused(true);
    int ink_at_first = -1;
    int ink_later = -1;
    std::thread viewer([&] {
        push_key(SDL_SCANCODE_F12, SDLK_F12);
        std::vector<uint8_t> rgb;
        int w = 0;
        int h = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (sdl_read_presented_frame(rgb, w, h)) ink_at_first = foot_ink(rgb, w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(3300));
        if (sdl_read_presented_frame(rgb, w, h)) ink_later = foot_ink(rgb, w, h);
        push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    });
    delay_ms(5);
    viewer.join();
    time_control_install(ShowTimeline{});
    EXPECT_FALSE(time_control_paused());
    EXPECT_GT(ink_at_first, 100);
    EXPECT_EQ(ink_later, 0);
}

// Last: the signal stands for the rest of the process. SIGTERM ends a pause that no key ends;
// the show is asked to end.
TEST_F(LiveWait, ASignalEndsAPause) {
    time_control_set_paused(true);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGTERM);
    });
    delay_ms(5);
    sender.join();
    EXPECT_EQ(terminal_signal_taken(), SIGTERM);
    EXPECT_TRUE(platform_quit_requested());
    EXPECT_FALSE(time_control_paused());
}

}  // namespace
