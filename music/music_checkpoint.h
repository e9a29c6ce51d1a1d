// A copy of the music kit's whole state: its players, the sync events still to be heard, the
// loaded modules, and the library's own memory (the music arena) with every module and mixer in
// it. Writing it back makes the kit render on exactly as it did from the moment it was taken.
#pragma once

#include <cstddef>
#include <memory>
#include <set>

#include "platform/paged_image.h"

struct MusicKitCopy;

struct MusicCheckpoint {
    PagedImage arena;
    std::shared_ptr<const MusicKitCopy> kit;
};

// Takes the copy, sharing unchanged pages of the arena with `previous` (or nullptr). false when
// the library's memory is not all in the arena (it outgrew it): no copy can be taken then.
bool music_checkpoint_save(MusicCheckpoint& out, const MusicCheckpoint* previous);
// Makes the kit's state the copy's. The output must be held (nothing renders meanwhile): every
// module, player and event of the moment is replaced without being freed, since the arena's
// bookkeeping goes back to the copy's too. false when the copy does not fit the arena.
bool music_checkpoint_restore(const MusicCheckpoint& in);
// The bytes the copy holds that are not in `seen` yet (see PagedImage::count_new_bytes).
std::size_t music_checkpoint_bytes(const MusicCheckpoint& copy, std::set<const void*>& seen);
