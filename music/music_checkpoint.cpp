// Copies of the music kit's state: the kit's own fields as they are, the players without their
// module pointer, and the arena, page by page.
#include "music/music_checkpoint.h"

#include <utility>
#include <vector>

#include "music/music_internal.h"
#include "music/music_player.h"

struct MusicKitCopy {
    MusicKitState kit;
    // The players that are active, by their index, and where each one's module lies in the arena.
    std::vector<std::pair<std::size_t, PlayerState>> players;
    std::vector<openmpt::module*> mods;
};

bool music_checkpoint_save(MusicCheckpoint& out, const MusicCheckpoint* previous) {
    if (music_arena_overflowed()) return false;
    auto copy = std::make_shared<MusicKitCopy>();
    std::lock_guard<std::mutex> lock(music_state.mutex);
    copy->kit = static_cast<const MusicKitState&>(music_state);
    for (std::size_t i = 0; i < music_state.players.size(); ++i) {
        const Player& p = music_state.players[i];
        if (!p.active) continue;
        copy->players.emplace_back(i, static_cast<const PlayerState&>(p));
        copy->mods.push_back(p.mod.get());
    }
    music_arena_lock();
    const uint8_t* base = music_arena_base();
    const std::size_t used = base != nullptr ? music_arena_used_locked() : 0;
    out.arena.save(base, used, previous != nullptr ? &previous->arena : nullptr);
    music_arena_unlock();
    out.kit = std::move(copy);
    return true;
}

bool music_checkpoint_restore(const MusicCheckpoint& in) {
    if (!in.kit) return false;
    std::lock_guard<std::mutex> lock(music_state.mutex);
    music_arena_lock();
    uint8_t* base = music_arena_for_write(in.arena.size());
    if (base == nullptr) {
        music_arena_unlock();
        return false;
    }
    // The modules of the moment lie in the arena, which is written over: they are let go of
    // without being freed.
    for (Player& p : music_state.players) static_cast<void>(p.mod.release());
    in.arena.restore(base);
    music_arena_unlock();
    static_cast<MusicKitState&>(music_state) = in.kit->kit;
    for (Player& p : music_state.players) p = Player{};
    for (std::size_t n = 0; n < in.kit->players.size(); ++n) {
        Player& p = music_state.players[in.kit->players[n].first];
        static_cast<PlayerState&>(p) = in.kit->players[n].second;
        p.mod.reset(in.kit->mods[n]);
    }
    music_clear_error();
    return true;
}

std::size_t music_checkpoint_bytes(const MusicCheckpoint& copy, std::set<const void*>& seen) {
    std::size_t bytes = copy.arena.count_new_bytes(seen);
    if (copy.kit && seen.insert(copy.kit.get()).second) {
        bytes += sizeof(MusicKitCopy) + copy.kit->players.size() * sizeof(PlayerState) +
                 copy.kit->kit.events.size() * sizeof(SyncEvent);
    }
    return bytes;
}
