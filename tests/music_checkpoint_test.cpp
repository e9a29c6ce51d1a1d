// The music arena and the copies of the music kit: allocations in a scope land in the arena and
// come back from it whoever frees them, its bytes written back make it what it was, and a kit
// given back its copy renders, reports and syncs exactly as it did from the moment of the copy.
#include "music/music_checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "music/music.h"
#include "music/music_arena.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/platform_checkpoint.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/xm/xm_writer.h"

namespace {

bool in_arena(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return music_arena_base() != nullptr && b >= music_arena_base() &&
           b < music_arena_base() + music_arena_used();
}

struct alignas(64) Wide {
    uint8_t bytes[200];
};

TEST(MusicArena, TakesWhatIsAllocatedInAScopeAndNothingElse) {
    std::unique_ptr<std::vector<int>> inside;
    std::unique_ptr<Wide> wide;
    {
        MusicArenaScope scope;
        inside = std::make_unique<std::vector<int>>(1000, 7);
        wide = std::make_unique<Wide>();
        {
            MusicArenaScope nested;
            EXPECT_TRUE(in_arena(std::make_unique<int>(1).get()));
        }
        EXPECT_TRUE(in_arena(std::make_unique<int>(2).get()));
    }
    const auto outside = std::make_unique<std::vector<int>>(1000, 7);
    EXPECT_TRUE(in_arena(inside.get()));
    EXPECT_TRUE(in_arena(inside->data()));
    EXPECT_TRUE(in_arena(wide.get()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
    EXPECT_FALSE(in_arena(outside.get()));
    EXPECT_FALSE(in_arena(outside->data()));
    EXPECT_FALSE(music_arena_overflowed());
}

TEST(MusicArena, BlocksFreedOutsideTheScopeAreTakenAgainAtTheSameAddress) {
    const std::size_t sizes[] = {1, 16, 17, 1000, 70000, 300000};
    for (const std::size_t size : sizes) {
        void* first = nullptr;
        {
            MusicArenaScope scope;
            first = ::operator new(size);
        }
        ::operator delete(first);  // by its address, with no scope open
        MusicArenaScope scope;
        void* again = ::operator new(size);
        EXPECT_EQ(again, first) << size;
        ::operator delete(again);
    }
}

TEST(MusicArena, ItsBytesWrittenBackMakeItWhatItWas) {
    std::vector<uint32_t>* kept = nullptr;
    {
        MusicArenaScope scope;
        kept = new std::vector<uint32_t>(5000, 11);
    }
    std::vector<uint8_t> copy;
    music_arena_lock();
    const std::size_t used = music_arena_used_locked();
    copy.assign(music_arena_base(), music_arena_base() + used);
    music_arena_unlock();
    // Changed, and more taken, after the copy (the later vector is never freed: the write-back
    // below gives its blocks back).
    (*kept)[10] = 99;
    void* later_block = nullptr;
    {
        MusicArenaScope scope;
        later_block = (new std::vector<uint32_t>(3000, 5))->data();
    }

    music_arena_lock();
    uint8_t* at = music_arena_for_write(copy.size());
    if (at != nullptr) std::memcpy(at, copy.data(), copy.size());
    music_arena_unlock();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(music_arena_used(), used);
    // The vector is there again with its old contents, and what was taken after the copy is
    // free again: the next block of that size is the one the later vector had.
    EXPECT_EQ((*kept)[10], 11u);
    EXPECT_EQ(kept->size(), 5000u);
    void* next_block = nullptr;
    {
        MusicArenaScope scope;
        auto* next = new std::vector<uint32_t>(3000, 6);
        next_block = next->data();
        delete next;
    }
    EXPECT_EQ(next_block, later_block);
    delete kept;
}

// A song of two patterns with a sync command, and a tone whose vibrato and volume slides keep
// the mixer's state moving from row to row.
std::vector<uint8_t> song_bytes() {
    xm::Module m;
    m.name = "checkpoint test";
    m.channels = 2;
    m.speed = 3;
    m.tempo = 200;
    m.orders = {0, 1, 0, 1};
    m.patterns.emplace_back(16, 2);
    m.patterns.emplace_back(16, 2);
    m.patterns[0].at(0, 0) = {49, 1, 0, 0x04, 0x46};  // vibrato
    m.patterns[0].at(4, 1) = {61, 1, 0, 0x0A, 0x02};  // volume slide down
    m.patterns[0].at(8, 0) = {0, 0, 0, xm::kEffectSync, 66};
    m.patterns[1].at(0, 1) = {56, 1, 0, 0x01, 0x08};  // portamento up
    m.patterns[1].at(6, 0) = {0, 0, 0, xm::kEffectSync, 7};
    xm::Instrument ins;
    ins.name = "saw";
    xm::Sample s;
    s.sixteen_bit = true;
    for (int i = 0; i < 400; ++i) s.data16.push_back(static_cast<int16_t>(i * 150 - 30000));
    s.loop_type = 1;
    s.loop_start = 0;
    s.loop_length = 400;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    return xm::write_module(m);
}

struct Heard {
    std::vector<int16_t> samples;
    std::vector<MusicStatus> statuses;
    std::vector<uint32_t> syncs;
};
Heard* heard = nullptr;

void on_sync(uint32_t value, uint32_t, uint32_t) {
    if (heard != nullptr) heard->syncs.push_back(value);
}

// Plays on from now for `ms`, polling the status every 5 ms.
Heard play_for(uint64_t ms, uint32_t handle) {
    Heard h;
    heard = &h;
    // The sync events are delivered at the safe points of the waits.
    const uint64_t from = platform_now_ns();
    for (uint64_t t = 5; t <= ms; t += 5) {
        virtual_advance_to(from + t * 1000000);
        MusicStatus status{};
        EXPECT_TRUE(music_get_status(handle, &status));
        h.statuses.push_back(status);
    }
    heard = nullptr;
    return h;
}

bool same_statuses(const std::vector<MusicStatus>& a, const std::vector<MusicStatus>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].position != b[i].position || a[i].pattern != b[i].pattern ||
            a[i].row != b[i].row || a[i].sync_value != b[i].sync_value ||
            a[i].loop_count != b[i].loop_count) {
            return false;
        }
    }
    return true;
}

TEST(MusicCheckpoint, TheKitGivenItsCopyBackRendersAsItDidFromThere) {
    std::vector<int16_t>* sink = nullptr;
    VirtualOptions options;
    options.echo_console = false;
    options.on_audio = [&sink](const int16_t* samples, int frames, int channels) {
        if (sink != nullptr) sink->insert(sink->end(), samples, samples + frames * channels);
    };
    virtual_backend_install(options);
    ASSERT_TRUE(music_startup());
    ASSERT_TRUE(music_init());
    const MusicModuleHandle module = music_load_module_bytes("song.xm", song_bytes());
    ASSERT_NE(module, nullptr) << music_error_text(music_last_error());
    const uint32_t handle = music_play_module(module, true);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(music_set_sync_callback(handle, on_sync));
    play_for(700, handle);

    MusicCheckpoint copy;
    PlatformCheckpoint platform;
    ASSERT_TRUE(music_checkpoint_save(copy, nullptr));
    ASSERT_TRUE(platform_checkpoint_save(platform));
    std::vector<int16_t> first_samples;
    sink = &first_samples;
    const Heard first = play_for(2300, handle);
    sink = nullptr;
    ASSERT_FALSE(first.syncs.empty());

    // The kit goes elsewhere (another position, another volume, another module loaded) ...
    ASSERT_TRUE(music_set_position(handle, 3));
    ASSERT_TRUE(music_set_volume(handle, 20));
    ASSERT_NE(music_load_module_bytes("other.xm", song_bytes()), nullptr);
    std::vector<int16_t> elsewhere;
    sink = &elsewhere;
    play_for(300, handle);
    sink = nullptr;

    // ... and is given its copy back: the same statuses, syncs and samples as the first time.
    ASSERT_TRUE(music_checkpoint_restore(copy));
    platform_checkpoint_restore(platform);
    std::vector<int16_t> second_samples;
    sink = &second_samples;
    const Heard second = play_for(2300, handle);
    sink = nullptr;

    EXPECT_TRUE(same_statuses(first.statuses, second.statuses));
    EXPECT_EQ(first.syncs, second.syncs);
    ASSERT_GT(first_samples.size(), 100000u);
    EXPECT_TRUE(first_samples == second_samples);
    ASSERT_FALSE(elsewhere.empty());
    EXPECT_FALSE(std::equal(elsewhere.begin(), elsewhere.end(), first_samples.begin()));
    EXPECT_TRUE(music_close());
}

// Copies that change little share their pages: a second copy of the same state adds nothing but
// its own bookkeeping.
TEST(MusicCheckpoint, AnUnchangedArenaSharesEveryPage) {
    virtual_backend_install(VirtualOptions{});
    ASSERT_TRUE(music_startup());
    ASSERT_NE(music_load_module_bytes("song.xm", song_bytes()), nullptr);
    MusicCheckpoint a;
    MusicCheckpoint b;
    ASSERT_TRUE(music_checkpoint_save(a, nullptr));
    ASSERT_TRUE(music_checkpoint_save(b, &a));
    std::set<const void*> seen;
    EXPECT_EQ(a.arena.count_new_bytes(seen), a.arena.size());
    EXPECT_GT(a.arena.size(), 100000u);
    EXPECT_EQ(b.arena.count_new_bytes(seen), 0u);
    EXPECT_TRUE(music_close());
}

}  // namespace
