// The music library's memory in one block of our own: while a MusicArenaScope is open on a
// thread, every C++ allocation made on it is taken from the arena, and any block of the arena is
// given back to it, whoever frees it. The library offers no copy of a playing module; with all of
// its memory in one place at one address, a copy of the arena's bytes is a copy of the module,
// mixer included, and writing them back brings it back exactly.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocations on this thread go to the arena while one is open (they nest).
class MusicArenaScope {
public:
    MusicArenaScope();
    ~MusicArenaScope();
    MusicArenaScope(const MusicArenaScope&) = delete;
    MusicArenaScope& operator=(const MusicArenaScope&) = delete;

private:
    bool counted_;
};

// The arena's bytes in use: its bookkeeping and every block handed out so far lie in
// [music_arena_base(), music_arena_base() + music_arena_used()). nullptr and 0 before the first
// allocation.
const uint8_t* music_arena_base();
std::size_t music_arena_used();
// The same while the caller holds the lock below.
std::size_t music_arena_used_locked();
// True once an allocation did not fit and was taken from the heap instead: the arena no longer
// holds all of the library's memory, and copies of it are refused.
bool music_arena_overflowed();

// Holds every other allocation in the arena off while the caller reads or writes its bytes.
void music_arena_lock();
void music_arena_unlock();
// Where bytes read from the arena are written back (the lock held): the arena is then as it was
// when they were read, bookkeeping included. nullptr when `used` bytes do not fit.
uint8_t* music_arena_for_write(std::size_t used);
