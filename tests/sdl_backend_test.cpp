// The live backend headless (SDL's dummy video and audio drivers): window geometry and colours,
// keys, window close, console reads and the clock-driven audio output.
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/backend.h"
#include "platform/scaling.h"
#include "platform/sdl/sdl_keys.h"

namespace {

// The window tests read back what the dummy video driver was given, wherever they are run.
const bool kHeadless = setenv("SDL_VIDEODRIVER", "dummy", 1) == 0;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

struct Frame {
    std::vector<uint8_t> rgb;
    int w = 0;
    int h = 0;
    Rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};     // entry 1: 63, 0, 0
constexpr Rgb kGreen{0, 170, 0};   // entry 2: 0, 42, 0
constexpr Rgb kBlue{40, 81, 121};  // entry 3: 10, 20, 30

class SdlWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sdl_backend_install(); }

    void SetUp() override {
        Display = DisplayOptions{};
        Display.scale = ScaleMode::Nearest43;
        key_buffer_clear();
        set_video_mode(kModeGraphics);
        dac_write_index(1);
        for (uint8_t v : {63, 0, 0, 0, 42, 0, 10, 20, 30}) dac_write_data(v);
        // Top half: red left, green right; bottom half blue.
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                Screen[y * kScreenWidth + x] = y >= 100 ? 3 : (x < 160 ? 1 : 2);
            }
        }
    }
    void TearDown() override { set_video_mode(kModeText); }

    static void let_refreshes_pass(int count) {
        delay_ms(static_cast<uint32_t>(count * kRefreshPeriodNs / 1000000 + 1));
    }

    // The window's thread pumps SDL's events every few milliseconds: wait until it has taken
    // them all (however loaded the machine), then for one more pass of the main thread's service.
    static void let_window_see_events() {
        for (int i = 0; i < 300; ++i) {
            delay_ms(10);
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0)
                break;
        }
        delay_ms(40);
    }

    Frame presented() {
        let_refreshes_pass(2);
        Frame f;
        EXPECT_TRUE(sdl_read_presented_frame(f.rgb, f.w, f.h));
        return f;
    }
};

TEST_F(SdlWindow, ShowsScreenThroughTheColourTableAtFourByThree) {
    const Frame f = presented();
    ASSERT_EQ(f.w, 960);
    ASSERT_EQ(f.h, 720);
    // 320 -> 960 is exactly 3x: the split column lands between 479 and 480.
    EXPECT_EQ(f.at(0, 0), kRed);
    EXPECT_EQ(f.at(479, 100), kRed);
    EXPECT_EQ(f.at(480, 100), kGreen);
    EXPECT_EQ(f.at(959, 0), kGreen);
    // Row 100 of 200 starts at 360 of 720 (pixels 3.6 tall); one row of slack for the rounding.
    EXPECT_EQ(f.at(300, 358), kRed);
    EXPECT_EQ(f.at(700, 358), kGreen);
    EXPECT_EQ(f.at(300, 361), kBlue);
    EXPECT_EQ(f.at(959, 719), kBlue);
}

TEST_F(SdlWindow, ColourTableChangesApplyToTheWholePictureAtTheNextRefresh) {
    presented();
    dac_write_index(3);
    for (uint8_t v : {63, 63, 63}) dac_write_data(v);
    const Frame f = presented();
    EXPECT_EQ(f.at(10, 700), (Rgb{255, 255, 255}));
    EXPECT_EQ(f.at(950, 400), (Rgb{255, 255, 255}));
    EXPECT_EQ(f.at(10, 10), kRed);
}

TEST_F(SdlWindow, WideWindowIsPillarboxed) {
    ASSERT_TRUE(sdl_resize_window(1280, 720));
    const Frame f = presented();
    ASSERT_EQ(f.w, 1280);
    ASSERT_EQ(f.h, 720);
    EXPECT_EQ(f.at(159, 100), kBlack);
    EXPECT_EQ(f.at(160, 100), kRed);
    EXPECT_EQ(f.at(1119, 100), kGreen);
    EXPECT_EQ(f.at(1120, 100), kBlack);
    EXPECT_EQ(f.at(1120, 600), kBlack);
}

TEST_F(SdlWindow, IntegerAspectUsesFiveBySixBlocks) {
    Display.scale = ScaleMode::IntegerAspect;
    ASSERT_TRUE(sdl_resize_window(1700, 1300));
    const Frame f = presented();
    ASSERT_EQ(f.w, 1700);
    ASSERT_EQ(f.h, 1300);
    // 1600x1200 centred at (50, 50): column 160 starts at 50 + 800, row 100 at 50 + 600.
    EXPECT_EQ(f.at(49, 60), kBlack);
    EXPECT_EQ(f.at(50, 50), kRed);
    EXPECT_EQ(f.at(849, 60), kRed);
    EXPECT_EQ(f.at(850, 60), kGreen);
    EXPECT_EQ(f.at(400, 649), kRed);
    EXPECT_EQ(f.at(400, 650), kBlue);
    EXPECT_EQ(f.at(1649, 1249), kBlue);
    EXPECT_EQ(f.at(1650, 1249), kBlack);
    EXPECT_EQ(f.at(400, 1250), kBlack);
}

TEST_F(SdlWindow, SharpBilinearBlendsOnlyAtPixelEdges) {
    Display.scale = ScaleMode::SharpBilinear;
    ASSERT_TRUE(sdl_resize_window(1000, 750));
    const Frame f = presented();
    ASSERT_EQ(f.w, 1000);
    ASSERT_EQ(f.h, 750);
    // Inside the colour areas the colours are exact; across the vertical split at most a couple
    // of columns are blends (a plain bilinear stretch would smear over three source pixels).
    EXPECT_EQ(f.at(10, 10), kRed);
    EXPECT_EQ(f.at(990, 10), kGreen);
    EXPECT_EQ(f.at(500, 700), kBlue);
    int blended = 0;
    for (int x = 400; x < 600; ++x) {
        const Rgb c = f.at(x, 100);
        if (!(c == kRed) && !(c == kGreen)) ++blended;
    }
    EXPECT_GE(blended, 1);
    EXPECT_LE(blended, 2);
}

TEST_F(SdlWindow, PresentsAtTheShowsRefresh) {
    const SdlPresentStats before = sdl_present_stats();
    // An animated picture: each retrace wait is followed by a change.
    const uint64_t end = platform_now_ns() + 500 * 1000000ull;
    while (platform_now_ns() < end) {
        while (in_vertical_retrace()) {
        }
        while (!in_vertical_retrace()) {
        }
        ++Screen[0];
    }
    const SdlPresentStats moving = sdl_present_stats();
    delay_ms(300);  // a still picture
    const SdlPresentStats after = sdl_present_stats();
    const uint64_t refreshes = moving.refreshes - before.refreshes;
    const uint64_t presented = moving.presented - before.presented;
    // 500 ms is 35 refreshes; a loaded machine may lose some, never gain.
    EXPECT_GE(refreshes, 34u);
    EXPECT_LE(refreshes, 40u);
    EXPECT_GE(moving.taken - before.taken + 3, refreshes);  // frames are taken at each refresh
    EXPECT_GE(presented, 10u);
    EXPECT_LE(presented, refreshes + 1);
    // The still picture is taken at every refresh but not presented again.
    EXPECT_GE(after.taken - moving.taken, 15u);
    EXPECT_LE(after.presented - moving.presented, 2u);
    EXPECT_GE(after.unchanged - moving.unchanged, 15u);
}

TEST_F(SdlWindow, WaitsReturnAtTheirDeadlineAndRetraceFollowsTheClock) {
    Backend& backend = platform_backend();
    const uint64_t deadline = backend.now_ns() + 30 * 1000000ull;
    backend.wait_until(deadline);
    EXPECT_GE(backend.now_ns(), deadline);
    // A retrace wait in the show's way: let a retrace pass, then wait for the next one to start.
    // Read at once, the clock is in the retrace; a thread held off by a busy machine may read it
    // a little after, and now and then, under a sanitizer on a loaded machine, several ms after:
    // four of five such waits must read it in the retrace or early in the next picture. A
    // retrace bit that did not follow the clock would miss in every one.
    int near_the_retrace = 0;
    for (int n = 0; n < 5; ++n) {
        while (in_vertical_retrace()) {
        }
        while (!in_vertical_retrace()) {
        }
        const uint64_t t = backend.now_ns();
        if (in_retrace_at(t) || t % kRefreshPeriodNs < kRefreshPeriodNs / 4) ++near_the_retrace;
    }
    EXPECT_GE(near_the_retrace, 4);
}

// Interrupt work that waits for a retrace and then draws, as the sync flash does; the window
// thread notes each presented frame's first pixel.
constexpr uint8_t kFlashIndex = 4;  // entry 4: 63, 63, 63
uint64_t FlashDueNs = 0;
bool FlashDone = false;
std::atomic<int> FlashesPresented{0};

void flash_when_due() {
    if (FlashDone || platform_now_ns() < FlashDueNs) return;
    FlashDone = true;
    while (in_vertical_retrace()) {
    }
    while (!in_vertical_retrace()) {
    }
    platform_mark_refresh_important();
    std::memset(Screen, kFlashIndex, kScreenBytes);
}

void note_flash(const uint8_t* rgb) {
    if (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255) ++FlashesPresented;
}

// On the live clock, an animation of a frame a refresh with a flash delivered at each
// millisecond of a refresh, in the scene's own retrace wait or inside a retrace: the window
// presents every flash.
TEST_F(SdlWindow, FlashesDeliveredAnywhereInARefreshArePresented) {
    dac_write_index(kFlashIndex);
    for (uint8_t v : {63, 63, 63}) dac_write_data(v);
    sdl_set_present_observer(note_flash);
    int presented = 0;
    for (int offset_ms = 0; offset_ms < 15; ++offset_ms) {
        FlashesPresented = 0;
        FlashDueNs = picture_start_ns(refresh_index(platform_now_ns()) + 4) +
                     static_cast<uint64_t>(offset_ms) * 1000000u;
        FlashDone = false;
        platform_set_safe_point_hook(flash_when_due);
        for (int frame = 0; frame < 14; ++frame) {
            while (in_vertical_retrace()) {
            }
            while (!in_vertical_retrace()) {
            }
            std::memset(Screen, frame % 3 + 1, kScreenBytes);
        }
        platform_set_safe_point_hook(nullptr);
        let_refreshes_pass(3);
        EXPECT_TRUE(FlashDone);
        EXPECT_EQ(FlashesPresented.load(), 1) << "flash due " << offset_ms << " ms into a refresh";
        presented += FlashesPresented.load() == 1 ? 1 : 0;
    }
    sdl_set_present_observer(nullptr);
    std::printf("flashes presented: %d of 15\n", presented);
}

void push_key(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

TEST_F(SdlWindow, KeyEventsFillTheKeyBuffer) {
    key_buffer_clear();
    push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    push_key(SDL_SCANCODE_A, SDLK_a);
    push_key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
    push_key(SDL_SCANCODE_UP, SDLK_UP);
    push_key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    push_key(SDL_SCANCODE_TAB, SDLK_TAB);
    push_key(SDL_SCANCODE_5, SDLK_5);
    push_key(SDL_SCANCODE_F2, SDLK_F2);
    push_key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);  // a modifier alone is no key
    // Keys of time control are taken before the buffer: steps (nothing while running), the
    // overlay on and off, a pause and its end.
    push_key(SDL_SCANCODE_PERIOD, SDLK_PERIOD);
    push_key(SDL_SCANCODE_COMMA, SDLK_COMMA);
    push_key(SDL_SCANCODE_F1, SDLK_F1);
    push_key(SDL_SCANCODE_F1, SDLK_F1);
    push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    let_window_see_events();
    ASSERT_TRUE(key_available());
    const uint16_t expected[] = {0x011B, 0x1E61, 0x1E41, 0x4800, 0x1C0D, 0x0F09, 0x0635, 0x3C00};
    for (uint16_t code : expected) EXPECT_EQ(read_key(), code);
    EXPECT_FALSE(key_available());
}

// Pixels of the band along the window's foot (rows 684..716 of 720: the frame's rows 190..198)
// that are neither the picture's blue nor black, and those that are black.
struct FootBand {
    int ink = 0;
    int black = 0;
};
FootBand foot_band(const Frame& f) {
    FootBand band;
    for (int y = 684; y < 717; ++y) {
        for (int x = 0; x < f.w; ++x) {
            const Rgb c = f.at(x, y);
            if (c == kBlack) {
                ++band.black;
            } else if (!(c == kBlue)) {
                ++band.ink;
            }
        }
    }
    return band;
}

// A first Esc puts the notice over the frame the window shows, never into Screen; the key
// itself waits in the buffer for the show's scene gate.
TEST_F(SdlWindow, AFirstEscShowsANoticeOverThePresentedFrameOnly) {
    ASSERT_TRUE(sdl_resize_window(960, 720));
    const FootBand before = foot_band(presented());
    EXPECT_EQ(before.ink, 0);
    EXPECT_EQ(before.black, 0);
    const std::vector<uint8_t> screen(Screen, Screen + kScreenBytes);
    push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    let_window_see_events();
    const Frame f = presented();
    const FootBand after = foot_band(f);
    EXPECT_GT(after.ink, 1000);
    EXPECT_GT(after.black, after.ink);
    // The picture around it is the show's.
    EXPECT_EQ(f.at(300, 361), kBlue);
    EXPECT_EQ(f.at(10, 10), kRed);
    EXPECT_EQ(f.at(959, 719), kBlue);
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), Screen));
    EXPECT_FALSE(platform_quit_requested());
    ASSERT_TRUE(key_available());
    EXPECT_EQ(read_key(), kKeyEsc);
    // Read by the show, the Esc still stands: the scene plays out.
    EXPECT_GT(foot_band(presented()).ink, 1000);
}

TEST_F(SdlWindow, AltEnterAndF11ToggleFullScreenAndAreNotKeys) {
    key_buffer_clear();
    ASSERT_FALSE(Display.fullscreen);
    push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    let_window_see_events();
    EXPECT_FALSE(key_available());
    EXPECT_TRUE(Display.fullscreen);
    push_key(SDL_SCANCODE_F11, SDLK_F11);
    let_window_see_events();
    EXPECT_FALSE(key_available());
    EXPECT_FALSE(Display.fullscreen);
}

// SDL's scancodes, modifier bits and layout symbols reach the PC key rules.
TEST(SdlKeys, MapsScancodesModifiersAndLayoutLetters) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        uint16_t mod;
        uint16_t code;
    };
    const Case cases[] = {
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, 0x0E08},
        {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 0x1E41},
        {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 0x1E61},
        {SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL, 0x2E03},
        {SDL_SCANCODE_X, SDLK_x, KMOD_RALT, 0x2D00},
        // A German layout: the key in the Y position gives z, its scan code stays 0x15.
        {SDL_SCANCODE_Y, SDLK_z, KMOD_NONE, 0x157A},
        {SDL_SCANCODE_1, SDLK_1, KMOD_RSHIFT, 0x0221},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NONE, 0x5000},
        {SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, 0x8600},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE, 0x1C0D},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, KMOD_NONE, 0x4A2D},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, 0},
        {SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sdl_key_code(c.scancode, c.sym, c.mod), c.code)
            << SDL_GetScancodeName(c.scancode);
    }
}

TEST(SdlScaling, PlacesThePictureForEachMode) {
    struct Case {
        ScaleMode mode;
        int out_w, out_h;
        ScaleMode used;
        PixelRect target;
        int prescale_x, prescale_y;
    };
    const Case cases[] = {
        {ScaleMode::Nearest43, 960, 720, ScaleMode::Nearest43, {0, 0, 960, 720}, 1, 1},
        {ScaleMode::Nearest43, 1920, 1080, ScaleMode::Nearest43, {240, 0, 1440, 1080}, 1, 1},
        {ScaleMode::Nearest43, 800, 1000, ScaleMode::Nearest43, {0, 200, 800, 600}, 1, 1},
        {ScaleMode::IntegerAspect, 1600, 1200, ScaleMode::IntegerAspect, {0, 0, 1600, 1200}, 5, 6},
        {ScaleMode::IntegerAspect,
         1920,
         1080,
         ScaleMode::IntegerAspect,
         {320, 40, 1280, 1000},
         4,
         5},
        {ScaleMode::IntegerAspect,
         2560,
         1440,
         ScaleMode::IntegerAspect,
         {480, 120, 1600, 1200},
         5,
         6},
        {ScaleMode::IntegerAspect,
         3840,
         2160,
         ScaleMode::IntegerAspect,
         {640, 80, 2560, 2000},
         8,
         10},
        {ScaleMode::IntegerAspect,
         3200,
         2400,
         ScaleMode::IntegerAspect,
         {0, 0, 3200, 2400},
         10,
         12},
        // Too small for whole 4x5 blocks: the aspect is kept with sharp bilinear.
        {ScaleMode::IntegerAspect, 1024, 768, ScaleMode::SharpBilinear, {0, 0, 1024, 768}, 3, 3},
        {ScaleMode::SharpBilinear,
         1920,
         1080,
         ScaleMode::SharpBilinear,
         {240, 0, 1440, 1080},
         4,
         5},
        {ScaleMode::SharpBilinear, 640, 480, ScaleMode::SharpBilinear, {0, 0, 640, 480}, 2, 2},
        {ScaleMode::SharpBilinear, 300, 200, ScaleMode::SharpBilinear, {16, 0, 267, 200}, 1, 1},
        // A whole multiple needs no filter.
        {ScaleMode::SharpBilinear, 1600, 1200, ScaleMode::Nearest43, {0, 0, 1600, 1200}, 5, 6},
    };
    for (const Case& c : cases) {
        const ScalePlan plan = plan_scaling(c.mode, c.out_w, c.out_h);
        SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h << " mode " << int(c.mode));
        EXPECT_EQ(plan.mode, c.used);
        EXPECT_EQ(plan.target.x, c.target.x);
        EXPECT_EQ(plan.target.y, c.target.y);
        EXPECT_EQ(plan.target.w, c.target.w);
        EXPECT_EQ(plan.target.h, c.target.h);
        EXPECT_EQ(plan.prescale_x, c.prescale_x);
        EXPECT_EQ(plan.prescale_y, c.prescale_y);
    }
    EXPECT_EQ(fit_four_by_three(0, 0).w, 0);
}

// The taps that the desktop's CPU scaler and the page both draw sharp bilinear with.
TEST(SdlScaling, TapsReadTheBlocksAsALinearSampleDoes) {
    struct Case {
        int out;
        int in;
        int prescale;
        bool linear;
        std::vector<ScaleTap> taps;
    };
    const std::vector<Case> cases = {
        // Two pixels prescaled to 2x2 texels, read at 6: centres at -1/6, 1/2, 7/6, 11/6 ... of
        // texels; only the two between the blocks blend, by 42/256 and 213/256.
        {6, 2, 2, true, {{0, 0, 0}, {0, 0, 0}, {0, 1, 42}, {0, 1, 213}, {1, 1, 0}, {1, 1, 0}}},
        // Nearest: the pixel under each centre.
        {5, 2, 1, false, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}},
        // A whole multiple read linearly never blends (weight 0, whatever the neighbour).
        {8,
         2,
         4,
         true,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << " prescaled " << c.prescale);
        std::vector<ScaleTap> taps;
        make_scale_taps(taps, c.out, c.in, c.prescale, c.linear);
        ASSERT_EQ(taps.size(), c.taps.size());
        for (std::size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].s0, c.taps[i].s0) << "pixel " << i;
            EXPECT_EQ(taps[i].s1, c.taps[i].s1) << "pixel " << i;
            EXPECT_EQ(taps[i].w, c.taps[i].w) << "pixel " << i;
        }
    }
    // 200 rows to 960 by blocks of 4: every row met whole, and a blend always between a row and
    // the next.
    std::vector<ScaleTap> rows;
    make_scale_taps(rows, 960, 200, 4, true);
    std::vector<int> whole(200, 0);
    int blends = 0;
    for (const ScaleTap& t : rows) {
        if (t.w == 0) {
            ++whole[t.s0];
        } else {
            EXPECT_EQ(t.s1, t.s0 + 1);
            ++blends;
        }
    }
    EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), 0);
    EXPECT_GT(blends, 0);
}

// ---- console ----

class StdinFromPipe {
public:
    explicit StdinFromPipe(const char* bytes) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        saved_ = dup(STDIN_FILENO);
        EXPECT_EQ(write(fds[1], bytes, std::strlen(bytes)),
                  static_cast<ssize_t>(std::strlen(bytes)));
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    ~StdinFromPipe() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

TEST(SdlConsole, ReadsOneByteAndTreatsEndOfInputAsAKeyWithoutCharacter) {
    sdl_backend_install();
    StdinFromPipe input("x\x1b");
    EXPECT_EQ(read_console_key(), 'x');
    EXPECT_EQ(read_console_key(), 27);
    EXPECT_EQ(read_console_key(), 0);
    EXPECT_EQ(read_console_key(), 0);
}

TEST(SdlConsole, WritesTextAndClearsOnlyATerminal) {
    sdl_backend_install();
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
    testing::internal::CaptureStdout();
    console_print("Loading music...");
    console_puts(" done");
    set_video_mode(kModeText);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading music... done\n");
}

// ---- audio ----

struct RenderCount {
    std::atomic<uint64_t> frames{0};
    std::atomic<int> max_block{0};
};

void count_render(void* user, int16_t* out, int frames) {
    auto* count = static_cast<RenderCount*>(user);
    for (int i = 0; i < frames * 2; ++i) out[i] = static_cast<int16_t>(i);
    count->frames += static_cast<uint64_t>(frames);
    if (frames > count->max_block) count->max_block = frames;
}

TEST(SdlAudio, NoSoundOutputRendersAtTheClocksPace) {
    sdl_backend_install();
    RenderCount count;
    AudioFormat format;
    std::string error;
    ASSERT_TRUE(audio_open(nullptr, format, count_render, &count, error)) << error;
    EXPECT_TRUE(audio_is_silent());
    delay_ms(200);
    const uint64_t heard = audio_heard_frames();
    const uint64_t rendered = count.frames;
    EXPECT_GT(heard, 0u);
    EXPECT_LE(heard, rendered);
    // 200 ms at 48 kHz are 9600 frames; rendering keeps only a small lead over that.
    EXPECT_LE(heard, 48000u);
    EXPECT_LE(rendered, heard + 4096);
    EXPECT_EQ(count.max_block, 512);
    delay_ms(100);
    EXPECT_GT(audio_heard_frames(), heard);

    // Held off, the output renders nothing.
    audio_lock();
    const uint64_t held = count.frames;
    delay_ms(60);
    EXPECT_EQ(count.frames, held);
    audio_unlock();
    delay_ms(60);
    EXPECT_GT(count.frames, held);
    audio_close();
    const uint64_t closed = count.frames;
    delay_ms(40);
    EXPECT_EQ(count.frames, closed);
}

TEST(SdlAudio, DummyDriverIsNotUsedAsTheClock) {
    sdl_backend_install();
    audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    RenderCount count;
    AudioFormat format;
    std::string error;
    ASSERT_TRUE(audio_open("", format, count_render, &count, error)) << error;
    EXPECT_TRUE(audio_is_silent());
    delay_ms(100);
    EXPECT_GT(audio_heard_frames(), 0u);
    EXPECT_LE(audio_heard_frames(), count.frames);
    audio_close();
}

TEST(SdlAudio, LostDeviceGoesOnAgainstTheClockFromWhereItWas) {
    sdl_backend_install();
    audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    RenderCount count;
    AudioFormat format;
    std::string error;
    const bool opened = audio_open("", format, count_render, &count, error);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!opened) GTEST_SKIP() << "SDL's disk audio driver is not available: " << error;
    ASSERT_FALSE(audio_is_silent());
    delay_ms(150);
    const uint64_t before = audio_heard_frames();
    EXPECT_GT(before, 0u);
    EXPECT_LE(before, count.frames);

    testing::internal::CaptureStderr();
    for (Uint32 id = 1; id <= 8; ++id) {
        SDL_Event event{};
        event.type = SDL_AUDIODEVICEREMOVED;
        event.adevice.which = id;
        event.adevice.iscapture = 0;
        SDL_PushEvent(&event);
    }
    delay_ms(1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(audio_is_silent());
    EXPECT_NE(said.find("audio device was lost"), std::string::npos) << said;
    const uint64_t after = audio_heard_frames();
    EXPECT_GE(after, before);
    EXPECT_LE(after, before + 4800);  // continuous: within 100 ms of where it was
    delay_ms(100);
    EXPECT_GT(audio_heard_frames(), after);
    EXPECT_LE(audio_heard_frames(), count.frames);
    audio_close();
}

// Its own suite, registered last so that it runs last: a quit request stays for the rest of the
// process.
class SdlWindowClose : public SdlWindow {};

TEST_F(SdlWindowClose, ClosingTheWindowRequestsQuit) {
    EXPECT_FALSE(platform_quit_requested());
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    let_window_see_events();
    EXPECT_TRUE(platform_quit_requested());
}

}  // namespace
