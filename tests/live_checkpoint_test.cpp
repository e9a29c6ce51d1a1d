// Seeks of a live backend (on a stand-in for the system's clock and sound device) that go on from
// checkpoints: from the start, back from a state played on the system's clock, and on past the
// last checkpoint taken so far. Each lands on the uninterrupted run's picture, and the sound the
// device is handed when the show resumes is the uninterrupted run's from the frame heard there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/live_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"

namespace {

uint64_t picture_hash() { return fnv1a64(Dac.rgb, sizeof Dac.rgb, fnv1a64(Screen, kScreenBytes)); }

// A live backend whose clock moves only when it sleeps, and whose device plays nothing: what it
// is handed as the show resumes is kept.
class StandInLive final : public LiveBackend {
public:
    std::vector<OutputPosition> resumed;

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }
    int read_console_key() override { return 13; }
    std::vector<std::string> audio_device_names() override { return {}; }
    bool audio_is_silent() override { return true; }
    void audio_lock() override {}
    void audio_unlock() override {}
    void shutdown() override {}

protected:
    uint64_t clock_ns() override { return clock_; }
    void sleep_until(uint64_t t_ns) override { clock_ = std::max(clock_, t_ns); }
    void service() override {}
    void present_frame(uint64_t) override {}
    void mode_switched(int mode) override {
        if (mode == kModeGraphics) {
            start_frames();
        } else {
            stop_frames();
        }
    }
    bool output_open(const char*, AudioFormat&, AudioRenderFn, void*, std::string&, bool) override {
        return true;
    }
    uint64_t output_heard_frames() override { return heard_; }
    void output_hold(OutputPosition& at) override {
        at = OutputPosition{};
        at.heard = heard_;
    }
    void output_resume(const OutputPosition& at) override {
        resumed.push_back(at);
        heard_ = at.heard;
    }

private:
    uint64_t clock_ = 0;
    uint64_t heard_ = 0;
};

// Forward from the start; back, from a state played on the system's clock; then on, past the
// last checkpoint taken so far.
constexpr uint64_t kTargets[] = {9300, 4800, 14700};

struct Drive {
    StandInLive* live = nullptr;
    std::size_t next = 0;
    bool landed = false;
    std::vector<uint64_t> landed_at;
    std::vector<uint64_t> hashes;
    std::vector<int> steps;  // steps begun while the current seek replays
    std::vector<std::vector<int>> steps_per_seek;
};
Drive* drive = nullptr;

// At each target, paused: its picture kept, then resumed; at the frame after, the next seek.
void on_take(uint64_t refresh) {
    Drive& d = *drive;
    if (!d.landed) {
        if (!time_control_paused()) return;
        d.landed = true;
        d.landed_at.push_back(refresh);
        d.hashes.push_back(picture_hash());
        d.steps_per_seek.push_back(d.steps);
        d.steps.clear();
        d.live->set_paused(false);
        return;
    }
    d.landed = false;
    if (++d.next < std::size(kTargets)) {
        d.live->seek(kTargets[d.next], true);
    } else {
        platform_request_quit();
    }
}

TEST(LiveCheckpoints, SeeksLandOnTheUninterruptedPictureAndSound) {
    DataFolders = {SARVEL_BINARY_DIR};
    std::map<uint64_t, uint64_t> reference;
    std::vector<int16_t> sound;
    std::map<int, uint64_t> step_began;
    {
        VirtualOptions options;
        options.echo_console = false;
        options.on_present = [&reference](uint64_t refresh) {
            for (const uint64_t t : kTargets) {
                if (refresh == t) reference[refresh] = picture_hash();
            }
        };
        options.on_audio = [&sound](const int16_t* samples, int frames, int channels) {
            sound.insert(sound.end(), samples, samples + frames * channels);
        };
        static std::map<int, uint64_t>* began = nullptr;
        began = &step_began;
        TimelineStepHook = [](int step) {
            began->emplace(step, refresh_index(platform_now_ns()) + 1);
        };
        virtual_backend_install(options);
        ASSERT_EQ(run_show_with_seeks(), 0);
        TimelineStepHook = nullptr;
    }
    const uint64_t audio_start_ns = virtual_audio_start_ns();
    ASSERT_EQ(reference.size(), std::size(kTargets));
    show_state_reset();

    StandInLive live;
    Drive d;
    d.live = &live;
    drive = &d;
    platform_install(&live);
    live.set_take_hook(on_take);
    ShowTimeline timeline;
    timeline.last_refresh = kShowLastRefresh;
    time_control_install(timeline);
    TimelineStepHook = [](int step) {
        if (time_control_seeking()) drive->steps.push_back(step);
    };
    live.seek(kTargets[0], true);
    EXPECT_EQ(run_show_with_seeks(), 0);
    TimelineStepHook = nullptr;
    show_state_reset();
    drive = nullptr;

    ASSERT_EQ(d.landed_at, std::vector<uint64_t>(std::begin(kTargets), std::end(kTargets)));
    ASSERT_EQ(live.resumed.size(), std::size(kTargets));
    for (std::size_t i = 0; i < std::size(kTargets); ++i) {
        const uint64_t target = kTargets[i];
        EXPECT_EQ(d.hashes[i], reference[target]) << "picture at " << target;
        // The sound goes on from the frame heard as the target's picture starts (the seek's
        // clock stops within a busy read's step past it), with the uninterrupted run's samples.
        const OutputPosition& at = live.resumed[i];
        const uint64_t at_start = (picture_start_ns(target) - audio_start_ns) * 48000 / 1000000000;
        EXPECT_GE(at.heard, at_start) << target;
        EXPECT_LE(at.heard, at_start + 2) << target;
        ASSERT_FALSE(at.pending.empty()) << target;
        ASSERT_LE(at.heard * 2 + at.pending.size(), sound.size()) << target;
        EXPECT_TRUE(std::equal(at.pending.begin(), at.pending.end(),
                               sound.begin() + static_cast<std::ptrdiff_t>(at.heard * 2)))
            << "sound at " << target;
        // The seeks after the first went on from a checkpoint: the first seek took them up to
        // its target, and no step before the last of them up to this target began (the set-up
        // steps run on from the scene before them).
        const uint64_t from = std::min(target, kTargets[0]);
        int own = 1;
        for (const auto& [step, refresh] : step_began) {
            if (refresh <= from) own = std::max(own, step);
        }
        if (i == 0) continue;
        for (const int step : d.steps_per_seek[i]) {
            if (step == 2 || step == 8) continue;
            EXPECT_GE(step, own) << "seek to " << target;
        }
    }
}

}  // namespace
