// Seeks of a live backend (on a stand-in for the system's clock and sound device) that go on from
// checkpoints: from the start, back from a state played on the system's clock, on past the last
// checkpoint taken so far, and from checkpoints made ahead of the show's start (all of them, or
// those made until the start cut the making short). Each lands on the uninterrupted run's picture,
// and the sound the device is handed when the show resumes is the uninterrupted run's from the
// frame heard there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/live_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"
#include "tests/support/stand_in_live.h"

namespace {

uint64_t picture_hash() { return fnv1a64(Dac.rgb, sizeof Dac.rgb, fnv1a64(Screen, kScreenBytes)); }

// Forward from the start; back, from a state played on the system's clock; then on, past the
// last checkpoint taken so far.
const std::vector<uint64_t> kTargets = {9300, 4800, 14700};

struct Drive {
    StandInLive* live = nullptr;
    std::vector<uint64_t> targets;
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
    if (++d.next < d.targets.size()) {
        d.live->seek(d.targets[d.next], true);
    } else {
        platform_request_quit();
    }
}

// The uninterrupted show on the virtual backend: the pictures at the targets, its sound, and the
// refresh at which each step began.
struct Reference {
    std::map<uint64_t, uint64_t> pictures;
    std::vector<int16_t> sound;
    std::map<int, uint64_t> step_began;
    uint64_t audio_start_ns = 0;
};

Reference reference_run(const std::vector<uint64_t>& targets) {
    DataFolders = {SARVEL_BINARY_DIR};
    Reference r;
    VirtualOptions options;
    options.echo_console = false;
    options.on_present = [&r, &targets](uint64_t refresh) {
        for (const uint64_t t : targets) {
            if (refresh == t) r.pictures[refresh] = picture_hash();
        }
    };
    options.on_audio = [&r](const int16_t* samples, int frames, int channels) {
        r.sound.insert(r.sound.end(), samples, samples + frames * channels);
    };
    static std::map<int, uint64_t>* began = nullptr;
    began = &r.step_began;
    TimelineStepHook = [](int step) { began->emplace(step, refresh_index(platform_now_ns()) + 1); };
    virtual_backend_install(options);
    EXPECT_EQ(run_show_with_seeks(), 0);
    TimelineStepHook = nullptr;
    r.audio_start_ns = virtual_audio_start_ns();
    show_state_reset();
    return r;
}

// Installs the live backend with the show's timeline (the checkpoints of another backend are
// dropped at the first checkpoint place).
void install_live(StandInLive& live) {
    platform_install(&live);
    ShowTimeline timeline;
    timeline.last_refresh = kShowLastRefresh;
    time_control_install(timeline);
}

// The seeks to the targets, one after the other, each paused on arrival and resumed.
Drive seek_through(StandInLive& live, const std::vector<uint64_t>& targets) {
    Drive d;
    d.live = &live;
    d.targets = targets;
    drive = &d;
    live.set_take_hook(on_take);
    TimelineStepHook = [](int step) {
        if (time_control_seeking()) drive->steps.push_back(step);
    };
    live.seek(targets[0], true);
    EXPECT_EQ(run_show_with_seeks(), 0);
    TimelineStepHook = nullptr;
    live.set_take_hook(nullptr);
    drive = nullptr;
    return d;
}

// Each seek landed on its target's picture, and the sound goes on from the frame heard as the
// target's picture starts (the seek's clock stops within a busy read's step past it), with the
// uninterrupted run's samples.
void expect_landed(const Reference& r, const StandInLive& live, const Drive& d) {
    ASSERT_EQ(d.landed_at, d.targets);
    ASSERT_EQ(live.resumed.size(), d.targets.size());
    for (std::size_t i = 0; i < d.targets.size(); ++i) {
        const uint64_t target = d.targets[i];
        EXPECT_EQ(d.hashes[i], r.pictures.at(target)) << "picture at " << target;
        const OutputPosition& at = live.resumed[i];
        const uint64_t at_start =
            (picture_start_ns(target) - r.audio_start_ns) * 48000 / 1000000000;
        EXPECT_GE(at.heard, at_start) << target;
        EXPECT_LE(at.heard, at_start + 2) << target;
        ASSERT_FALSE(at.pending.empty()) << target;
        ASSERT_LE(at.heard * 2 + at.pending.size(), r.sound.size()) << target;
        EXPECT_TRUE(std::equal(at.pending.begin(), at.pending.end(),
                               r.sound.begin() + static_cast<std::ptrdiff_t>(at.heard * 2)))
            << "sound at " << target;
    }
}

// The steps begun while seek i replayed: none before the step in which refresh `from` lies, so
// the seek went on from a checkpoint at or after that step's gate (the set-up steps 2 and 8 run
// on from the scene before them).
void expect_went_on_from(const Reference& r, const Drive& d, std::size_t i, uint64_t from) {
    int own = 1;
    for (const auto& [step, refresh] : r.step_began) {
        if (refresh <= from) own = std::max(own, step);
    }
    for (const int step : d.steps_per_seek[i]) {
        if (step == 2 || step == 8) continue;
        EXPECT_GE(step, own) << "seek to " << d.targets[i];
    }
}

TEST(LiveCheckpoints, SeeksLandOnTheUninterruptedPictureAndSound) {
    const Reference r = reference_run(kTargets);
    ASSERT_EQ(r.pictures.size(), kTargets.size());

    StandInLive live;
    install_live(live);
    const Drive d = seek_through(live, kTargets);
    show_state_reset();
    expect_landed(r, live, d);
    // The seeks after the first went on from a checkpoint: the first seek took them up to its
    // target, and no step before the last of them up to this target began.
    for (std::size_t i = 1; i < kTargets.size(); ++i) {
        expect_went_on_from(r, d, i, std::min(kTargets[i], kTargets[0]));
    }
}

// The show played through without output before it starts, taking its checkpoints; then the
// backend and the show's state are back at their start, and every seek, the first far one
// included, goes on from a checkpoint made ahead and lands on the uninterrupted picture and sound.
TEST(LiveCheckpoints, CheckpointsMadeAheadServeEverySeekFromTheFirst) {
    const std::vector<uint64_t> targets = {20000, 4800, 14700, 23000};
    const Reference r = reference_run(targets);
    ASSERT_EQ(r.pictures.size(), targets.size());

    StandInLive live;
    install_live(live);
    live.begin_ahead();
    EXPECT_TRUE(live.seeking());
    EXPECT_EQ(run_show(), 0);
    EXPECT_FALSE(platform_restart_pending());
    live.end_ahead();
    show_state_reset_keeping_checkpoints();
    EXPECT_FALSE(live.ahead());
    EXPECT_FALSE(live.seeking());
    // The show starts from its start: the clock at 0, as for a backend installed now.
    EXPECT_EQ(platform_now_ns(), 0u);
    const std::vector<uint64_t> times = checkpoint_times_ns();
    ASSERT_FALSE(times.empty());
    // Made to the show's end: the last one at or after the gate of its last step.
    EXPECT_GE(refresh_index(times.back()) + 1, r.step_began.rbegin()->second);
    const std::size_t made = checkpoint_count();

    const Drive d = seek_through(live, targets);
    expect_landed(r, live, d);
    for (std::size_t i = 0; i < targets.size(); ++i) expect_went_on_from(r, d, i, targets[i]);
    // The seeks found every place taken already.
    EXPECT_EQ(checkpoint_count(), made);
    show_state_reset();
}

// The viewer starts the show while the checkpoints are being made: the run stops at its next safe
// point, keeps what it took, and the show starts from its start; seeks go on from those
// checkpoints, and past the last of them on from it, landing as the uninterrupted show does.
TEST(LiveCheckpoints, StartWhileMakingAheadKeepsWhatWasMadeAndStartsTheShowAtItsStart) {
    const std::vector<uint64_t> targets = {4800, 14700};
    const Reference r = reference_run(targets);
    ASSERT_EQ(r.pictures.size(), targets.size());
    // Start comes as step 9 begins, after the checkpoints up to 4800.
    ASSERT_GT(r.step_began.at(9), 4800u);
    ASSERT_LT(r.step_began.at(9), 14700u);

    StandInLive live;
    install_live(live);
    live.begin_ahead();
    TimelineStepHook = [](int step) {
        if (step == 9) platform_request_restart();
    };
    bool stopped = false;
    try {
        run_show();
    } catch (const RestartRequested&) {
        stopped = true;
    }
    TimelineStepHook = nullptr;
    EXPECT_TRUE(stopped);
    live.end_ahead();
    show_state_reset_keeping_checkpoints();
    EXPECT_FALSE(platform_restart_pending());
    EXPECT_EQ(platform_now_ns(), 0u);
    const std::vector<uint64_t> times = checkpoint_times_ns();
    ASSERT_FALSE(times.empty());
    EXPECT_GT(times.back(), picture_start_ns(4800));
    EXPECT_LT(times.back(), picture_start_ns(14700));

    const Drive d = seek_through(live, targets);
    expect_landed(r, live, d);
    expect_went_on_from(r, d, 0, targets[0]);
    // Past the last checkpoint made: on from it, not from the start.
    expect_went_on_from(r, d, 1, refresh_index(times.back()));
    show_state_reset();
}

}  // namespace
