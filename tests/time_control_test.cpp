// Time control: the keys it takes and the refreshes they seek to; and the live backend (SDL's
// dummy drivers) running the show with seeks, steps and a pause, landing on the frames of the
// uninterrupted virtual run.
#include "platform/time_control.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/escape_notice.h"
#include "platform/pc_keys.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/virtual_backend.h"

namespace {

const bool kHeadless =
    setenv("SDL_VIDEODRIVER", "dummy", 1) == 0 && setenv("SDL_AUDIODRIVER", "dummy", 1) == 0;

uint16_t key(PcKey k, char c = 0) { return make_key_code(static_cast<uint8_t>(k), c); }

TEST(TimeKeys, TakenKeysAndTheShowsKeys) {
    const struct {
        uint16_t code;
        TimeAction action;
    } cases[] = {
        {key(PcKey::Space, ' '), TimeAction::Pause},
        {key(PcKey::Left), TimeAction::Back},
        {key(PcKey::Right), TimeAction::Forward},
        {key(PcKey::PageUp), TimeAction::PrevScene},
        {key(PcKey::PageDown), TimeAction::NextScene},
        {key(PcKey::Home), TimeAction::Start},
        {key(PcKey::Period, '.'), TimeAction::StepForward},
        {key(PcKey::Comma, ','), TimeAction::StepBack},
        {key(PcKey::F1), TimeAction::Overlay},
        {key(PcKey::F12), TimeAction::Screenshot},
        // The show's own keys, and others, pass.
        {kKeyEsc, TimeAction::None},
        {key(PcKey::Enter, 13), TimeAction::None},
        {key(PcKey::A, 'a'), TimeAction::None},
        {key(PcKey::Up), TimeAction::None},
        {key(PcKey::End), TimeAction::None},
        // A letter whose character is 0 (Alt held) is no time key.
        {key(PcKey::O), TimeAction::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_action_for_key(c.code), c.action) << std::hex << c.code;
    }
}

TEST(TimeKeys, TargetsStayInsideTheShowAndFollowTheScenes) {
    static const uint64_t starts[] = {1, 100, 500};
    ShowTimeline timeline;
    timeline.scene_starts = starts;
    timeline.scene_count = 3;
    timeline.last_refresh = 1000;
    time_control_install(timeline);
    const struct {
        TimeAction action;
        uint64_t on_screen;
        uint64_t target;
    } cases[] = {
        {TimeAction::Back, 900, 900 - kSeekStepRefreshes},
        {TimeAction::Back, 200, 1},
        {TimeAction::Forward, 100, 100 + kSeekStepRefreshes},
        {TimeAction::Forward, 900, 1000},
        {TimeAction::Start, 777, 1},
        {TimeAction::NextScene, 1, 100},
        {TimeAction::NextScene, 100, 500},
        {TimeAction::NextScene, 600, 600},  // no scene after the last
        {TimeAction::PrevScene, 600, 100},
        {TimeAction::PrevScene, 500, 100},
        {TimeAction::PrevScene, 150, 1},
        {TimeAction::PrevScene, 50, 1},
        {TimeAction::StepBack, 1, 1},
        {TimeAction::StepForward, 1000, 1000},
        {TimeAction::Overlay, 42, 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_action_target(c.action, c.on_screen), c.target)
            << static_cast<int>(c.action) << " from " << c.on_screen;
    }
    time_control_install(ShowTimeline{});
}

// The golden list's hash: Screen, then the colour table, FNV-1a.
uint64_t golden_hash() {
    uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < kScreenBytes; ++i) hash = (hash ^ Screen[i]) * 1099511628211ull;
    const uint8_t* dac = &Dac.rgb[0][0];
    for (std::size_t i = 0; i < sizeof Dac.rgb; ++i) hash = (hash ^ dac[i]) * 1099511628211ull;
    return hash;
}

void push_sdl_key(SDL_Scancode scancode, SDL_Keycode sym) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    SDL_PushEvent(&event);
}

// The refreshes the live run is checked at, and the virtual run's hashes there.
constexpr uint64_t kFirst = 9300;   // the bump map's start, reached from the program's start
constexpr uint64_t kBack = 4800;    // back: a run from the start
constexpr uint64_t kAhead = 14700;  // on from a state held where a seek landed
std::map<uint64_t, uint64_t> reference;

struct LiveRun {
    std::vector<std::string> failures;
    std::vector<uint64_t> landed;
    int stage = 0;
    uint64_t expected = kFirst;
    bool esc_cleared = false;
    uint64_t clock_at_pause = 0;
    std::chrono::steady_clock::time_point resume_key_sent;
    bool resumed_after_wait = false;
    uint64_t clock_after_resume = 0;
    std::thread key_thread;
};
LiveRun* run = nullptr;

void check_frame(uint64_t refresh) {
    const auto it = reference.find(refresh);
    if (it == reference.end() || it->second != golden_hash()) {
        run->failures.push_back("frame at " + std::to_string(refresh) +
                                " differs from the uninterrupted run's");
    }
    run->landed.push_back(refresh);
}

// Drives the run from each frame taken: seek, steps, a pause left by the Space key, the end.
void on_take(uint64_t refresh) {
    LiveRun& r = *run;
    if (r.stage == 6) return;
    const bool paused = time_control_paused();
    if (r.stage < 5 && (!paused || refresh != r.expected)) {
        r.failures.push_back("frame " + std::to_string(refresh) + " taken while waiting for " +
                             std::to_string(r.expected) + (paused ? " (paused)" : ""));
        platform_request_quit();
        r.stage = 6;
        return;
    }
    switch (r.stage) {
        case 0:
            check_frame(refresh);
            // A first Esc, as if pressed here: the seek brings the show back without it.
            key_buffer_push(kKeyEsc);
            time_control_seek(kBack, true);
            r.expected = kBack;
            break;
        case 1:
            check_frame(refresh);
            r.esc_cleared = escape_keys_taken() == 0 && !escape_notice_due() && EscapeFlag == 0;
            time_control_act(TimeAction::StepForward);
            r.expected = kBack + 1;
            break;
        case 2:
            check_frame(refresh);
            time_control_act(TimeAction::StepBack);
            r.expected = kBack;
            break;
        case 3:
            check_frame(refresh);
            time_control_seek(kAhead, true);
            r.expected = kAhead;
            break;
        case 4:
            check_frame(refresh);
            // Space through the window, after a while: the clock stands until then.
            r.clock_at_pause = platform_now_ns();
            r.resume_key_sent = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            r.key_thread = std::thread([] {
                std::this_thread::sleep_until(run->resume_key_sent);
                push_sdl_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
            });
            r.expected = kAhead + 1;
            break;
        case 5:
            r.resumed_after_wait = std::chrono::steady_clock::now() >= r.resume_key_sent;
            r.clock_after_resume = platform_now_ns();
            if (paused || refresh != kAhead + 1) {
                r.failures.push_back("after the pause: frame " + std::to_string(refresh) +
                                     (paused ? " (still paused)" : ""));
            } else {
                check_frame(refresh);
            }
            platform_request_quit();
            break;
        default:
            break;
    }
    ++r.stage;
}

TEST(LiveSeek, LandsOnTheUninterruptedFramesStepsAndPauses) {
    ASSERT_TRUE(kHeadless);
    DataFolders = {SARVEL_BINARY_DIR};
    const std::set<uint64_t> wanted = {kFirst, kBack, kBack + 1, kAhead, kAhead + 1};
    VirtualOptions options;
    options.echo_console = false;
    options.on_present = [&wanted](uint64_t refresh) {
        if (wanted.count(refresh) != 0) reference[refresh] = golden_hash();
    };
    virtual_backend_install(options);
    ASSERT_EQ(run_show_with_seeks(), 0);
    ASSERT_EQ(reference.size(), wanted.size());
    show_state_reset();

    LiveRun live;
    run = &live;
    sdl_backend_install();
    sdl_set_take_hook(on_take);
    ShowTimeline timeline;
    timeline.last_refresh = kShowLastRefresh;
    time_control_install(timeline);
    // As --start does.
    time_control_seek(kFirst, true);
    const int code = run_show_with_seeks();
    if (live.key_thread.joinable()) live.key_thread.join();
    sdl_set_take_hook(nullptr);
    show_state_reset();
    run = nullptr;

    EXPECT_EQ(code, 0);
    for (const std::string& f : live.failures) ADD_FAILURE() << f;
    EXPECT_EQ(live.landed,
              (std::vector<uint64_t>{kFirst, kBack, kBack + 1, kBack, kAhead, kAhead + 1}));
    EXPECT_TRUE(live.esc_cleared);
    EXPECT_TRUE(live.resumed_after_wait);
    // 300 ms passed while paused; the show's clock moved on by about one refresh only.
    EXPECT_LT(live.clock_after_resume - live.clock_at_pause, 3 * kRefreshPeriodNs);
}

}  // namespace
