// The window thread's choice of frames, headless: frames that arrive while a present is still
// under way wait, and the one marked must-show is presented before the newest.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/sdl_window.h"

namespace {

const bool kHeadless = setenv("SDL_VIDEODRIVER", "dummy", 1) == 0;

// The observer holds the window thread in its first present until released, as a display's
// vertical sync would, and notes the frame (its first byte) each present showed.
std::mutex Lock;
std::condition_variable Changed;
std::vector<int> Presented;
bool Held = false;
bool Released = false;

void observe(const uint8_t* rgb) {
    std::unique_lock<std::mutex> lock(Lock);
    Presented.push_back(rgb[0]);
    Held = true;
    Changed.notify_all();
    Changed.wait(lock, [] { return Released; });
}

TEST(SdlPacing, FramesThatCameDuringAPresentArePacedNotReplaced) {
    ASSERT_TRUE(kHeadless);
    struct Case {
        const char* name;
        int must_show;  // which of frames 2..4 is marked (0: none)
        std::vector<int> presented;
    };
    const Case cases[] = {
        {"newest wins", 0, {1, 4}},
        {"a flash two behind", 2, {1, 2, 4}},
        {"a flash one behind", 3, {1, 3, 4}},
        {"a flash that is the newest", 4, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(Lock);
            Presented.clear();
            Held = Released = false;
        }
        set_present_observer(observe);
        SdlWindow window;
        std::string error;
        ASSERT_TRUE(window.open(false, error)) << error;
        auto submit = [&](int value) {
            window.submit([value](uint8_t* rgb) { std::memset(rgb, value, kScreenBytes * 3); },
                          ScaleMode::Nearest43, static_cast<uint64_t>(value), value == c.must_show);
        };
        submit(1);
        {
            std::unique_lock<std::mutex> lock(Lock);
            ASSERT_TRUE(Changed.wait_for(lock, std::chrono::seconds(5), [] { return Held; }));
        }
        for (int value : {2, 3, 4}) submit(value);
        {
            std::unique_lock<std::mutex> lock(Lock);
            Released = true;
            Changed.notify_all();
            Changed.wait_for(lock, std::chrono::seconds(5),
                             [&] { return Presented.size() >= c.presented.size(); });
        }
        // Nothing more comes once the waiting frames are used up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window.close();
        set_present_observer(nullptr);
        std::lock_guard<std::mutex> lock(Lock);
        EXPECT_EQ(Presented, c.presented);
        EXPECT_EQ(window.pacing_stats().left_out, 4 - c.presented.size());
    }
}

}  // namespace
