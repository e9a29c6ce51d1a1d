// The built sarvel.xm against the show's timeline: positions, row counts, restart, where the
// flash commands sit, its length, and its level and top end rendered at full volume through
// libopenmpt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "music/xm_sync.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kRateHz = 48000;
constexpr uint8_t kFlash = 66;

struct Render {
    double peak = 0.0;
    std::vector<double> window_rms_db;      // every whole 2-second window
    std::map<int, double> position_rms_db;  // song position -> RMS over its playing time
    double top_band_below_whole_db = 0.0;   // over the first 120 s: above 4 kHz vs all
};

// One second-order section, transposed direct form II.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Eighth-order Butterworth high-pass (48 dB an octave), from the bilinear transform: close to
// what `sox in.wav -n sinc 4k stat` measures.
std::vector<Biquad> butterworth_high_pass(double cutoff_hz, double rate_hz) {
    const double w = std::tan(3.141592653589793 * cutoff_hz / rate_hz);
    std::vector<Biquad> out;
    for (int k = 0; k < 4; ++k) {
        const double q = 1.0 / (2.0 * std::sin(3.141592653589793 * (2 * k + 1) / 16.0));
        const double n = 1.0 / (1.0 + w / q + w * w);
        out.push_back({n, -2.0 * n, n, 2.0 * (w * w - 1.0) * n, (1.0 - w / q + w * w) * n});
    }
    return out;
}

class Song : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(SARVEL_BINARY_DIR "/sarvel.xm", std::ios::binary);
        ASSERT_TRUE(in) << "sarvel.xm was not built";
        bytes_ = new std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        info_ = new XmSongInfo;
        std::string error;
        ASSERT_TRUE(read_xm_song_info(bytes_->data(), bytes_->size(), *info_, error)) << error;
    }
    static void TearDownTestSuite() {
        delete bytes_;
        delete info_;
        delete render_;
    }

    static std::unique_ptr<openmpt::module> open() {
        std::ostringstream log;
        return std::make_unique<openmpt::module>(*bytes_, log);
    }

    // The whole song once, at full volume: peak, 2-second windows and per-position RMS.
    static const Render& render() {
        if (render_) return *render_;
        render_ = new Render;
        auto mod = open();
        constexpr int kChunk = 480;
        std::vector<float> buffer(2 * kChunk);
        std::map<int, std::pair<double, long>> by_position;
        double window_sum = 0.0;
        long window_count = 0;
        std::vector<Biquad> high_pass[2] = {butterworth_high_pass(4000.0, kRateHz),
                                            butterworth_high_pass(4000.0, kRateHz)};
        double head_sum = 0.0, head_top_sum = 0.0;
        long head_frames = 0;
        for (;;) {
            const int position = mod->get_current_order();
            const std::size_t frames = mod->read_interleaved_stereo(kRateHz, kChunk, buffer.data());
            if (frames == 0) break;
            const bool in_head = head_frames < 120L * kRateHz;
            if (in_head) head_frames += static_cast<long>(frames);
            for (std::size_t i = 0; i < 2 * frames; ++i) {
                const double v = buffer[i];
                render_->peak = std::max(render_->peak, std::fabs(v));
                by_position[position].first += v * v;
                by_position[position].second += 1;
                window_sum += v * v;
                ++window_count;
                if (in_head) {
                    double top = v;
                    for (Biquad& b : high_pass[i % 2]) top = b.run(top);
                    head_sum += v * v;
                    head_top_sum += top * top;
                }
            }
            if (window_count >= 2L * 2 * kRateHz) {
                render_->window_rms_db.push_back(10.0 * std::log10(window_sum / window_count));
                window_sum = 0.0;
                window_count = 0;
            }
        }
        for (const auto& [position, sum] : by_position)
            render_->position_rms_db[position] = 10.0 * std::log10(sum.first / sum.second);
        render_->top_band_below_whole_db = 10.0 * std::log10(head_sum / head_top_sum);
        return *render_;
    }

    // Rows of the pattern played at a song position, from the project's reader.
    static int rows_at(int position) { return info_->pattern_rows.at(info_->orders.at(position)); }

    // Rows of every song position that carry a flash command.
    static std::map<int, std::set<int>> flash_rows() {
        std::map<int, std::set<int>> out;
        for (std::size_t position = 0; position < info_->orders.size(); ++position)
            for (const XmSyncCell& c : info_->sync_cells)
                if (c.pattern == info_->orders[position] && c.param == kFlash)
                    out[static_cast<int>(position)].insert(c.row);
        return out;
    }

    static std::vector<uint8_t>* bytes_;
    static XmSongInfo* info_;
    static Render* render_;
};

std::vector<uint8_t>* Song::bytes_ = nullptr;
XmSongInfo* Song::info_ = nullptr;
Render* Song::render_ = nullptr;

TEST_F(Song, PositionsAndRowsFitTheTimeline) {
    auto mod = open();
    ASSERT_GE(info_->orders.size(), 46u);
    EXPECT_EQ(mod->get_num_orders(), static_cast<int>(info_->orders.size()));
    EXPECT_EQ(mod->get_num_channels(), info_->channels);
    // Both readers agree on every position's pattern and its length.
    for (int position = 0; position < mod->get_num_orders(); ++position) {
        EXPECT_EQ(mod->get_order_pattern(position), info_->orders[position]) << position;
        EXPECT_EQ(mod->get_pattern_num_rows(mod->get_order_pattern(position)), rows_at(position))
            << position;
    }
    // The end pictures wait for row 43 of position 14 and row 48 of positions 15 and 16.
    EXPECT_GT(rows_at(14), 43);
    EXPECT_GT(rows_at(15), 48);
    EXPECT_GT(rows_at(16), 48);
    // The restart is a real earlier position, not the end that the ending jumps away from.
    EXPECT_GE(info_->restart_position, 1);
    EXPECT_LT(info_->restart_position, 43);
}

TEST_F(Song, SongLoopsToItsRestartPosition) {
    auto mod = open();
    mod->set_repeat_count(-1);
    const int last = mod->get_num_orders() - 1;
    mod->set_position_order_row(last, 0);
    std::vector<float> buffer(2 * 4800);
    int position = last;
    for (int i = 0; i < 200 && position == last; ++i) {
        mod->read_interleaved_stereo(kRateHz, 4800, buffer.data());
        position = mod->get_current_order();
    }
    EXPECT_EQ(position, info_->restart_position);
}

TEST_F(Song, SectionsLastAsLongAsTheirScenes) {
    auto mod = open();
    const auto start = [&](int position) { return mod->set_position_order_row(position, 0); };
    // Six credit screens of 2 s come before position 1.
    EXPECT_GE(start(1), 12.5);
    // The greetings' 14.5 s of pauses fit between positions 39 and 45, with their retrace waits.
    EXPECT_GE(start(45) - start(39), 15.0);
    // Every still picture and scene gets at least two seconds.
    for (int position = 1; position + 1 < mod->get_num_orders(); ++position)
        EXPECT_GE(start(position + 1) - start(position), 2.0) << position;
    // About six minutes.
    EXPECT_GT(mod->get_duration_seconds(), 320.0);
    EXPECT_LT(mod->get_duration_seconds(), 380.0);
}

TEST_F(Song, FlashesOnlyWhereThePictureIsRedrawn) {
    const std::map<int, std::set<int>> flashes = flash_rows();
    // Credits, emblem, end pictures, venus pictures, greetings and the closing: a flash would
    // stay on screen over the picture or the text.
    for (int position : {0, 4, 7, 14, 15, 32, 38, 39, 40, 41, 42, 43, 44, 45})
        EXPECT_EQ(flashes.count(position), 0u) << "flash at position " << position;
    // The title pictures may flash only on the row that puts them up.
    for (int position : {5, 6}) {
        if (flashes.count(position)) {
            EXPECT_EQ(flashes.at(position), std::set<int>{0}) << position;
        }
    }
    EXPECT_EQ(flashes.count(5), 1u) << "the title's entrance flashes";
    // A handful in every animated scene: wave, texture, bump, tube, warps, lit tube.
    const std::pair<int, int> scenes[] = {{8, 9},   {10, 13}, {16, 21}, {22, 25},
                                          {26, 29}, {30, 31}, {33, 37}};
    for (const auto& [first, last] : scenes) {
        std::size_t count = 0;
        for (int p = first; p <= last; ++p)
            if (flashes.count(p)) count += flashes.at(p).size();
        EXPECT_GE(count, 1u) << "scene " << first << ".." << last;
        EXPECT_LE(count, 8u) << "scene " << first << ".." << last;
    }
}

TEST_F(Song, BothReadersSeeTheSameSyncCommands) {
    auto mod = open();
    using openmpt::module;
    std::set<std::tuple<int, int, int, int>> ours, theirs;
    for (const XmSyncCell& c : info_->sync_cells)
        ours.insert({c.pattern, c.row, c.channel, c.param});
    for (int p = 0; p < mod->get_num_patterns(); ++p)
        for (int r = 0; r < mod->get_pattern_num_rows(p); ++r)
            for (int ch = 0; ch < mod->get_num_channels(); ++ch)
                if (mod->format_pattern_row_channel_command(p, r, ch, module::command_effect) ==
                    "W")
                    theirs.insert({p, r, ch,
                                   mod->get_pattern_row_channel_command(
                                       p, r, ch, module::command_parameter)});
    EXPECT_EQ(ours, theirs);
    // Sync values other than the flash are there too, and show nothing.
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(),
                            [](const auto& t) { return std::get<3>(t) != kFlash; }));
}

TEST_F(Song, SameBytesOnEveryRunAndAsTheBuild) {
    const std::string dir = make_scratch_dir();
    for (const char* name : {"a.xm", "b.xm"}) {
        const ProcessResult made =
            run_process(dir, SARVEL_BINARY_DIR "/tools/song/sarvel_song_maker", {dir + "/" + name});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        std::ifstream in(dir + "/" + name, std::ios::binary);
        const std::vector<uint8_t> again(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(again, *bytes_) << name;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Song, PeakStaysBelowFullScaleAtFullVolume) {
    // One decibel of headroom for other resamplers' overshoot.
    EXPECT_LT(render().peak, 0.891);
    EXPECT_GT(render().peak, 0.25) << "far too quiet";
}

TEST_F(Song, TopEndSitsWhereOtherTrackerSongsHaveIt) {
    // XM songs by other authors, rendered the same way, keep the band above 4 kHz 11 to 17 dB
    // below the whole signal over their first two minutes; much further down sounds dull.
    EXPECT_GT(render().top_band_below_whole_db, 11.0);
    EXPECT_LT(render().top_band_below_whole_db, 17.0);
}

TEST_F(Song, NeverFallsSilentAndKeepsAnEvenLevel) {
    const Render& r = render();
    ASSERT_GT(r.window_rms_db.size(), 150u);
    for (std::size_t i = 0; i < r.window_rms_db.size(); ++i)
        EXPECT_GT(r.window_rms_db[i], -32.0) << "quiet window at " << 2 * i << " s";
    double loudest = -100.0, softest = 0.0;
    for (const auto& [position, db] : r.position_rms_db) {
        loudest = std::max(loudest, db);
        softest = std::min(softest, db);
    }
    EXPECT_LT(loudest - softest, 10.0);
}

TEST_F(Song, EndingFromPosition43SoundsLikeAClose) {
    // The closing scene plays about ten seconds from position 43 before the volume drops: the
    // cadence lands and the last chord rings, softer than the phrase but not silent.
    auto mod = open();
    mod->set_position_order_row(43, 0);
    std::vector<float> buffer(2 * kRateHz);
    std::vector<double> second_db;
    for (int s = 0; s < 10; ++s) {
        mod->read_interleaved_stereo(kRateHz, kRateHz, buffer.data());
        double sum = 0.0;
        for (float v : buffer) sum += static_cast<double>(v) * v;
        second_db.push_back(10.0 * std::log10(sum / buffer.size()));
    }
    const double phrase = (second_db[0] + second_db[1] + second_db[2] + second_db[3]) / 4.0;
    const double ring = (second_db[8] + second_db[9]) / 2.0;
    EXPECT_LT(ring, phrase - 3.0);
    EXPECT_GT(ring, -32.0);
    // Nothing new starts in the ring: each second no louder than the one before, from the
    // second after the last chord on.
    for (int s = 7; s < 10; ++s) EXPECT_LE(second_db[s], second_db[s - 1] + 0.5) << s;
}

}  // namespace
