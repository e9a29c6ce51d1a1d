// The music kit over libopenmpt: modules rendered in 64-frame chunks on whatever thread the
// platform's audio output calls from, a short history of (frame, status) so that polls see the
// status being heard, and sync events handed to the callback at the platform's safe points.
#include "music/music.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "music/music_internal.h"
#include "music/xm_sync.h"
#include "platform/platform.h"

MusicSettings MusicConfig;

struct MusicModuleData {
    std::string file_name;
    std::vector<uint8_t> bytes;
    XmSongInfo song;
    // The library's load that accepted the file, kept for the first play: each load builds over
    // a megabyte of player state anew.
    std::unique_ptr<openmpt::module> first_player;
};

namespace {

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

struct Player {
    bool active = false;
    MusicModuleData* module = nullptr;
    std::unique_ptr<openmpt::module> mod;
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

struct MusicState {
    std::mutex mutex;  // between the audio output's thread and the main thread
    bool initialised = false;
    bool output_open = false;
    bool timer_running = false;
    uint32_t timer_rate_mhz = 0;
    AudioFormat format;            // written by audio_open before the first render call
    uint64_t rendered_frames = 0;  // frames handed to the output since it was opened
    // The last moment the status was read for with the display's lead (main thread only).
    uint64_t last_present_target = 0;
    std::array<Player, kMaxPlayers> players;
    std::deque<SyncEvent> events;
    std::set<MusicModuleData*> modules;
};

MusicState state;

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

// Frame index of what the listener hears when a picture drawn now is shown, moved by the
// display's visual offset. Half a refresh more makes a change land on the refresh nearest to it.
uint64_t heard_target_frame() {
    const uint64_t heard = audio_heard_frames();
    const uint64_t present_ns = platform_present_lead_ns();
    const int64_t lead_ns = present_ns == 0
                                ? 0
                                : static_cast<int64_t>(present_ns) +
                                      static_cast<int64_t>(500000000000ull / kRefreshRateMhz);
    const int64_t offset =
        static_cast<int64_t>(Display.visual_offset_ms) * state.format.rate_hz / 1000 +
        lead_ns * state.format.rate_hz / 1000000000;
    const bool before_start = offset < 0 && static_cast<uint64_t>(-offset) > heard;
    const uint64_t target = before_start ? 0 : heard + static_cast<uint64_t>(offset);
    if (present_ns == 0) return target;
    // The heard frames come from the audio clock and the lead from the display's, so their sum
    // can step back a little when the two jitter against each other: the status never goes back.
    if (target > state.last_present_target) state.last_present_target = target;
    return state.last_present_target;
}

void push_history(Player& p, uint64_t frame) {
    p.history[p.history_next] = {frame, p.current};
    p.history_next = (p.history_next + 1) % kHistoryEntries;
    if (p.history_count < kHistoryEntries) ++p.history_count;
}

const MusicStatus& status_at(const Player& p, uint64_t frame) {
    // Newest first; the oldest entry answers for anything before it (the song's start).
    std::size_t index = (p.history_next + kHistoryEntries - 1) % kHistoryEntries;
    for (std::size_t n = 0; n + 1 < p.history_count; ++n) {
        if (p.history[index].frame <= frame) return p.history[index].status;
        index = (index + kHistoryEntries - 1) % kHistoryEntries;
    }
    return p.history[index].status;
}

// After a chunk: the row now playing, and for a newly entered row its sync commands.
void publish(Player& p, uint32_t handle, uint64_t frame) {
    const int32_t order = p.mod->get_current_order();
    const int32_t pattern = p.mod->get_current_pattern();
    const int32_t row = p.mod->get_current_row();
    if (order < 0 || pattern < 0 || row < 0) return;
    const bool entered = !p.row_known || p.force_row_entry ||
                         static_cast<uint32_t>(order) != p.current.position ||
                         static_cast<uint32_t>(pattern) != p.current.pattern ||
                         static_cast<uint32_t>(row) != p.current.row;
    p.row_known = true;
    p.force_row_entry = false;
    p.current.position = static_cast<uint32_t>(order);
    p.current.pattern = static_cast<uint32_t>(pattern);
    p.current.row = static_cast<uint32_t>(row);
    if (entered) {
        const XmSyncRange cells =
            xm_sync_cells_at(p.module->song, p.current.pattern, p.current.row);
        for (const XmSyncCell* c = cells.first; c != cells.last; ++c) {
            p.current.sync_value = c->param;
            if (state.events.size() >= kMaxPendingEvents) state.events.pop_front();
            state.events.push_back({frame, handle, c->param, p.current.position, p.current.row});
        }
    }
    push_history(p, frame);
}

// Renders n frames of one player. A read that returns 0 is the song's end: with looping the
// next read goes on from the restart position.
void render_player(Player& p, int16_t* out, int n, int channels, int rate_hz) {
    int done = 0;
    bool ended_without_sound = false;
    while (done < n) {
        const std::size_t want = static_cast<std::size_t>(n - done);
        int16_t* dst = out + static_cast<std::ptrdiff_t>(done) * channels;
        const std::size_t got = channels == 2 ? p.mod->read_interleaved_stereo(rate_hz, want, dst)
                                              : p.mod->read(rate_hz, want, dst);
        if (got == 0) {
            // Two ends with nothing between: a song without any playable row; stop, never spin.
            if (!p.loop || ended_without_sound) {
                p.finished = true;
                std::fill(dst, out + static_cast<std::ptrdiff_t>(n) * channels, int16_t{0});
                return;
            }
            ended_without_sound = true;
            ++p.current.loop_count;
            p.force_row_entry = true;
            continue;
        }
        ended_without_sound = false;
        done += static_cast<int>(got);
    }
}

void render_chunk(int16_t* out, int n) {
    const int channels = state.format.channels;
    const int samples = n * channels;
    std::fill(out, out + samples, int16_t{0});
    int16_t scratch[kChunkFrames * 2];
    int playing = 0;
    for (Player& p : state.players) {
        if (!p.active || p.finished) continue;
        // The first player renders straight into the output; others are mixed in, clipped.
        int16_t* target = playing == 0 ? out : scratch;
        render_player(p, target, n, channels, state.format.rate_hz);
        if (playing > 0) {
            for (int i = 0; i < samples; ++i) {
                const int sum = out[i] + scratch[i];
                out[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
            }
        }
        ++playing;
    }
    state.rendered_frames += static_cast<uint64_t>(n);
    for (std::size_t i = 0; i < state.players.size(); ++i) {
        Player& p = state.players[i];
        if (p.active && !p.finished)
            publish(p, static_cast<uint32_t>(i + 1), state.rendered_frames);
    }
}

void render_output(void*, int16_t* out, int frames) {
    std::lock_guard<std::mutex> lock(state.mutex);
    const int channels = state.format.channels;
    try {
        for (int done = 0; done < frames; done += kChunkFrames) {
            render_chunk(out + static_cast<std::ptrdiff_t>(done) * channels,
                         std::min(kChunkFrames, frames - done));
        }
    } catch (const std::exception&) {
        // The library failed while rendering: that player stops, the output goes on silent.
        for (Player& p : state.players) p.finished = p.finished || p.active;
        std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * channels, int16_t{0});
    }
}

// The safe-point hook: hands every sync event that has been heard to its callback, one at a
// time and without the lock, so that the callback may wait, draw or call the kit.
void deliver_sync_events() {
    for (;;) {
        const uint64_t target = heard_target_frame();
        SyncEvent event{};
        MusicSyncCallback callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.events.empty() || state.events.front().frame > target) return;
            event = state.events.front();
            state.events.pop_front();
            const Player& p = state.players[event.handle - 1];
            if (p.active) callback = event.heard_callback_fixed ? event.heard_callback : p.callback;
        }
        if (callback != nullptr) callback(event.value, event.position, event.row);
    }
}

Player* player_for(uint32_t handle) {
    if (handle == 0 || handle > kMaxPlayers) return nullptr;
    Player& p = state.players[handle - 1];
    return p.active ? &p : nullptr;
}

bool bad_handle(uint32_t handle) {
    return fail(kMusicBadHandle, "no module is playing with handle " + std::to_string(handle));
}

// Must be called with the lock held.
void stop_player(Player& p, uint32_t handle) {
    p = Player{};
    std::erase_if(state.events, [&](const SyncEvent& e) { return e.handle == handle; });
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
    if (state.initialised) {
        succeed();
        return true;
    }
    AudioFormat wanted;
    wanted.rate_hz =
        MusicConfig.rate_hz >= 8000 && MusicConfig.rate_hz <= 192000 ? MusicConfig.rate_hz : 48000;
    wanted.channels = MusicConfig.stereo ? 2 : 1;
    state.rendered_frames = 0;
    state.last_present_target = 0;
    state.events.clear();
    std::string error;
    bool open = false;
    // The output writes the format it obtained into state.format before it calls the renderer.
    if (!MusicConfig.no_sound) {
        state.format = wanted;
        open = audio_open(MusicConfig.device.c_str(), state.format, render_output, nullptr, error);
    }
    if (!open) {
        // No usable device: the show still runs, timed by the music against the clock.
        state.format = wanted;
        std::string silent_error;
        open = audio_open(nullptr, state.format, render_output, nullptr, silent_error);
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
    state.output_open = true;
    state.initialised = true;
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
    auto data = std::make_unique<MusicModuleData>();
    data->file_name = name == nullptr ? "" : name;
    data->bytes = std::move(bytes);
    std::string error;
    if (!read_xm_song_info(data->bytes.data(), data->bytes.size(), data->song, error)) {
        fail(kMusicNotXm, data->file_name + ": " + error);
        return nullptr;
    }
    try {
        data->first_player =
            std::make_unique<openmpt::module>(data->bytes, quiet_log, kLoadSettings);
        if (data->first_player->get_num_orders() <= 0) {
            fail(kMusicNotXm, data->file_name + ": module has no song to play");
            return nullptr;
        }
    } catch (const std::exception& e) {
        fail(kMusicNotXm, data->file_name + ": not a playable XM module (" + e.what() + ")");
        return nullptr;
    }
    MusicModuleData* module = data.release();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.modules.insert(module);
    }
    succeed();
    return module;
}

bool music_check_song(MusicModuleHandle module, const MusicSongNeeds& needs) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.modules.count(module) == 0) {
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

bool music_start_timer(uint32_t rate_mhz, bool) {
    if (!state.initialised) return fail(kMusicNotInitialised);
    // The player is paced by the audio output; the display rate is kept only for reference.
    state.timer_running = true;
    state.timer_rate_mhz = rate_mhz;
    succeed();
    return true;
}

uint32_t music_play_module(MusicModuleHandle module, bool loop) {
    if (!state.initialised) {
        fail(kMusicNotInitialised);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.modules.count(module) == 0) {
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
    std::lock_guard<std::mutex> lock(state.mutex);
    for (std::size_t i = 0; i < state.players.size(); ++i) {
        Player& p = state.players[i];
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
        push_history(p, state.rendered_frames);
        succeed();
        return static_cast<uint32_t>(i + 1);
    }
    fail(kMusicBadHandle, "all " + std::to_string(kMaxPlayers) + " play handles are in use");
    return 0;
}

bool music_get_status(uint32_t handle, MusicStatus* status) {
    if (status == nullptr) return fail(kMusicStatusFailed);
    const uint64_t target = heard_target_frame();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    *status = status_at(*p, target);
    succeed();
    return true;
}

bool music_set_position(uint32_t handle, uint32_t position) {
    std::lock_guard<std::mutex> lock(state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    const std::size_t orders = p->module->song.orders.size();
    if (position >= orders) {
        return fail(kMusicBadHandle, "song position " + std::to_string(position) +
                                         " is beyond the order list (" + std::to_string(orders) +
                                         " entries)");
    }
    p->mod->set_position_order_row(static_cast<int32_t>(position), 0);
    // Row 0 of the new position is entered even when it is the row that was playing.
    p->force_row_entry = true;
    p->finished = false;
    succeed();
    return true;
}

bool music_set_volume(uint32_t handle, uint32_t volume) {
    std::lock_guard<std::mutex> lock(state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    volume = std::min(volume, kMaxVolume);
    // Volume v of 64 is a gain of 2000 * log10(v / 64) millibel: 32 is -6.02 dB, half amplitude.
    const int32_t gain_mb =
        volume == 0 ? INT32_MIN
                    : static_cast<int32_t>(std::lround(2000.0 * std::log10(volume / 64.0)));
    p->mod->set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL, gain_mb);
    succeed();
    return true;
}

bool music_set_sync_callback(uint32_t handle, MusicSyncCallback callback) {
    const uint64_t heard = heard_target_frame();
    std::lock_guard<std::mutex> lock(state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    // Rows heard by now stay with the callback they were heard with; rows still to be heard
    // (rendered ahead of the speaker) go to the new one, or to none.
    for (SyncEvent& e : state.events) {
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
    std::lock_guard<std::mutex> lock(state.mutex);
    Player* p = player_for(handle);
    if (p == nullptr) return bad_handle(handle);
    stop_player(*p, handle);
    succeed();
    return true;
}

bool music_free_module(MusicModuleHandle module) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.modules.count(module) == 0) {
            return fail(kMusicBadHandle, "that module is not loaded");
        }
        // A module still playing stops first: nothing may render from freed data.
        for (std::size_t i = 0; i < state.players.size(); ++i) {
            Player& p = state.players[i];
            if (p.active && p.module == module) stop_player(p, static_cast<uint32_t>(i + 1));
        }
        state.modules.erase(module);
    }
    delete module;
    succeed();
    return true;
}

bool music_stop_timer() {
    state.timer_running = false;
    succeed();
    return true;
}

bool music_close() {
    if (state.initialised) {
        platform_set_safe_point_hook(nullptr);
    }
    // Closing the output joins its thread, which takes the lock: it must not be held here.
    if (state.output_open) {
        audio_close();
        state.output_open = false;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (std::size_t i = 0; i < state.players.size(); ++i) {
            if (state.players[i].active)
                stop_player(state.players[i], static_cast<uint32_t>(i + 1));
        }
        state.events.clear();
    }
    state.initialised = false;
    state.timer_running = false;
    succeed();
    return true;
}
