// The music kit's operations over libopenmpt: loading and checking modules, opening the output,
// starting, steering and stopping players, and the status as heard. The rendering itself is in
// music_player.cpp.
#include "music/music.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "music/music_internal.h"
#include "music/music_player.h"
#include "platform/platform.h"

MusicSettings MusicConfig;

namespace {

int last_error = kMusicOk;
std::string error_detail;  // the message of last_error, with the file name where there is one

// libopenmpt keeps a reference to its log for the module's whole life; its messages are not
// shown (a file it refuses gets our own one-line message).
std::ostream quiet_log(nullptr);

bool fail(int code, std::string detail = {}) {
    last_error = code;
    error_detail = std::move(detail);
    return false;
}

void succeed() {
    last_error = kMusicOk;
    error_detail.clear();
}

Player* player_for(uint32_t handle) {
    if (handle == 0 || handle > kMaxPlayers) return nullptr;
    Player& p = music_state.players[handle - 1];
    return p.active ? &p : nullptr;
}

bool bad_handle(uint32_t handle) {
    return fail(kMusicBadHandle, "no module is playing with handle " + std::to_string(handle));
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

bool read_whole_file(const char* file_name, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(file_name, "rb");
    if (f == nullptr) {
        if (errno == ENOENT) return fail(kMusicFileMissing);
        return fail(kMusicFileUnreadable, std::string(file_name) + ": cannot be opened (" +
                                              system_error_text(errno) + ")");
    }
    uint8_t block[65536];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, f);
        bytes.insert(bytes.end(), block, block + got);
        if (static_cast<long>(bytes.size()) > kMaxModuleBytes) {
            std::fclose(f);
            return fail(kMusicNotXm, std::string(file_name) + ": file is too large for a module");
        }
        if (got < sizeof block) break;
    }
    const bool read_error = std::ferror(f) != 0;
    const int error_number = errno;
    std::fclose(f);
    if (read_error) {
        return fail(kMusicFileUnreadable, std::string(file_name) + ": cannot be read (" +
                                              system_error_text(error_number) + ")");
    }
    return true;
}

// The song's length and subsongs are never asked for: the library need not work them out.
const std::map<std::string, std::string> kLoadSettings = {{"load.skip_subsongs_init", "1"}};

std::unique_ptr<openmpt::module> open_player_module(MusicModuleData& data, bool loop) {
    MusicArenaScope arena;
    std::unique_ptr<openmpt::module> mod = std::move(data.first_player);
    if (!mod) mod = std::make_unique<openmpt::module>(data.bytes, quiet_log, kLoadSettings);
    mod->set_repeat_count(0);
    // "continue": a read returns 0 at the song's end and the next goes on from the restart
    // position, which is where loops are counted. The default fade-out would add a tail.
    mod->ctl_set_text("play.at_end", loop ? "continue" : "stop");
    // No dither: the same module gives the same samples on every run.
    mod->ctl_set_integer("dither", 0);
    int taps = MusicConfig.interpolation;
    if (taps != 1 && taps != 2 && taps != 4 && taps != 8) taps = 8;
    mod->set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, taps);
    return mod;
}

}  // namespace

void music_clear_error() { succeed(); }

uint64_t music_file_length_ms(const char* file_name) {
    std::vector<uint8_t> bytes;
    uint64_t length_ms = 0;
    if (read_whole_file(file_name, bytes)) {
        try {
            const openmpt::module mod(bytes, quiet_log);
            length_ms = static_cast<uint64_t>(mod.get_duration_seconds() * 1000.0);
        } catch (const std::exception&) {
            length_ms = 0;
        }
    }
    // A file that cannot be read is reported when the show loads it.
    succeed();
    return length_ms;
}

uint64_t music_file_position_ms(const char* file_name, uint32_t position) {
    std::vector<uint8_t> bytes;
    uint64_t at_ms = 0;
    if (read_whole_file(file_name, bytes)) {
        try {
            openmpt::module mod(bytes, quiet_log);
            if (position < static_cast<uint32_t>(mod.get_num_orders())) {
                const double seconds =
                    mod.set_position_order_row(static_cast<int32_t>(position), 0);
                if (std::isfinite(seconds) && seconds >= 0) {
                    at_ms = static_cast<uint64_t>(seconds * 1000.0);
                }
            }
        } catch (const std::exception&) {
            at_ms = 0;
        }
    }
    succeed();
    return at_ms;
}

bool music_startup() {
    MusicConfig = MusicSettings{};
    succeed();
    return true;
}

int music_last_error() { return last_error; }

// Deviation: Music errors
const char* music_error_text(int code) {
    if (code == last_error && !error_detail.empty()) return error_detail.c_str();
    switch (code) {
        case kMusicOk:
            return "No error";
        case kMusicFileMissing:
            return "File does not exist";
        case kMusicFileUnreadable:
            return "Unable to read file";
        case kMusicNotXm:
            return "Not a valid XM module";
        case kMusicBadHandle:
            return "Invalid module or play handle";
        case kMusicNoOutput:
            return "No sound output could be opened";
        case kMusicNotInitialised:
            return "Music system not initialised";
        case kMusicStatusFailed:
            return "Unable to read the play status";
        case kMusicSongTooShort:
            return "The song is too short for the show";
        default:
            return "Unknown music error";
    }
}

uint32_t music_refresh_rate() {
    const uint32_t rate = platform_refresh_rate_mhz();
    // A rate outside what a display can run at is a failed measurement.
    if (rate < 35000 || rate > 250000) return 0;
    return rate;
}

bool music_init() {
    if (music_state.initialised) {
        succeed();
        return true;
    }
    AudioFormat wanted;
    wanted.rate_hz =
        MusicConfig.rate_hz >= 8000 && MusicConfig.rate_hz <= 192000 ? MusicConfig.rate_hz : 48000;
    wanted.channels = MusicConfig.stereo ? 2 : 1;
    music_state.rendered_frames = 0;
    music_state.last_present_target = 0;
    music_state.events.clear();
    std::string error;
    bool open = false;
    // The output writes the format it obtained into music_state.format before it calls the
    // renderer.
    if (!MusicConfig.no_sound) {
        music_state.format = wanted;
        open = audio_open(MusicConfig.device.c_str(), music_state.format, render_output, nullptr,
                          error);
    }
    if (!open) {
        // Deviation: No sound device
        // No usable device: the show still runs, timed by the music against the clock.
        music_state.format = wanted;
        std::string silent_error;
        open = audio_open(nullptr, music_state.format, render_output, nullptr, silent_error);
        if (!open) {
            return fail(kMusicNoOutput, "No sound output could be opened: " +
                                            (error.empty() ? silent_error : error));
        }
        // Said once, in the program's own words: a show without sound that the user did not
        // choose.
        if (!MusicConfig.no_sound) {
            std::fprintf(stderr,
                         "sarvel: the sound device cannot be opened (%s); the show plays without "
                         "sound\n",
                         error.empty() ? "no reason given" : error.c_str());
        } else if (MusicConfig.no_device_found) {
            std::fputs("sarvel: no sound device was found; the show plays without sound\n", stderr);
        }
    }
    music_state.output_open = true;
    music_state.initialised = true;
    platform_set_safe_point_hook(deliver_sync_events);
    succeed();
    return true;
}

MusicModuleHandle music_load_module(const char* file_name) {
    if (file_name == nullptr || *file_name == '\0') {
        fail(kMusicFileMissing);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole_file(file_name, bytes)) return nullptr;
    return music_load_module_bytes(file_name, std::move(bytes));
}

MusicModuleHandle music_load_module_bytes(const char* name, std::vector<uint8_t> bytes) {
    const std::string file_name = name == nullptr ? "" : name;
    std::unique_ptr<MusicModuleData> data;
    std::string error;
    bool song_read = false;
    bool library_failed = false;
    bool no_song = false;
    {
        // The module's data and the library's load live in the arena, where a checkpoint finds
        // them; the messages below are made outside it.
        MusicArenaScope arena;
        data = std::make_unique<MusicModuleData>();
        data->file_name = file_name;
        data->bytes.assign(bytes.begin(), bytes.end());
        song_read = read_xm_song_info(data->bytes.data(), data->bytes.size(), data->song, error);
        if (song_read) {
            try {
                data->first_player =
                    std::make_unique<openmpt::module>(data->bytes, quiet_log, kLoadSettings);
                no_song = data->first_player->get_num_orders() <= 0;
            } catch (const std::exception& e) {
                library_failed = true;
                error = e.what();
            }
        }
    }
    if (!song_read) {
        fail(kMusicNotXm, file_name + ": " + error);
        return nullptr;
    }
    if (library_failed) {
        fail(kMusicNotXm, file_name + ": not a playable XM module (" + error + ")");
        return nullptr;
    }
    if (no_song) {
        fail(kMusicNotXm, file_name + ": module has no song to play");
        return nullptr;
    }
    MusicModuleData* module = data.release();
    {
        std::lock_guard<std::mutex> lock(music_state.mutex);
        music_state.modules.insert(module);
    }
    succeed();
    return module;
}

// Deviation: Songs too short for the show
bool music_check_song(MusicModuleHandle module, const MusicSongNeeds& needs) {
    {
        std::lock_guard<std::mutex> lock(music_state.mutex);
        if (music_state.modules.count(module) == 0) {
            return fail(kMusicBadHandle, "that module is not loaded");
        }
    }
    const XmSongInfo& song = module->song;
    const std::string& name = module->file_name;
    if (song.orders.size() < needs.positions) {
        return fail(kMusicSongTooShort,
                    name + ": the show needs " + std::to_string(needs.positions) +
                        " song positions; this song has " + std::to_string(song.orders.size()));
    }
    // An order naming a pattern that the file does not hold is skipped by the player: no rows.
    uint32_t rows[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const uint32_t position = needs.rows_at_positions[i];
        if (position < song.orders.size() && song.orders[position] < song.pattern_rows.size()) {
            rows[i] = song.pattern_rows[song.orders[position]];
        }
    }
    if (rows[0] < needs.rows && rows[1] < needs.rows) {
        return fail(kMusicSongTooShort, name + ": the show needs a pattern of " +
                                            std::to_string(needs.rows) + " rows at song position " +
                                            std::to_string(needs.rows_at_positions[0]) + " or " +
                                            std::to_string(needs.rows_at_positions[1]) +
                                            "; this song has " + std::to_string(rows[0]) + " and " +
                                            std::to_string(rows[1]) + " rows there");
    }
    succeed();
    return true;
}

bool music_start_timer(uint32_t, bool) {
    if (!music_state.initialised) return fail(kMusicNotInitialised);
    // The players are paced by the audio output: there is no timer of the kit's own to start.
    succeed();
    return true;
}

uint32_t music_play_module(MusicModuleHandle module, bool loop) {
    if (!music_state.initialised) {
        fail(kMusicNotInitialised);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(music_state.mutex);
        if (music_state.modules.count(module) == 0) {
            fail(kMusicBadHandle, "that module is not loaded");
            return 0;
        }
    }
    std::unique_ptr<openmpt::module> mod;
    try {
        mod = open_player_module(*module, loop);
    } catch (const std::exception& e) {
        fail(kMusicNotXm, module->file_name + ": cannot be played (" + e.what() + ")");
        return 0;
    }
    std::lock_guard<std::mutex> lock(music_state.mutex);
    for (std::size_t i = 0; i < music_state.players.size(); ++i) {
        Player& p = music_state.players[i];
        if (p.active) continue;
        p = Player{};
        p.active = true;
        p.module = module;
        p.loop = loop;
        p.current.position = 0;
        p.current.pattern = module->song.orders.empty() ? 0 : module->song.orders[0];
        p.current.row = 0;
        p.current.sync_value = -1;
        p.current.loop_count = 0;
        p.mod = std::move(mod);
        // Until the first chunk is heard, the song is heard at its start.
        push_history(p, music_state.rendered_frames);
        succeed();
        return static_cast<uint32_t>(i + 1);
    }
    fail(kMusicBadHandle, "all " + std::to_string(kMaxPlayers) + " play handles are in use");
    return 0;
}

bool music_get_status(uint32_t handle, MusicStatus* status) {
    if (status == nullptr) return fail(kMusicStatusFailed);
    const uint64_t target = heard_target_frame();
    std::lock_guard<std::mutex> lock(music_state.mutex);
    const Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    *status = status_at(*p, target);
    succeed();
    return true;
}

bool music_set_position(uint32_t handle, uint32_t position) {
    std::lock_guard<std::mutex> lock(music_state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    const std::size_t orders = p->module->song.orders.size();
    if (position >= orders) {
        return fail(kMusicBadHandle, "song position " + std::to_string(position) +
                                         " is beyond the order list (" + std::to_string(orders) +
                                         " entries)");
    }
    {
        MusicArenaScope arena;
        p->mod->set_position_order_row(static_cast<int32_t>(position), 0);
    }
    // Row 0 of the new position is entered even when it is the row that was playing.
    p->force_row_entry = true;
    p->finished = false;
    succeed();
    return true;
}

bool music_set_volume(uint32_t handle, uint32_t volume) {
    std::lock_guard<std::mutex> lock(music_state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    volume = std::min(volume, kMaxVolume);
    // Volume v of 64 is a gain of 2000 * log10(v / 64) millibel: 32 is -6.02 dB, half amplitude.
    const int32_t gain_mb =
        volume == 0 ? INT32_MIN
                    : static_cast<int32_t>(std::lround(2000.0 * std::log10(volume / 64.0)));
    {
        MusicArenaScope arena;
        p->mod->set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL, gain_mb);
    }
    succeed();
    return true;
}

bool music_set_sync_callback(uint32_t handle, MusicSyncCallback callback) {
    const uint64_t heard = heard_target_frame();
    std::lock_guard<std::mutex> lock(music_state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    // Rows heard by now stay with the callback they were heard with; rows still to be heard
    // (rendered ahead of the speaker) go to the new one, or to none.
    for (SyncEvent& e : music_state.events) {
        if (e.handle == handle && e.frame <= heard && !e.heard_callback_fixed) {
            e.heard_callback_fixed = true;
            e.heard_callback = p->callback;
        }
    }
    p->callback = callback;
    succeed();
    return true;
}

bool music_stop_module(uint32_t handle) {
    std::lock_guard<std::mutex> lock(music_state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    stop_player(*p, handle);
    succeed();
    return true;
}

bool music_free_module(MusicModuleHandle module) {
    {
        std::lock_guard<std::mutex> lock(music_state.mutex);
        if (music_state.modules.count(module) == 0) {
            return fail(kMusicBadHandle, "that module is not loaded");
        }
        // A module still playing stops first: nothing may render from freed data.
        for (std::size_t i = 0; i < music_state.players.size(); ++i) {
            Player& p = music_state.players[i];
            if (p.active && p.module == module) stop_player(p, static_cast<uint32_t>(i + 1));
        }
        music_state.modules.erase(module);
    }
    delete module;
    succeed();
    return true;
}

bool music_stop_timer() {
    succeed();
    return true;
}

bool music_close() {
    if (music_state.initialised) {
        platform_set_safe_point_hook(nullptr);
    }
    // Closing the output joins its thread, which takes the lock: it must not be held here.
    if (music_state.output_open) {
        audio_close();
        music_state.output_open = false;
    }
    {
        std::lock_guard<std::mutex> lock(music_state.mutex);
        for (std::size_t i = 0; i < music_state.players.size(); ++i) {
            if (music_state.players[i].active)
                stop_player(music_state.players[i], static_cast<uint32_t>(i + 1));
        }
        music_state.events.clear();
    }
    music_state.initialised = false;
    succeed();
    return true;
}
