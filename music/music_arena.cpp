// The arena behind MusicArenaScope, and the program's operator new and delete, which take from it
// while a scope is open and give its blocks back to it by their address.
//
// The arena is one block reserved once (the system commits its pages as they are first written).
// Its bookkeeping lies at its start, so that a copy of the bytes in use holds the free lists too.
// Blocks come in classes: powers of two up to 64 KiB, multiples of 4 KiB above; a freed block
// goes on its class's list and is handed out again first. Nothing is ever split or merged, so the
// same calls give the same addresses.
#include "music/music_arena.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Room for the modules of a show and its tests; pages never written cost nothing natively.
constexpr std::size_t kArenaBytes = std::size_t{16} << 20;
constexpr std::size_t kAlign = 16;
constexpr int kSmallClasses = 13;  // 16 bytes .. 64 KiB
constexpr std::size_t kLargestSmall = std::size_t{16} << (kSmallClasses - 1);
constexpr std::size_t kLargeStep = 4096;
constexpr uint32_t kLargeClass = 0xFFFF;
// The header of a block placed further on for an alignment above 16: `back` leads to the block.
constexpr uint32_t kShiftedClass = 0xFFFE;

struct Header {
    uint32_t size_class;
    uint32_t back;
    uint64_t bytes;  // what the block holds after its header
};
static_assert(sizeof(Header) == kAlign);

// Offsets from the base; 0 is none (the bookkeeping lies there).
struct Book {
    uint64_t used;
    uint64_t free_small[kSmallClasses];
    uint64_t free_large;
};
constexpr std::size_t kBookBytes = (sizeof(Book) + kAlign - 1) / kAlign * kAlign;

uint8_t* arena_block = nullptr;  // as the system gave it, kept for the process's whole life
uint8_t* arena = nullptr;        // read and written under arena_mutex
// The same for the readers that take no lock (every delete asks whether its block is ours).
std::atomic<uint8_t*> arena_shown{nullptr};
bool arena_failed = false;
std::atomic<bool> overflowed{false};
std::mutex arena_mutex;

// The threads with a scope open, and how deep. Most allocations see no scope open anywhere and
// take the heap at once; the others look their thread up. (No thread_local: the WebAssembly
// build has no thread-local storage.)
constexpr int kScopeThreads = 16;
struct ScopeEntry {
    std::thread::id thread;
    int depth = 0;
};
std::atomic<int> open_scopes{0};
std::mutex scopes_mutex;
ScopeEntry scopes[kScopeThreads];

bool this_thread_in_scope() {
    if (open_scopes.load(std::memory_order_acquire) == 0) return false;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(scopes_mutex);
    for (const ScopeEntry& e : scopes) {
        if (e.depth > 0 && e.thread == self) return true;
    }
    return false;
}

// +1 or -1 for this thread; false when no entry is left for it.
bool change_scope(int by) {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(scopes_mutex);
    ScopeEntry* entry = nullptr;
    for (ScopeEntry& e : scopes) {
        if (e.depth > 0 && e.thread == self) entry = &e;
    }
    if (entry == nullptr && by > 0) {
        for (ScopeEntry& e : scopes) {
            if (e.depth == 0) {
                entry = &e;
                e.thread = self;
                break;
            }
        }
    }
    if (entry == nullptr) return false;
    entry->depth += by;
    open_scopes.fetch_add(by, std::memory_order_release);
    return true;
}

Book& book() { return *reinterpret_cast<Book*>(arena); }

bool in_arena(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    const uint8_t* start = arena_shown.load(std::memory_order_acquire);
    return start != nullptr && b >= start && b < start + kArenaBytes;
}

bool ensure_arena() {
    if (arena != nullptr) return true;
    if (arena_failed) return false;
    arena_block = static_cast<uint8_t*>(std::malloc(kArenaBytes + 4096));
    if (arena_block == nullptr) {
        arena_failed = true;
        return false;
    }
    // A page-aligned start: copies of the bytes in use are taken page by page.
    arena = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(arena_block) + 4095) &
                                       ~uintptr_t{4095});
    std::memset(arena, 0, kBookBytes);
    book().used = kBookBytes;
    arena_shown.store(arena, std::memory_order_release);
    return true;
}

uint64_t& next_of(uint64_t offset) { return *reinterpret_cast<uint64_t*>(arena + offset); }

// The payload of a new or reused block of at least `bytes`, or nullptr when the arena is full.
void* arena_take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(arena_mutex);
    if (!ensure_arena()) return nullptr;
    Book& b = book();
    uint32_t size_class;
    std::size_t capacity;
    uint64_t* list;
    if (bytes <= kLargestSmall) {
        size_class = 0;
        capacity = kAlign;
        while (capacity < bytes) {
            capacity *= 2;
            ++size_class;
        }
        list = &b.free_small[size_class];
    } else {
        size_class = kLargeClass;
        capacity = (bytes + kLargeStep - 1) / kLargeStep * kLargeStep;
        list = &b.free_large;
    }
    // The first free block of the class that is large enough (small classes: always the first).
    for (uint64_t* link = list; *link != 0; link = &next_of(*link)) {
        const uint64_t at = *link;
        const auto* h = reinterpret_cast<const Header*>(arena + at - sizeof(Header));
        if (h->bytes < capacity) continue;
        *link = next_of(at);
        return arena + at;
    }
    if (b.used + sizeof(Header) + capacity > kArenaBytes) return nullptr;
    auto* h = reinterpret_cast<Header*>(arena + b.used);
    h->size_class = size_class;
    h->back = 0;
    h->bytes = capacity;
    b.used += sizeof(Header) + capacity;
    return h + 1;
}

void arena_give(void* p) {
    std::lock_guard<std::mutex> lock(arena_mutex);
    auto* h = static_cast<Header*>(p) - 1;
    if (h->size_class == kShiftedClass) {
        p = static_cast<uint8_t*>(p) - h->back;
        h = static_cast<Header*>(p) - 1;
    }
    Book& b = book();
    uint64_t& list = h->size_class == kLargeClass ? b.free_large : b.free_small[h->size_class];
    const auto at = static_cast<uint64_t>(static_cast<uint8_t*>(p) - arena);
    next_of(at) = list;
    list = at;
}

void* arena_take_aligned(std::size_t bytes, std::size_t align) {
    if (align <= kAlign) return arena_take(bytes);
    auto* block = static_cast<uint8_t*>(arena_take(bytes + align));
    if (block == nullptr) return nullptr;
    const auto shifted = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(block) + sizeof(Header) + align - 1) &
        ~(uintptr_t{align} - 1));
    auto* h = reinterpret_cast<Header*>(shifted) - 1;
    h->size_class = kShiftedClass;
    h->back = static_cast<uint32_t>(shifted - block);
    h->bytes = bytes;
    return shifted;
}

void* heap_take(std::size_t bytes, std::size_t align) {
    if (bytes == 0) bytes = 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(bytes);
    return std::aligned_alloc(align, (bytes + align - 1) / align * align);
}

void* take(std::size_t bytes, std::size_t align) {
    if (this_thread_in_scope()) {
        if (void* p = arena_take_aligned(bytes, align)) return p;
        overflowed = true;
    }
    return heap_take(bytes, align);
}

void* take_or_throw(std::size_t bytes, std::size_t align) {
    for (;;) {
        if (void* p = take(bytes, align)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void give(void* p) {
    if (p == nullptr) return;
    if (in_arena(p)) {
        arena_give(p);
    } else {
        std::free(p);
    }
}

}  // namespace

// A thread that finds no entry left allocates on the heap, and copies of the arena are refused.
MusicArenaScope::MusicArenaScope() : counted_(change_scope(1)) {
    if (!counted_) overflowed = true;
}
MusicArenaScope::~MusicArenaScope() {
    if (counted_) change_scope(-1);
}

const uint8_t* music_arena_base() { return arena_shown.load(std::memory_order_acquire); }

std::size_t music_arena_used() {
    std::lock_guard<std::mutex> lock(arena_mutex);
    return music_arena_used_locked();
}

std::size_t music_arena_used_locked() {
    return arena != nullptr ? static_cast<std::size_t>(book().used) : 0;
}

bool music_arena_overflowed() { return overflowed; }

void music_arena_lock() { arena_mutex.lock(); }
void music_arena_unlock() { arena_mutex.unlock(); }

uint8_t* music_arena_for_write(std::size_t used) {
    if (arena == nullptr || used < kBookBytes || used > kArenaBytes) return nullptr;
    return arena;
}

// ---- the program's operator new and delete ----

void* operator new(std::size_t bytes) { return take_or_throw(bytes, kAlign); }
void* operator new[](std::size_t bytes) { return take_or_throw(bytes, kAlign); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return take(bytes, kAlign);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return take(bytes, kAlign);
}
void* operator new(std::size_t bytes, std::align_val_t align) {
    return take_or_throw(bytes, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t bytes, std::align_val_t align) {
    return take_or_throw(bytes, static_cast<std::size_t>(align));
}
void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return take(bytes, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return take(bytes, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
