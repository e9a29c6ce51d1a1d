// The live window on a real X display without a window manager (Xvfb alone): full screen,
// chosen at the start or toggled with F11, covers the whole screen and shows the whole picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/sdl/sdl_backend.h"
#include "tests/support/xserver.h"

namespace {

constexpr int kScreenW = 1024;  // the size tests/support/xserver.cpp gives Xvfb
constexpr int kScreenH = 768;

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size& o) const { return w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.w << "x" << s.h; }

class FullScreenWithoutWindowManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) return;
        server_ = new XServer();
        if (!server_->start()) return;
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("DISPLAY", server_->display().c_str(), 1);
        sdl_backend_install();
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (ready_) platform_backend().shutdown();
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "no Xvfb or no xdotool";
        Display = DisplayOptions{};
        Display.scale = ScaleMode::Nearest43;
    }
    void TearDown() override {
        if (ready_) set_video_mode(kModeText);
    }

    // Screen in colour 1, made white.
    static void show_white() {
        dac_write_index(1);
        for (uint8_t v : {63, 63, 63}) dac_write_data(v);
        for (std::size_t i = 0; i < kScreenBytes; ++i) Screen[i] = 1;
    }

    // The show's window as the X server has it (not as SDL believes it to be).
    static Size x_window_size() {
        const std::string command = "DISPLAY=" + server_->display() +
                                    " xdotool search --name '^Sarvel$' getwindowgeometry --shell"
                                    " 2>/dev/null";
        Size size;
        std::FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) return size;
        char line[128];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::sscanf(line, "WIDTH=%d", &size.w);
            std::sscanf(line, "HEIGHT=%d", &size.h);
        }
        pclose(out);
        return size;
    }

    // Waits (servicing the backend) until the window has the size and the full-screen state,
    // or 3 s have passed; gives the size.
    static Size wait_for(Size wanted, bool fullscreen) {
        Size now;
        for (int i = 0; i < 30; ++i) {
            delay_ms(100);
            now = x_window_size();
            if (now == wanted && Display.fullscreen == fullscreen) break;
        }
        return now;
    }

    static void press_f11() {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = SDL_SCANCODE_F11;
        event.key.keysym.sym = SDLK_F11;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }

    // The frame as drawn: its size and whether its four corners and centre are white.
    static void expect_whole_white_picture(Size size) {
        std::vector<uint8_t> rgb;
        int w = 0;
        int h = 0;
        delay_ms(50);
        ASSERT_TRUE(sdl_read_presented_frame(rgb, w, h));
        EXPECT_EQ((Size{w, h}), size);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1},
                                   std::pair{w - 1, h - 1}, std::pair{w / 2, h / 2}}) {
            const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << "at " << x << "," << y;
        }
    }

    static XServer* server_;
    static bool ready_;
};

XServer* FullScreenWithoutWindowManager::server_ = nullptr;
bool FullScreenWithoutWindowManager::ready_ = false;

TEST_F(FullScreenWithoutWindowManager, ChosenAtTheStartTheWindowCoversTheScreen) {
    Display.fullscreen = true;
    set_video_mode(kModeGraphics);
    show_white();
    EXPECT_EQ(wait_for({kScreenW, kScreenH}, true), (Size{kScreenW, kScreenH}));
    expect_whole_white_picture({kScreenW, kScreenH});
}

TEST_F(FullScreenWithoutWindowManager, F11CoversTheScreenAndGivesTheWindowBack) {
    set_video_mode(kModeGraphics);
    show_white();
    const Size windowed = wait_for({960, 720}, false);
    ASSERT_EQ(windowed, (Size{960, 720}));
    press_f11();
    EXPECT_EQ(wait_for({kScreenW, kScreenH}, true), (Size{kScreenW, kScreenH}));
    EXPECT_TRUE(Display.fullscreen);
    expect_whole_white_picture({kScreenW, kScreenH});
    press_f11();
    EXPECT_EQ(wait_for(windowed, false), windowed);
    EXPECT_FALSE(Display.fullscreen);
}

}  // namespace
