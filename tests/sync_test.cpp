// Sound against picture: each row of a probe module is heard at a known time and shown in a
// frame presented at a known time. On the virtual backend the timing is exact and checked as
// such; live it is measured and printed, with only bounds that a loaded machine cannot break.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/measure/sync_probe.h"

namespace {

const bool kHeadless = setenv("SDL_VIDEODRIVER", "dummy", 1) == 0;

constexpr double kRefreshMs = static_cast<double>(kRefreshPeriodNs) / 1e6;
// The music places a row change at the end of the 64-frame chunk it starts in.
constexpr double kChunkMs = 64 * 1000.0 / 48000;

std::string scratch_module() {
    char dir[] = "/tmp/sarvel-sync-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    return std::string(dir) + "/probe.xm";
}

sync_probe::Result run_virtual(sync_probe::LoopShape shape, int visual_offset_ms) {
    VirtualOptions v;
    v.echo_console = false;
    virtual_backend_install(v);
    Display = DisplayOptions{};
    Display.visual_offset_ms = visual_offset_ms;
    sync_probe::Options options;
    options.shape = shape;
    options.module_path = scratch_module();
    sync_probe::Result r = sync_probe::run(options);
    Display = DisplayOptions{};
    EXPECT_TRUE(r.ok) << r.error;
    return r;
}

TEST(SyncProbe, RowStartsFallAtEveryPhaseOfTheRefresh) {
    const std::vector<uint8_t> module = sync_probe::make_probe_module(2);
    const auto starts = sync_probe::row_starts(module, 48000, 48000 * 10);
    ASSERT_EQ(starts.size(), 64u);
    // Speed 3 at 137 BPM: 3 ticks of 48000 * 2.5 / 137 frames (libopenmpt rounds each tick).
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const uint64_t length = starts[i].frame - starts[i - 1].frame;
        EXPECT_NEAR(static_cast<double>(length), 3 * 48000 * 2.5 / 137, 3.0) << i;
    }
    EXPECT_EQ(starts[32].position, 1u);
    EXPECT_EQ(starts[32].row, 0u);
    int phases[4] = {};
    for (const auto& s : starts) {
        const double refreshes = static_cast<double>(s.frame) / 48000 * 70;
        ++phases[static_cast<int>((refreshes - static_cast<int>(refreshes)) * 4)];
    }
    for (int count : phases) EXPECT_GT(count, 5);
}

// Every row change reaches the screen at the refresh nearest to the moment it is heard: the
// music is read for the moment the frame being drawn will be shown, half a refresh on. Only the
// 64-frame chunk in which the music places a row change adds to that.
TEST(SyncVirtual, RowChangesAreShownAtTheRefreshNearestToTheirSound) {
    for (const auto shape : {sync_probe::LoopShape::Animation, sync_probe::LoopShape::Still}) {
        const sync_probe::Result r = run_virtual(shape, 0);
        SCOPED_TRACE(shape == sync_probe::LoopShape::Animation ? "animation" : "still");
        // 5 measured positions of 32 rows, less the first row and two flash rows a pattern.
        EXPECT_EQ(r.rows.size(), 5u * 30 - 1);
        for (const auto& m : r.rows) {
            EXPECT_GE(m.shown_ms - m.heard_ms, -kRefreshMs / 2) << m.position << ":" << m.row;
            EXPECT_LE(m.shown_ms - m.heard_ms, kRefreshMs / 2 + kChunkMs)
                << m.position << ":" << m.row;
        }
        const auto s = sync_probe::summarise(r.rows);
        EXPECT_LT(std::abs(s.mean_ms), kChunkMs);
        std::printf("virtual %s: offset mean %.2f ms, min %.2f, max %.2f over %zu rows\n",
                    shape == sync_probe::LoopShape::Animation ? "animation" : "still", s.mean_ms,
                    s.min_ms, s.max_ms, s.count);
    }
}

TEST(SyncVirtual, TheSameRunShowsEachRowAtTheSameRefresh) {
    const sync_probe::Result a = run_virtual(sync_probe::LoopShape::Animation, 0);
    const sync_probe::Result b = run_virtual(sync_probe::LoopShape::Animation, 0);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) EXPECT_EQ(a.rows[i].refresh, b.rows[i].refresh);
}

// A flash in a still scene is presented at the refresh nearest to its row's sound, like any
// other change.
TEST(SyncVirtual, FlashesOfAStillSceneAreShownAtTheNearestRefresh) {
    const sync_probe::Result r = run_virtual(sync_probe::LoopShape::Still, 0);
    EXPECT_EQ(r.flash_rows, 10);
    ASSERT_EQ(r.flashes.size(), 10u);
    for (const auto& m : r.flashes) {
        EXPECT_GE(m.shown_ms - m.heard_ms, -kRefreshMs / 2) << m.position << ":" << m.row;
        EXPECT_LE(m.shown_ms - m.heard_ms, kRefreshMs / 2 + kChunkMs) << m.position << ":" << m.row;
    }
}

// A negative visual offset shows every change that much later, to within the one refresh that
// the frame grid rounds to.
TEST(SyncVirtual, VisualOffsetShiftsEveryChange) {
    const sync_probe::Result base = run_virtual(sync_probe::LoopShape::Still, 0);
    const sync_probe::Result later = run_virtual(sync_probe::LoopShape::Still, -30);
    ASSERT_EQ(base.rows.size(), later.rows.size());
    for (std::size_t i = 0; i < base.rows.size(); ++i) {
        const double shift = later.rows[i].shown_ms - base.rows[i].shown_ms;
        EXPECT_GE(shift, 30 - kRefreshMs - kChunkMs) << i;
        EXPECT_LE(shift, 30 + kRefreshMs + kChunkMs) << i;
    }
    const double mean_shift =
        sync_probe::summarise(later.rows).mean_ms - sync_probe::summarise(base.rows).mean_ms;
    EXPECT_NEAR(mean_shift, 30.0, 3.0);
}

// Live (SDL's dummy video, output against the clock): measured and printed. Only that changes
// are shown, in order, is checked; timings on a shared machine are no test.
TEST(SyncLive, RowChangesAreShownAndTheOffsetIsPrinted) {
    sdl_backend_install();
    Display = DisplayOptions{};
    sync_probe::Options options;
    options.live = true;
    options.positions = 3;
    options.module_path = scratch_module();
    const sync_probe::Result r = sync_probe::run(options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.rows.size(), 30u);
    for (std::size_t i = 1; i < r.rows.size(); ++i) {
        EXPECT_GE(r.rows[i].shown_ms, r.rows[i - 1].shown_ms);
    }
    const auto s = sync_probe::summarise(r.rows);
    std::printf("live animation: offset mean %.2f ms, min %.2f, max %.2f over %zu rows\n",
                s.mean_ms, s.min_ms, s.max_ms, s.count);
}

}  // namespace
