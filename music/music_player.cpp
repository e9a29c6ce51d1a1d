// Rendering on the audio output's thread: each chunk's rows published to the history, with the
// sync commands of every row entered; the history read as heard, and the events delivered at
// the platform's safe points.
#include "music/music_player.h"

#include <algorithm>
#include <exception>

MusicState music_state;

// Deviation: Music position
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
        static_cast<int64_t>(Display.visual_offset_ms) * music_state.format.rate_hz / 1000 +
        lead_ns * music_state.format.rate_hz / 1000000000;
    const bool before_start = offset < 0 && static_cast<uint64_t>(-offset) > heard;
    const uint64_t target = before_start ? 0 : heard + static_cast<uint64_t>(offset);
    if (present_ns == 0) return target;
    // The heard frames come from the audio clock and the lead from the display's, so their sum
    // can step back a little when the two jitter against each other: the status never goes back.
    if (target > music_state.last_present_target) music_state.last_present_target = target;
    return music_state.last_present_target;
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
    int32_t order;
    int32_t pattern;
    int32_t row;
    {
        MusicArenaScope arena;
        order = p.mod->get_current_order();
        pattern = p.mod->get_current_pattern();
        row = p.mod->get_current_row();
    }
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
            if (music_state.events.size() >= kMaxPendingEvents) music_state.events.pop_front();
            music_state.events.push_back(
                {frame, handle, c->param, p.current.position, p.current.row});
        }
    }
    push_history(p, frame);
}

// Renders n frames of one player. A read that returns 0 is the song's end: with looping the
// next read goes on from the restart position.
void render_player(Player& p, int16_t* out, int n, int channels, int rate_hz) {
    MusicArenaScope arena;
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
    const int channels = music_state.format.channels;
    const int samples = n * channels;
    std::fill(out, out + samples, int16_t{0});
    int16_t scratch[kChunkFrames * 2];
    int playing = 0;
    for (Player& p : music_state.players) {
        if (!p.active || p.finished) continue;
        // The first player renders straight into the output; others are mixed in, clipped.
        int16_t* target = playing == 0 ? out : scratch;
        render_player(p, target, n, channels, music_state.format.rate_hz);
        if (playing > 0) {
            for (int i = 0; i < samples; ++i) {
                const int sum = out[i] + scratch[i];
                out[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
            }
        }
        ++playing;
    }
    music_state.rendered_frames += static_cast<uint64_t>(n);
    for (std::size_t i = 0; i < music_state.players.size(); ++i) {
        Player& p = music_state.players[i];
        if (p.active && !p.finished)
            publish(p, static_cast<uint32_t>(i + 1), music_state.rendered_frames);
    }
}

void render_output(void*, int16_t* out, int frames) {
    std::lock_guard<std::mutex> lock(music_state.mutex);
    const int channels = music_state.format.channels;
    try {
        for (int done = 0; done < frames; done += kChunkFrames) {
            render_chunk(out + static_cast<std::ptrdiff_t>(done) * channels,
                         std::min(kChunkFrames, frames - done));
        }
    } catch (const std::exception&) {
        // The library failed while rendering: that player stops, the output goes on silent.
        for (Player& p : music_state.players) p.finished = p.finished || p.active;
        std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * channels, int16_t{0});
    }
}

// Deviation: Sync flash
// The safe-point hook: hands every sync event that has been heard to its callback, one at a
// time and without the lock, so that the callback may wait, draw or call the kit.
void deliver_sync_events() {
    for (;;) {
        const uint64_t target = heard_target_frame();
        SyncEvent event{};
        MusicSyncCallback callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(music_state.mutex);
            if (music_state.events.empty() || music_state.events.front().frame > target) return;
            event = music_state.events.front();
            music_state.events.pop_front();
            const Player& p = music_state.players[event.handle - 1];
            if (p.active) callback = event.heard_callback_fixed ? event.heard_callback : p.callback;
        }
        if (callback != nullptr) callback(event.value, event.position, event.row);
    }
}

// Must be called with the lock held.
void stop_player(Player& p, uint32_t handle) {
    p = Player{};
    std::erase_if(music_state.events, [&](const SyncEvent& e) { return e.handle == handle; });
}
