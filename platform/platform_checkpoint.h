// The platform's part of a checkpoint of the show: the shared state (Screen, the colour table,
// the key buffer, the safe-point hook, the retrace used by interrupt work, whether a quit may end
// the timeline) and the installed backend's run.
#pragma once

#include <cstdint>

#include "platform/backend.h"

struct PlatformCheckpoint {
    uint8_t screen[kScreenBytes];
    ColourTable dac;
    uint16_t key_ring[16];
    int key_head;
    int key_tail;
    int escape_keys;
    SafePointHook safe_point_hook;
    bool quit_armed;
    uint64_t retrace_used_by_interrupt;
    BackendRunState backend;
};

// false when the backend's run is not the uninterrupted show's (nothing is taken then).
bool platform_checkpoint_save(PlatformCheckpoint& out);
// The shared state and the backend's run as taken; a restart asked for is forgotten, since the
// state is now the one it was asked to reach.
void platform_checkpoint_restore(const PlatformCheckpoint& in);
// Counts the backends installed so far: checkpoints belong to the one they were taken with.
uint64_t platform_backend_generation();
// The installed backend now plays the show otherwise than when the checkpoints were taken (its
// sound output came out other than it was assumed): it counts as a new one.
void platform_backend_changed();
// True while the backend runs a seek, with the refresh it goes to.
bool platform_seek_target(uint64_t& refresh);
