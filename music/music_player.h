// The music kit's players, shared between its operations (music.cpp) and the rendering on the
// audio output's thread (music_player.cpp): modules, players, the history of what was rendered
// when, and the sync events waiting to be heard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <libopenmpt/libopenmpt.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "music/music.h"
#include "music/music_arena.h"
#include "music/xm_sync.h"
#include "platform/platform.h"

struct MusicModuleData {
    std::string file_name;
    std::vector<uint8_t> bytes;
    XmSongInfo song;
    // The library's load that accepted the file, kept for the first play: each load builds over
    // a megabyte of player state anew.
    std::unique_ptr<openmpt::module> first_player;
};

// 64 frames are 1.3 ms at 48 kHz: the finest step at which a row change can be placed, and
// shorter than the shortest tick (speed 1 at 255 BPM, 9.8 ms), so a chunk never holds two rows.
constexpr int kChunkFrames = 64;
constexpr int kMaxPlayers = 16;
// About 2.7 s of chunks at 48 kHz: far more than any output latency plus visual offset.
constexpr std::size_t kHistoryEntries = 2048;
// Sync events not yet heard; more than this means nobody reaches a safe point for a long
// time, and the oldest are dropped.
constexpr std::size_t kMaxPendingEvents = 4096;
// Anything larger is no module this player could use.
constexpr long kMaxModuleBytes = 256L << 20;
constexpr uint32_t kMaxVolume = 64;

struct HistoryEntry {
    uint64_t frame;  // output frame at which this status begins to be heard
    MusicStatus status;
};

struct SyncEvent {
    uint64_t frame;
    uint32_t handle;
    uint32_t value;
    uint32_t position;
    uint32_t row;
    // An event belongs to the callback set when its row is heard. Events already heard when the
    // callback changes keep the one they were heard with; the others take the player's at delivery.
    bool heard_callback_fixed = false;
    MusicSyncCallback heard_callback = nullptr;
};

// A player's state apart from its module: what a checkpoint copies as it is.
struct PlayerState {
    bool active = false;
    MusicModuleData* module = nullptr;
    bool loop = true;
    bool finished = false;
    MusicSyncCallback callback = nullptr;
    MusicStatus current{};         // as rendered up to the last chunk
    bool row_known = false;        // false until the first row has been rendered
    bool force_row_entry = false;  // the next row counts as entered even if it looks the same
    std::array<HistoryEntry, kHistoryEntries> history{};
    std::size_t history_count = 0;
    std::size_t history_next = 0;
};

// The module lives in the music arena (music_arena.h), with the MusicModuleData it plays.
struct Player : PlayerState {
    std::unique_ptr<openmpt::module> mod;
};

// The kit's state apart from its lock and players: what a checkpoint copies as it is.
struct MusicKitState {
    bool initialised = false;
    bool output_open = false;
    AudioFormat format;            // written by audio_open before the first render call
    uint64_t rendered_frames = 0;  // frames handed to the output since it was opened
    // The last moment the status was read for with the display's lead (main thread only).
    uint64_t last_present_target = 0;
    std::deque<SyncEvent> events;
    std::set<MusicModuleData*> modules;
};

struct MusicState : MusicKitState {
    std::mutex mutex;  // between the audio output's thread and the main thread
    std::array<Player, kMaxPlayers> players;
};

// The kit's one state: players, events and modules behind one lock.
extern MusicState music_state;

// Frame index of what the listener hears when a picture drawn now is shown.
uint64_t heard_target_frame();
// Adds the player's current status as heard from `frame` on.
void push_history(Player& p, uint64_t frame);
// The status heard at `frame`.
const MusicStatus& status_at(const Player& p, uint64_t frame);
// The platform's audio render function: every playing module, mixed, in 64-frame chunks.
void render_output(void* user, int16_t* out, int frames);
// The safe-point hook that hands heard sync events to their callbacks.
void deliver_sync_events();
// Stops a player and drops its events; the lock must be held.
void stop_player(Player& p, uint32_t handle);
