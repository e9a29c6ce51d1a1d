// The music kit: XM playback over libopenmpt with the status as heard, the sync command
// (effect 32) delivered to a callback at safe points, looping, master volume and position jumps.
// Every operation that returns bool gives true on success; on failure music_last_error() holds
// the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"

struct MusicStatus {
    uint32_t position;  // song position (order list index)
    uint32_t pattern;
    uint32_t row;
    int32_t sync_value;  // parameter of the last sync command heard, -1 before the first
    uint32_t loop_count;
};

struct MusicModuleData;
// A loaded module (the driver keeps it in its global `MusicModule`).
using MusicModuleHandle = MusicModuleData*;
// Sync value, song position, row.
using MusicSyncCallback = void (*)(uint32_t sync_value, uint32_t position, uint32_t row);

// Error codes of music_last_error().
enum MusicError : int {
    kMusicOk = 0,
    kMusicFileMissing = 1,
    kMusicFileUnreadable = 2,
    kMusicNotXm = 3,
    kMusicBadHandle = 4,
    kMusicNoOutput = 5,
    kMusicNotInitialised = 6,
    kMusicStatusFailed = 7,
    kMusicSongTooShort = 8,
};

// What the setup screen chose (filled from the settings); music_init() opens the output with it.
struct MusicSettings {
    std::string device;  // "" = default device
    bool no_sound = false;
    bool no_device_found = false;  // no_sound because there was no playback device to choose
    int rate_hz = 48000;
    bool stereo = true;
    int interpolation = 8;  // libopenmpt filter taps: 1, 2, 4 or 8
};
extern MusicSettings MusicConfig;

bool music_startup();
// How long the song in this file plays once through, in milliseconds; 0 when it cannot be read.
// Leaves no error behind.
uint64_t music_file_length_ms(const char* file_name);
// When the song in this file, played from its start, reaches the first row of this position, in
// milliseconds; 0 when the file cannot be read or has no such position. Leaves no error behind.
uint64_t music_file_position_ms(const char* file_name, uint32_t position);
// How a front end asks the user: `chosen` comes preselected with ChosenSettings; true starts
// the show with what it then holds, false means the user left.
using MusicSetupAsk = bool (*)(Settings& chosen);
// Installed by the entry point before the show starts; nullptr: nothing is asked.
void music_install_setup(MusicSetupAsk ask);
// The sound-setup screen: asks through the installed function and, on start, keeps the
// normalised choices in ChosenSettings and fills MusicConfig and Display from them. With nothing
// installed the settings stand as they are. false with music_last_error() == 0: the user left.
bool music_config_screen();
int music_last_error();
const char* music_error_text(int code);
// Display refresh in thousandths of a hertz, 0 when not measurable.
uint32_t music_refresh_rate();
bool music_init();
MusicModuleHandle music_load_module(const char* file_name);
// The same from bytes already in memory; name stands for the file in messages.
MusicModuleHandle music_load_module_bytes(const char* name, std::vector<uint8_t> bytes);

// What a show timed by a song needs of it: so many song positions, and a pattern of at least
// `rows` rows at one of two positions. The check fails with a message that says what the show
// needs and what the song has (kMusicSongTooShort).
struct MusicSongNeeds {
    uint32_t positions;
    uint32_t rows;
    uint32_t rows_at_positions[2];
};
bool music_check_song(MusicModuleHandle module, const MusicSongNeeds& needs);
bool music_start_timer(uint32_t rate_mhz, bool display_sync);
// 0 on failure, else the handle (1..16).
uint32_t music_play_module(MusicModuleHandle module, bool loop);
bool music_get_status(uint32_t handle, MusicStatus* status);
bool music_set_position(uint32_t handle, uint32_t position);
bool music_set_volume(uint32_t handle, uint32_t volume);
bool music_set_sync_callback(uint32_t handle, MusicSyncCallback callback);
bool music_stop_module(uint32_t handle);
bool music_free_module(MusicModuleHandle module);
bool music_stop_timer();
bool music_close();
