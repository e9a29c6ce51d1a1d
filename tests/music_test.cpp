// The music kit on the virtual platform: the status as heard while the song plays, sync events
// delivered to the callback at safe points, position jumps, master volume, looping and the
// errors for files that are not modules.
#include "music/music.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/xm/xm_writer.h"

namespace {

constexpr uint64_t kMs = 1000000;
// Speed 2 at 250 BPM: a tick is 10 ms, a row 20 ms (960 frames at 48 kHz, 15 chunks of 64).
constexpr uint64_t kRowNs = 20 * kMs;

// Orders 0, 1, 2, 3 play patterns 0, 1, 2, 1 (8 + 4 + 6 + 4 rows), restart at position 1.
// Pattern 0: sync 66 at row 2, sync 7 at row 5. Pattern 1: sync 66 at rows 1 and 2.
// Pattern 2: sync 66 at row 0. A looped square tone starts at row 0 and keeps sounding.
xm::Module fixture_module() {
    xm::Module m;
    m.name = "music test";
    m.channels = 4;
    m.speed = 2;
    m.tempo = 250;
    m.restart_position = 1;
    m.orders = {0, 1, 2, 1};
    m.patterns.emplace_back(8, 4);
    m.patterns.emplace_back(4, 4);
    m.patterns.emplace_back(6, 4);
    m.patterns[0].at(0, 2) = {49, 1, 0, 0, 0};
    m.patterns[0].at(2, 0) = {0, 0, 0, xm::kEffectSync, 66};
    m.patterns[0].at(5, 1) = {0, 0, 0, xm::kEffectSync, 7};
    m.patterns[1].at(1, 0) = {0, 0, 0, xm::kEffectSync, 66};
    m.patterns[1].at(2, 3) = {0, 0, 0, xm::kEffectSync, 66};
    m.patterns[2].at(0, 1) = {0, 0, 0, xm::kEffectSync, 66};
    xm::Instrument ins;
    ins.name = "square";
    xm::Sample s;
    s.sixteen_bit = true;
    for (int i = 0; i < 512; ++i) s.data16.push_back(i < 256 ? 12000 : -12000);
    s.loop_type = 1;
    s.loop_start = 0;
    s.loop_length = 512;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    return m;
}

std::string temp_file(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("sarvel_music_test_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = temp_file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct SyncCall {
    uint32_t value, position, row;
    uint64_t at_ns;
};
std::vector<SyncCall> sync_calls;
int callback_depth = 0;
int deepest_callback = 0;
uint32_t callback_delay_ms = 0;

void record_sync(uint32_t value, uint32_t position, uint32_t row) {
    ++callback_depth;
    deepest_callback = std::max(deepest_callback, callback_depth);
    sync_calls.push_back({value, position, row, platform_now_ns()});
    // A callback that waits, as the flash does: no other event may be delivered meanwhile.
    if (callback_delay_ms != 0) delay_ms(callback_delay_ms);
    --callback_depth;
}

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualOptions options;
        options.echo_console = false;
        // The status as heard now, row by row, and the sound rendered as it is heard: without
        // the display's lead and without a device buffer's.
        options.status_for_present = false;
        options.audio_lead_ns = 0;
        options.on_audio = [this](const int16_t* samples, int frames, int channels) {
            audio.insert(audio.end(), samples, samples + frames * channels);
        };
        virtual_backend_install(options);
        Display = DisplayOptions{};
        sync_calls.clear();
        callback_depth = deepest_callback = 0;
        callback_delay_ms = 0;
        ASSERT_TRUE(music_startup());
        ASSERT_TRUE(music_config_screen());
        ASSERT_TRUE(music_init()) << music_error_text(music_last_error());
    }

    void TearDown() override {
        if (handle != 0) music_stop_module(handle);
        if (module != nullptr) music_free_module(module);
        music_close();
        for (const std::string& p : files) std::filesystem::remove(p);
    }

    uint32_t play(const xm::Module& m, bool loop = true) {
        files.push_back(write_file("song.xm", xm::write_module(m)));
        module = music_load_module(files.back().c_str());
        EXPECT_NE(module, nullptr) << music_error_text(music_last_error());
        if (module == nullptr) return 0;
        EXPECT_TRUE(music_start_timer(kRefreshRateMhz, true));
        handle = music_play_module(module, loop);
        EXPECT_NE(handle, 0u) << music_error_text(music_last_error());
        return handle;
    }

    MusicStatus status_at(uint64_t t_ns) {
        virtual_advance_to(t_ns);
        MusicStatus s{};
        EXPECT_TRUE(music_get_status(handle, &s)) << music_error_text(music_last_error());
        return s;
    }

    // Advances in 1 ms steps so that safe points come often.
    void run_until(uint64_t t_ns) {
        for (uint64_t t = platform_now_ns() + kMs; t <= t_ns; t += kMs) virtual_advance_to(t);
    }

    double rms(uint64_t from_ns, uint64_t to_ns) const {
        const std::size_t first = static_cast<std::size_t>(from_ns * 48000 / 1000000000) * 2;
        const std::size_t last = static_cast<std::size_t>(to_ns * 48000 / 1000000000) * 2;
        double sum = 0;
        for (std::size_t i = first; i < last && i < audio.size(); ++i)
            sum += double(audio[i]) * audio[i];
        return std::sqrt(sum / double(last - first));
    }

    MusicModuleHandle module = nullptr;
    uint32_t handle = 0;
    std::vector<std::string> files;
    std::vector<int16_t> audio;
};

TEST_F(MusicTest, StatusFollowsTheSongRowByRowAsHeard) {
    ASSERT_NE(play(fixture_module()), 0u);
    MusicStatus s{};
    ASSERT_TRUE(music_get_status(handle, &s));
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.row, 0u);
    EXPECT_EQ(s.sync_value, -1);
    EXPECT_EQ(s.loop_count, 0u);

    // (position, pattern, row) in the middle of every row of the song's first pass.
    struct Row {
        uint32_t position, pattern, rows;
    };
    const Row song[] = {{0, 0, 8}, {1, 1, 4}, {2, 2, 6}, {3, 1, 4}};
    uint64_t row_index = 0;
    for (const Row& r : song) {
        for (uint32_t row = 0; row < r.rows; ++row, ++row_index) {
            s = status_at(row_index * kRowNs + kRowNs / 2);
            EXPECT_EQ(s.position, r.position) << "row " << row_index;
            EXPECT_EQ(s.pattern, r.pattern) << "row " << row_index;
            EXPECT_EQ(s.row, row) << "row " << row_index;
        }
    }
}

TEST_F(MusicTest, RowChangeIsSeenWithinAChunkOfItsStart) {
    ASSERT_NE(play(fixture_module()), 0u);
    // Row 3 starts at 60 ms; a chunk is 1.33 ms.
    EXPECT_EQ(status_at(60 * kMs - kMs / 2).row, 2u);
    EXPECT_EQ(status_at(60 * kMs + 2 * kMs).row, 3u);
}

TEST_F(MusicTest, VisualOffsetMovesTheHeardTime) {
    ASSERT_NE(play(fixture_module()), 0u);
    // Ahead of the heard time there is only what has been rendered already: on the virtual
    // platform, which hears every frame as soon as it is rendered, that is the newest row.
    Display.visual_offset_ms = 20;
    EXPECT_EQ(status_at(50 * kMs).row, 2u);
    Display.visual_offset_ms = -20;
    EXPECT_EQ(status_at(50 * kMs).row, 1u);
    Display.visual_offset_ms = 0;
    EXPECT_EQ(status_at(50 * kMs).row, 2u);
}

TEST_F(MusicTest, SyncRowsCallTheCallbackWithValuePositionAndRow) {
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    run_until(39 * kMs);
    EXPECT_TRUE(sync_calls.empty());
    EXPECT_EQ(status_at(39 * kMs).sync_value, -1);

    run_until(13 * kRowNs);  // through position 2, row 0
    struct Expected {
        uint32_t value, position, row;
    };
    const Expected expected[] = {{66, 0, 2}, {7, 0, 5}, {66, 1, 1}, {66, 1, 2}, {66, 2, 0}};
    const uint64_t row_of[] = {2, 5, 9, 10, 12};
    ASSERT_EQ(sync_calls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(sync_calls[i].value, expected[i].value) << i;
        EXPECT_EQ(sync_calls[i].position, expected[i].position) << i;
        EXPECT_EQ(sync_calls[i].row, expected[i].row) << i;
        // Delivered once heard: not before the row starts, and within a chunk and a step after.
        EXPECT_GE(sync_calls[i].at_ns, row_of[i] * kRowNs) << i;
        EXPECT_LE(sync_calls[i].at_ns, row_of[i] * kRowNs + 3 * kMs) << i;
    }
    EXPECT_EQ(deepest_callback, 1);
}

TEST_F(MusicTest, OtherSyncValueSetsTheStatusAndLaterValuesReplaceIt) {
    ASSERT_NE(play(fixture_module()), 0u);
    EXPECT_EQ(status_at(3 * kRowNs).sync_value, 66);
    EXPECT_EQ(status_at(5 * kRowNs + kRowNs / 2).sync_value, 7);
    // Rows after the sync row keep the value until the next sync.
    EXPECT_EQ(status_at(8 * kRowNs + kRowNs / 2).sync_value, 7);
    EXPECT_EQ(status_at(9 * kRowNs + kRowNs / 2).sync_value, 66);
}

TEST_F(MusicTest, CallbackIsNeverReenteredAndEventsWaitForIt) {
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    // Each call waits 30 ms, longer than a row: the sync of the next row falls inside it.
    callback_delay_ms = 30;
    run_until(14 * kRowNs);
    ASSERT_EQ(sync_calls.size(), 5u);
    EXPECT_EQ(deepest_callback, 1);
    // Rows 9 and 10 (180 ms, 200 ms): the second is delivered when the first returns.
    EXPECT_EQ(sync_calls[3].row, 2u);
    EXPECT_GE(sync_calls[3].at_ns, sync_calls[2].at_ns + 30 * kMs);
}

TEST_F(MusicTest, ClearedCallbackIsNotCalled) {
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    run_until(3 * kRowNs);
    ASSERT_EQ(sync_calls.size(), 1u);
    ASSERT_TRUE(music_set_sync_callback(handle, nullptr));
    run_until(12 * kRowNs);
    EXPECT_EQ(sync_calls.size(), 1u);
    EXPECT_EQ(status_at(12 * kRowNs).sync_value, 66);
}

// Callbacks that, on their first call (row 2, 40 ms), wait past the sync of row 5 (100 ms) and
// only then set the callback that is to follow them.
std::vector<SyncCall> later_calls;
uint32_t switching_handle = 0;

void record_later_sync(uint32_t value, uint32_t position, uint32_t row) {
    later_calls.push_back({value, position, row, platform_now_ns()});
}

// Row 5 is heard while this callback is set.
void wait_then_switch(uint32_t value, uint32_t position, uint32_t row) {
    const bool first = sync_calls.empty();
    record_sync(value, position, row);
    if (!first) return;
    delay_ms(80);
    music_set_sync_callback(switching_handle, record_later_sync);
}

// Row 5 is heard while no callback is set.
void clear_wait_then_switch(uint32_t value, uint32_t position, uint32_t row) {
    const bool first = sync_calls.empty();
    record_sync(value, position, row);
    if (!first) return;
    music_set_sync_callback(switching_handle, nullptr);
    delay_ms(80);
    music_set_sync_callback(switching_handle, record_later_sync);
}

TEST_F(MusicTest, AnEventGoesToTheCallbackSetWhenItsRowIsHeard) {
    struct Case {
        const char* what;
        MusicSyncCallback first_callback;
        std::vector<uint32_t> rows_first;  // rows delivered to the first callback
        std::vector<uint32_t> rows_later;  // and to record_later_sync
    };
    const Case cases[] = {
        // Row 5 is delivered to the callback it was heard with, the later rows to the new one.
        {"changed after the row was heard", wait_then_switch, {2, 5}, {1, 2, 0}},
        // Row 5 was heard with no callback set: nobody gets it, though one is set before the
        // next safe point.
        {"set after a row heard without one", clear_wait_then_switch, {2}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sync_calls.clear();
        later_calls.clear();
        if (handle != 0) music_stop_module(handle);
        if (module != nullptr) music_free_module(module);
        module = nullptr;
        const uint64_t start_ns = platform_now_ns();
        ASSERT_NE(play(fixture_module()), 0u);
        switching_handle = handle;
        ASSERT_TRUE(music_set_sync_callback(handle, c.first_callback));
        run_until(start_ns + 13 * kRowNs);
        std::vector<uint32_t> first_rows, later_rows;
        for (const SyncCall& call : sync_calls) first_rows.push_back(call.row);
        for (const SyncCall& call : later_calls) later_rows.push_back(call.row);
        EXPECT_EQ(first_rows, c.rows_first);
        EXPECT_EQ(later_rows, c.rows_later);
    }
}

TEST_F(MusicTest, ARowRenderedAheadButHeardAfterTheCallbackIsClearedIsNotDelivered) {
    // Rendered 100 ms ahead, as a device buffer would: rows 2 and 5 are queued at once.
    virtual_options().audio_lead_ns = 100 * kMs;
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    run_until(30 * kMs);
    EXPECT_TRUE(sync_calls.empty());
    ASSERT_TRUE(music_set_sync_callback(handle, nullptr));
    run_until(130 * kMs);
    EXPECT_TRUE(sync_calls.empty());
    // Set again: rows heard from then on are delivered.
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    run_until(13 * kRowNs);
    ASSERT_EQ(sync_calls.size(), 3u);
    EXPECT_EQ(sync_calls[0].row, 1u);
    EXPECT_GE(sync_calls[0].at_ns, 9 * kRowNs);
}

TEST_F(MusicTest, SetPositionJumpsToRowZeroAtOnce) {
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, record_sync));
    run_until(30 * kMs);  // position 0, row 1
    ASSERT_TRUE(music_set_position(handle, 2));
    const uint64_t jumped_at = platform_now_ns();
    MusicStatus s = status_at(jumped_at + 2 * kMs);
    EXPECT_EQ(s.position, 2u);
    EXPECT_EQ(s.pattern, 2u);
    EXPECT_EQ(s.row, 0u);
    run_until(jumped_at + 3 * kMs);
    ASSERT_EQ(sync_calls.size(), 1u);  // the sync on row 0 of position 2
    EXPECT_EQ(sync_calls[0].position, 2u);
    EXPECT_EQ(sync_calls[0].row, 0u);
    // Then it plays on from there.
    s = status_at(jumped_at + kRowNs + kRowNs / 2);
    EXPECT_EQ(s.position, 2u);
    EXPECT_EQ(s.row, 1u);

    // Jumping to the position that is playing restarts its row 0.
    ASSERT_TRUE(music_set_position(handle, 2));
    EXPECT_EQ(status_at(platform_now_ns() + 2 * kMs).row, 0u);

    EXPECT_FALSE(music_set_position(handle, 4));
    EXPECT_EQ(music_last_error(), kMusicBadHandle);
    EXPECT_NE(std::string(music_error_text(music_last_error())).find("beyond the order list"),
              std::string::npos);
}

TEST_F(MusicTest, MasterVolumeScalesTheOutput) {
    ASSERT_NE(play(fixture_module()), 0u);
    run_until(100 * kMs);
    const double full = rms(20 * kMs, 100 * kMs);
    ASSERT_GT(full, 1000.0);
    ASSERT_TRUE(music_set_volume(handle, 32));  // -602 mB: half the amplitude
    run_until(200 * kMs);
    const double half = rms(120 * kMs, 200 * kMs);
    EXPECT_NEAR(half / full, 0.5, 0.01);
    ASSERT_TRUE(music_set_volume(handle, 16));
    run_until(300 * kMs);
    EXPECT_NEAR(rms(220 * kMs, 300 * kMs) / full, 0.25, 0.01);
    ASSERT_TRUE(music_set_volume(handle, 0));
    run_until(400 * kMs);
    EXPECT_EQ(rms(320 * kMs, 400 * kMs), 0.0);
    ASSERT_TRUE(music_set_volume(handle, 64));
    run_until(500 * kMs);
    EXPECT_NEAR(rms(420 * kMs, 500 * kMs) / full, 1.0, 0.01);
}

TEST_F(MusicTest, LoopingRestartsAtTheRestartPositionAndCounts) {
    ASSERT_NE(play(fixture_module()), 0u);
    // The song is 22 rows (440 ms); the loop from position 1 is 14 rows (280 ms).
    MusicStatus s = status_at(21 * kRowNs + kRowNs / 2);
    EXPECT_EQ(s.position, 3u);
    EXPECT_EQ(s.row, 3u);
    EXPECT_EQ(s.loop_count, 0u);
    s = status_at(22 * kRowNs + kRowNs / 2);
    EXPECT_EQ(s.position, 1u);
    EXPECT_EQ(s.row, 0u);
    EXPECT_EQ(s.loop_count, 1u);
    s = status_at(36 * kRowNs + kRowNs / 2);
    EXPECT_EQ(s.position, 1u);
    EXPECT_EQ(s.row, 0u);
    EXPECT_EQ(s.loop_count, 2u);
}

TEST_F(MusicTest, WithoutLoopTheSongStopsAtItsEnd) {
    ASSERT_NE(play(fixture_module(), false), 0u);
    run_until(30 * kRowNs);
    const MusicStatus s = status_at(30 * kRowNs);
    EXPECT_EQ(s.position, 3u);
    EXPECT_EQ(s.row, 3u);
    EXPECT_EQ(s.loop_count, 0u);
    EXPECT_GT(rms(0, 400 * kMs), 1000.0);
    EXPECT_EQ(rms(460 * kMs, 600 * kMs), 0.0);
}

TEST_F(MusicTest, BadHandlesAreRefused) {
    MusicStatus s{};
    EXPECT_FALSE(music_get_status(0, &s));
    EXPECT_EQ(music_last_error(), kMusicBadHandle);
    EXPECT_FALSE(music_get_status(17, &s));
    EXPECT_FALSE(music_set_volume(3, 10));
    ASSERT_NE(play(fixture_module()), 0u);
    ASSERT_TRUE(music_stop_module(handle));
    EXPECT_FALSE(music_get_status(handle, &s));
    EXPECT_FALSE(music_stop_module(handle));
    handle = 0;
    ASSERT_TRUE(music_free_module(module));
    EXPECT_FALSE(music_free_module(module));
    module = nullptr;
}

TEST_F(MusicTest, FreeingAPlayingModuleStopsIt) {
    ASSERT_NE(play(fixture_module()), 0u);
    run_until(10 * kMs);
    ASSERT_TRUE(music_free_module(module));
    module = nullptr;
    MusicStatus s{};
    EXPECT_FALSE(music_get_status(handle, &s));
    handle = 0;
    run_until(30 * kMs);  // renders silence, nothing from freed data
}

struct BadFile {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
    const char* message;
};

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(MusicLoad, FilesThatAreNotModulesGiveTheirMessage) {
    virtual_backend_install({});
    music_startup();
    const std::vector<uint8_t> good = xm::write_module(fixture_module());
    const std::string text = "This is a text file, no music in it.\n";
    const std::vector<BadFile> cases = {
        {"empty", {}, kMusicNotXm, "is empty"},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), kMusicNotXm,
         "not an XM module (no \"Extended Module: \" signature)"},
        {"cut in the header", cut(good, 70), kMusicNotXm, "truncated in the module header"},
        {"cut in a pattern", cut(good, 400), kMusicNotXm, "truncated in pattern"},
    };
    for (const BadFile& c : cases) {
        const std::string path = write_file("bad.xm", c.bytes);
        EXPECT_EQ(music_load_module(path.c_str()), nullptr) << c.what;
        EXPECT_EQ(music_last_error(), c.code) << c.what;
        const std::string message = music_error_text(music_last_error());
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << "names the file: " << message;
        std::filesystem::remove(path);
    }

    EXPECT_EQ(music_load_module(temp_file("missing.xm").c_str()), nullptr);
    EXPECT_EQ(music_last_error(), kMusicFileMissing);
    EXPECT_STREQ(music_error_text(music_last_error()), "File does not exist");

    const std::string dir = temp_file("a_directory.xm");
    std::filesystem::create_directory(dir);
    EXPECT_EQ(music_load_module(dir.c_str()), nullptr);
    EXPECT_EQ(music_last_error(), kMusicFileUnreadable);
    std::filesystem::remove(dir);

    // A good file loads and clears the error.
    const std::string path = write_file("good.xm", good);
    MusicModuleHandle m = music_load_module(path.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(music_last_error(), kMusicOk);
    EXPECT_TRUE(music_free_module(m));
    std::filesystem::remove(path);
}

TEST(MusicLoad, FilesAsOtherEditorsWriteThemLoadFromMemory) {
    virtual_backend_install({});
    music_startup();
    struct Shape {
        const char* what;
        uint16_t version;
        bool packed;
        std::size_t short_end_bytes;
    };
    const Shape shapes[] = {
        {"1.04", 0x0104, false, 0},
        {"1.04 packed", 0x0104, true, 0},
        {"1.04 short end", 0x0104, false, 150},
        {"1.03", 0x0103, false, 0},
        {"1.02 packed", 0x0102, true, 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        xm::Module m = fixture_module();
        m.version = shape.version;
        // An 8-bit sample, so that it can be packed.
        xm::Sample& sample = m.instruments[0].samples[0];
        sample.sixteen_bit = false;
        sample.packed_4bit = shape.packed;
        sample.data8.assign(512, 0);
        for (int i = 0; i < 512; ++i) sample.data8[i] = static_cast<int8_t>(i < 256 ? 64 : -64);
        sample.data16.clear();
        if (shape.short_end_bytes > 0) {
            m.instruments.emplace_back();
            m.short_end_bytes = shape.short_end_bytes;
        }
        MusicModuleHandle loaded = music_load_module_bytes("other.xm", xm::write_module(m));
        ASSERT_NE(loaded, nullptr) << music_error_text(music_last_error());
        EXPECT_EQ(music_last_error(), kMusicOk);
        EXPECT_TRUE(music_free_module(loaded));
    }
    // A file cut inside its sample data is the player's to judge, and it plays it.
    const std::vector<uint8_t> good = xm::write_module(fixture_module());
    MusicModuleHandle cut_samples = music_load_module_bytes("cut.xm", cut(good, good.size() - 100));
    ASSERT_NE(cut_samples, nullptr) << music_error_text(music_last_error());
    EXPECT_TRUE(music_free_module(cut_samples));
    // Cut inside a pattern, it is refused with the name given.
    EXPECT_EQ(music_load_module_bytes("cut.xm", cut(good, 400)), nullptr);
    EXPECT_STREQ(music_error_text(music_last_error()), "cut.xm: file is truncated in pattern 1");
}

TEST(MusicLoad, TheSongCheckSaysWhatTheShowNeedsAndWhatTheSongHas) {
    virtual_backend_install({});
    music_startup();
    // Orders 0..3 play patterns 0, 1, 2, 1 of 8, 4 and 6 rows.
    MusicModuleHandle m = music_load_module_bytes("song.xm", xm::write_module(fixture_module()));
    ASSERT_NE(m, nullptr);
    struct Case {
        MusicSongNeeds needs;
        const char* message;  // nullptr: the song has what is needed
    };
    const Case cases[] = {
        {{4, 6, {1, 2}}, nullptr},
        {{4, 8, {0, 3}}, nullptr},  // the first position is enough
        {{4, 4, {3, 1}}, nullptr},  // the second one as well
        {{5, 1, {0, 1}}, "song.xm: the show needs 5 song positions; this song has 4"},
        {{46, 49, {15, 16}}, "song.xm: the show needs 46 song positions; this song has 4"},
        {{4, 7, {1, 2}},
         "song.xm: the show needs a pattern of 7 rows at song position 1 or 2; this song has 4 and "
         "6 rows there"},
        // A position past the order list has no rows.
        {{4, 1, {9, 10}},
         "song.xm: the show needs a pattern of 1 rows at song position 9 or 10; this song has 0 "
         "and 0 rows there"},
    };
    for (const Case& c : cases) {
        const bool ok = music_check_song(m, c.needs);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << music_error_text(music_last_error());
            EXPECT_EQ(music_last_error(), kMusicOk);
        } else {
            EXPECT_FALSE(ok) << c.message;
            EXPECT_EQ(music_last_error(), kMusicSongTooShort);
            EXPECT_STREQ(music_error_text(music_last_error()), c.message);
        }
    }
    // An order naming a pattern the file does not hold is skipped by the player: it has no rows.
    std::vector<uint8_t> bytes = xm::write_module(fixture_module());
    bytes[80 + 1] = 9;
    MusicModuleHandle missing = music_load_module_bytes("song.xm", bytes);
    ASSERT_NE(missing, nullptr) << music_error_text(music_last_error());
    EXPECT_FALSE(music_check_song(missing, {4, 4, {1, 1}}));
    EXPECT_TRUE(music_check_song(missing, {4, 4, {1, 3}}));
    EXPECT_FALSE(music_check_song(nullptr, {1, 1, {0, 0}}));
    EXPECT_EQ(music_last_error(), kMusicBadHandle);
    EXPECT_TRUE(music_free_module(missing));
    EXPECT_TRUE(music_free_module(m));
}

TEST(MusicKit, CallsOutOfOrderFailWithTheirCode) {
    virtual_backend_install({});
    music_startup();
    music_close();
    EXPECT_FALSE(music_start_timer(kRefreshRateMhz, true));
    EXPECT_EQ(music_last_error(), kMusicNotInitialised);
    const std::string path = write_file("order.xm", xm::write_module(fixture_module()));
    MusicModuleHandle m = music_load_module(path.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(music_play_module(m, true), 0u);
    EXPECT_EQ(music_last_error(), kMusicNotInitialised);
    EXPECT_STREQ(music_error_text(kMusicFileMissing), "File does not exist");
    EXPECT_TRUE(music_free_module(m));
    EXPECT_TRUE(music_close());  // closing twice is harmless
    std::filesystem::remove(path);
}

TEST(MusicKit, RefreshRateIsThePlatformsOrZero) {
    const struct {
        uint32_t platform, expected;
    } cases[] = {{70000, 70000}, {0, 0}, {60000, 60000}, {34999, 0}, {250001, 0}};
    for (const auto& c : cases) {
        VirtualOptions options;
        options.refresh_rate_mhz = c.platform;
        virtual_backend_install(options);
        EXPECT_EQ(music_refresh_rate(), c.expected) << c.platform;
    }
}

// The setup step asks through the installed function: its answer and its choices, checked
// against the settings table, are what the kit and the display then use.
bool AskLeaves = false;
int AskedRate = 0;
bool ask_for_test(Settings& chosen) {
    AskedRate = chosen.get(SettingId::Rate);
    chosen.set(SettingId::Rate, 22050);
    chosen.set(SettingId::Interpolation, 3);    // no such choice: the default
    chosen.set(SettingId::VisualOffset, 1000);  // clamped to the range
    chosen.set(SettingId::Scale, static_cast<int>(ScaleMode::Nearest43));
    return !AskLeaves;
}

TEST(MusicKit, SetupAsksThroughTheInstalledFunction) {
    virtual_backend_install(VirtualOptions{});
    music_startup();
    Display = DisplayOptions{};
    const Settings before = ChosenSettings;

    // Nothing installed: nothing asked, the settings stand.
    music_install_setup(nullptr);
    MusicConfig.rate_hz = 44100;
    EXPECT_TRUE(music_config_screen());
    EXPECT_EQ(MusicConfig.rate_hz, 44100);

    music_install_setup(ask_for_test);
    AskLeaves = true;
    EXPECT_FALSE(music_config_screen());
    EXPECT_EQ(music_last_error(), 0);
    EXPECT_EQ(MusicConfig.rate_hz, 44100) << "the choices of a screen left are not taken";

    AskLeaves = false;
    ChosenSettings.set(SettingId::Rate, 44100);
    EXPECT_TRUE(music_config_screen());
    EXPECT_EQ(AskedRate, 44100) << "the screen starts from the chosen settings";
    EXPECT_EQ(MusicConfig.rate_hz, 22050);
    EXPECT_EQ(MusicConfig.interpolation, 8);
    EXPECT_EQ(Display.visual_offset_ms, 100);
    EXPECT_EQ(Display.scale, ScaleMode::Nearest43);
    EXPECT_EQ(ChosenSettings.get(SettingId::Rate), 22050);
    music_install_setup(nullptr);
    ChosenSettings = before;
}

// The live path: the SDL backend's output paced by the clock on its own thread, polled from
// the main thread in real time.
std::thread::id main_thread_id;
std::vector<SyncCall> live_calls;
bool live_calls_on_main_thread = true;
void record_live_sync(uint32_t value, uint32_t position, uint32_t row) {
    live_calls_on_main_thread =
        live_calls_on_main_thread && std::this_thread::get_id() == main_thread_id;
    live_calls.push_back({value, position, row, 0});
}

void play_live(bool no_sound) {
    live_calls.clear();
    live_calls_on_main_thread = true;
    sdl_backend_install();
    music_startup();
    MusicConfig.no_sound = no_sound;
    ASSERT_TRUE(music_init()) << music_error_text(music_last_error());
    const std::string path = write_file("live.xm", xm::write_module(fixture_module()));
    MusicModuleHandle m = music_load_module(path.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(music_start_timer(kRefreshRateMhz, true));
    const uint32_t h = music_play_module(m, true);
    ASSERT_NE(h, 0u);
    main_thread_id = std::this_thread::get_id();
    ASSERT_TRUE(music_set_sync_callback(h, record_live_sync));
    const auto start = std::chrono::steady_clock::now();
    MusicStatus s{};
    uint32_t last_row_index = 0;
    bool monotonic = true;
    // The song's first pass is 440 ms; stop once it has reached position 2, row 1.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        delay_ms(2);
        ASSERT_TRUE(music_get_status(h, &s));
        const uint32_t row_index = s.position * 100 + s.row;
        monotonic = monotonic && row_index >= last_row_index;
        last_row_index = row_index;
        if (s.position == 2 && s.row >= 1) break;
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(s.position, 2u);
    EXPECT_TRUE(monotonic);
    // Row 13 starts at 260 ms of music: the clock plays it in about real time.
    EXPECT_GT(elapsed_ms, 200.0);
    EXPECT_LT(elapsed_ms, 1500.0);
    ASSERT_EQ(live_calls.size(), 5u);
    EXPECT_EQ(live_calls[1].value, 7u);
    EXPECT_EQ(live_calls[4].position, 2u);
    EXPECT_TRUE(live_calls_on_main_thread);
    EXPECT_TRUE(music_set_sync_callback(h, nullptr));
    EXPECT_TRUE(music_stop_module(h));
    EXPECT_TRUE(music_free_module(m));
    EXPECT_TRUE(music_close());
    std::filesystem::remove(path);
}

TEST(MusicLive, NoSoundPlaysAgainstTheClockAndDeliversSyncsOnTheMainThread) { play_live(true); }

// The default device: a real one where there is sound hardware, else the fallback to the clock.
TEST(MusicLive, DefaultDeviceOrItsFallbackPlays) { play_live(false); }

}  // namespace
