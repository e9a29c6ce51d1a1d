// The checkpoints of the show and the places they are taken at and given back to. Every piece of
// state that show_state_reset resets is copied here; state added there belongs here too.
#include "driver/checkpoints.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "driver/driver.h"
#include "effects/bump.h"
#include "effects/layer.h"
#include "effects/lookup.h"
#include "effects/surface.h"
#include "effects/water.h"
#include "effects/wave.h"
#include "music/music.h"
#include "music/music_checkpoint.h"
#include "platform/backend.h"
#include "platform/paged_image.h"
#include "platform/platform_checkpoint.h"
#include "resources/archive.h"
#include "video/font.h"
#include "video/palettes.h"
#include "video/video.h"

namespace {

// Tables and blocks of static storage, copied page by page.
struct Region {
    void* data;
    std::size_t bytes;
};

// The order matters: save and restore pair this list with a checkpoint's regions by index, and a
// new checkpoint is compared with the one before it in the same way. The list must not change
// while checkpoints are stored.
std::vector<Region> static_regions() {
    return {
        {LightTable, sizeof LightTable},
        {BumpPathX, sizeof BumpPathX},
        {BumpPathY, sizeof BumpPathY},
        {LayerSource, sizeof LayerSource},
        {LayerWork, sizeof LayerWork},
        {LayerPathX, sizeof LayerPathX},
        {LayerPathY, sizeof LayerPathY},
        {LookupTexture, sizeof LookupTexture},
        {LookupTable, sizeof LookupTable},
        {SurfacePath, sizeof SurfacePath},
        {WaterHeightsA, kWaterGridCells * sizeof(int16_t)},
        {WaterHeightsB, kWaterGridCells * sizeof(int16_t)},
        {RipplePicture, kWaterPictureBlockBytes},
        {CityPicture, kWaterPictureBlockBytes},
        {WaterPicture, kScreenBytes},
        {WaveTable, sizeof WaveTable},
        {FontBuffer, sizeof FontBuffer},
        {ComputedPalette, sizeof ComputedPalette},
        {RowOffsets, sizeof RowOffsets},
    };
}

// Heap blocks of a fixed size that the show makes and frees as it goes (all with the C
// library's allocation, so any of them is given back with free).
struct HeapBlock {
    // Access goes through functions because the pointer itself is part of the state: restoring may
    // have to set it to a new block or to null.
    void* (*get)();
    void (*set)(void*);
    std::size_t bytes;
};

// The pointer variable is a template argument, so the lambdas capture nothing and convert to plain
// function pointers that still reach the right global.
template <typename T, T*& Block>
HeapBlock heap_block(std::size_t bytes) {
    return {[]() -> void* { return Block; }, [](void* p) { Block = static_cast<T*>(p); }, bytes};
}

// An entry's index also picks its slot in block_made and blocks of a checkpoint. The byte counts
// must match what the show allocates, since that many bytes are copied out and back.
const HeapBlock kHeapBlocks[] = {
    heap_block<uint8_t, FlashPicture>(kScreenBytes),
    heap_block<uint8_t, PictureBuffer>(kScreenBytes),
    heap_block<uint8_t, SecondPictureBuffer>(kScreenBytes),
    heap_block<uint8_t, LayerWarpX>(65536),
    heap_block<uint8_t, LayerWarpY>(65536),
    heap_block<uint8_t, LayerFrame>(64000),
    heap_block<uint8_t, BlendFrame>(64000),
    heap_block<uint16_t, SurfaceTable>(64000 * sizeof(uint16_t)),
    heap_block<uint8_t, SurfaceTexture>(65536),
    heap_block<uint8_t, SurfaceHeightMap>(65536),
};
constexpr std::size_t kHeapBlockCount = sizeof kHeapBlocks / sizeof kHeapBlocks[0];

// The single values of the driver and the effects.
struct Values {
    // save_values fills these by position, so a new field needs the same place in both lists and a
    // line in restore_values.
    int32_t escape_flag;
    uint32_t refresh_rate;
    MusicModuleHandle music_module;
    uint32_t play_handle;
    MusicStatus status_record;
    MusicPositionState position;
    int32_t light_phase_x, light_phase_y, light_x, light_y;
    int32_t warp_amount;
    uint32_t lookup_offset;
    uint32_t surface_offset;
    int16_t drop_index;
    int32_t water_frame_count;
    int32_t wave_counter;
};

Values save_values() {
    // Positional: two neighbours of the same type, such as LightPhaseX and LightPhaseY, could be
    // swapped here without a compile error.
    return {EscapeFlag,    RefreshRate,  MusicModule,   PlayHandle, MusicStatusRecord,
            MusicPosition, LightPhaseX,  LightPhaseY,   LightX,     LightY,
            WarpAmount,    LookupOffset, SurfaceOffset, DropIndex,  WaterFrameCount,
            WaveCounter};
}

void restore_values(const Values& v) {
    EscapeFlag = v.escape_flag;
    RefreshRate = v.refresh_rate;
    MusicModule = v.music_module;
    PlayHandle = v.play_handle;
    MusicStatusRecord = v.status_record;
    MusicPosition = v.position;
    LightPhaseX = v.light_phase_x;
    LightPhaseY = v.light_phase_y;
    LightX = v.light_x;
    LightY = v.light_y;
    WarpAmount = v.warp_amount;
    LookupOffset = v.lookup_offset;
    SurfaceOffset = v.surface_offset;
    DropIndex = v.drop_index;
    WaterFrameCount = v.water_frame_count;
    WaveCounter = v.wave_counter;
}

struct Checkpoint {
    TimelinePlace place;
    PlatformCheckpoint platform;
    MusicCheckpoint music;
    ArchivePlace archive{};
    Values values{};
    std::vector<PagedImage> regions;
    // False records that the pointer was null when the checkpoint was taken; the image at the same
    // index then stays empty and must not be restored.
    bool block_made[kHeapBlockCount] = {};
    PagedImage blocks[kHeapBlockCount];
};

// What the checkpoints were taken with: another backend or other settings are another show.
struct RunKey {
    uint64_t backend_generation = 0;
    std::string device;
    bool no_sound = false;
    int rate_hz = 0;
    bool stereo = false;
    int interpolation = 0;
    int visual_offset_ms = 0;
    // The defaulted comparison covers all members, so a setting added to this struct counts as
    // soon as current_key fills it.
    bool operator==(const RunKey&) const = default;
};

RunKey current_key() {
    return {platform_backend_generation(), MusicConfig.device, MusicConfig.no_sound,
            MusicConfig.rate_hz,           MusicConfig.stereo, MusicConfig.interpolation,
            Display.visual_offset_ms};
}

// By the time they were taken at, in the virtual clock of the show.
using Store = std::map<uint64_t, std::unique_ptr<Checkpoint>>;
Store store;
RunKey store_key;
bool enabled = true;

// The last checkpoint taken before t, or store.end().
Store::const_iterator previous_of(uint64_t t_ns) {
    // lower_bound finds the first time at or after t, so one step back is strictly earlier. With
    // checkpoints at 0, 100 and 200, t = 200 gives 100, t = 201 gives 200 and t = 0 gives end().
    auto it = store.lower_bound(t_ns);
    if (it == store.begin()) return store.end();
    return --it;
}

// Builds the checkpoint aside and puts it into the store last, so a refusal by the platform,
// archive or music part returns false with the store unchanged.
bool save(const TimelinePlace& place, uint64_t t_ns) {
    auto cp = std::make_unique<Checkpoint>();
    if (!platform_checkpoint_save(cp->platform)) return false;
    if (!archive_save_place(cp->archive)) return false;
    const auto earlier = previous_of(t_ns);
    const Checkpoint* before = earlier != store.end() ? earlier->second.get() : nullptr;
    if (!music_checkpoint_save(cp->music, before != nullptr ? &before->music : nullptr)) {
        return false;
    }
    cp->place = place;
    cp->values = save_values();
    const std::vector<Region> regions = static_regions();
    cp->regions.resize(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // The earlier image is passed so that pages can be shared with it instead of being copied
        // again.
        cp->regions[i].save(regions[i].data, regions[i].bytes,
                            before != nullptr ? &before->regions[i] : nullptr);
    }
    for (std::size_t i = 0; i < kHeapBlockCount; ++i) {
        const void* block = kHeapBlocks[i].get();
        cp->block_made[i] = block != nullptr;
        if (block != nullptr) {
            // An earlier image is offered only if that checkpoint had the block; otherwise this
            // one is saved whole.
            cp->blocks[i].save(
                block, kHeapBlocks[i].bytes,
                before != nullptr && before->block_made[i] ? &before->blocks[i] : nullptr);
        }
    }
    store[t_ns] = std::move(cp);
    return true;
}

bool restore(const Checkpoint& cp) {
    // Music goes first because it is the one step whose result is checked: on failure the function
    // returns before it has overwritten the values, regions or blocks.
    if (!music_checkpoint_restore(cp.music)) return false;
    restore_values(cp.values);
    const std::vector<Region> regions = static_regions();
    for (std::size_t i = 0; i < regions.size(); ++i) cp.regions[i].restore(regions[i].data);
    for (std::size_t i = 0; i < kHeapBlockCount; ++i) {
        const HeapBlock& h = kHeapBlocks[i];
        void* block = h.get();
        if (!cp.block_made[i]) {
            // The block may already be null here, which free accepts. Clearing the pointer keeps
            // the show from using or freeing the old block again.
            std::free(block);
            h.set(nullptr);
            continue;
        }
        // A block that exists is overwritten in place, so its address stays the same; one is
        // allocated only where the show has none now.
        if (block == nullptr) {
            block = allocate_or_exit(h.bytes);
            h.set(block);
        }
        cp.blocks[i].restore(block);
    }
    archive_restore_place(cp.archive);
    platform_checkpoint_restore(cp.platform);
    return true;
}

// The store belongs to the show being run now.
void check_key() {
    // Both users of the store call this before searching it, so a checkpoint from another backend
    // run or other settings is never restored. On the first call the store is still empty and
    // clearing it does nothing.
    const RunKey key = current_key();
    if (key == store_key) return;
    store.clear();
    store_key = key;
}

// The last checkpoint before refresh n's picture start: from there the seek presents n.
Store::const_iterator last_before_refresh(uint64_t n) { return previous_of(picture_start_ns(n)); }

}  // namespace

void checkpoint_point(const TimelinePlace& place) {
    if (!enabled || platform_restart_pending()) return;
    check_key();
    const uint64_t now = platform_now_ns();
    uint64_t target = 0;
    if (platform_seek_target(target)) {
        const auto ahead = last_before_refresh(target);
        // The checkpoint must lie strictly after the present time, so this jump only goes forward
        // and a place reached at the checkpoint's own time does not jump again. With no such
        // checkpoint, or if restoring fails, the show plays on from here towards the target.
        if (ahead != store.end() && ahead->first > now && restore(*ahead->second)) {
            // The state is already the checkpoint's when this is thrown, so the catcher has only
            // to continue at the place and must not reset anything.
            throw TimelineJump{ahead->second->place};
        }
    }
    // A replay passes places it has passed before; the checkpoint already held for this time is
    // kept.
    if (store.count(now) != 0) return;
    if (place.loop != 0) {
        const auto before = previous_of(now);
        // Spacing is measured from the nearest earlier checkpoint, gates included. After one at
        // refresh 1000, a loop top at 1349 is skipped and one at 1350 is taken. Gates have loop 0
        // and skip this test.
        if (before != store.end() &&
            refresh_index(now) < refresh_index(before->first) + kCheckpointSpacingRefreshes) {
            return;
        }
    }
    // The result is not needed: without this checkpoint a later seek starts from an earlier one
    // and replays more.
    save(place, now);
}

bool checkpoint_resume_for_seek(TimelinePlace& place) {
    uint64_t target = 0;
    if (!enabled || !platform_seek_target(target)) return false;
    check_key();
    // Unlike checkpoint_point, this does not compare with the present time, since the seek may go
    // back.
    const auto from = last_before_refresh(target);
    if (from == store.end() || !restore(*from->second)) return false;
    // Written only after a successful restore, so on false the caller's place is untouched.
    place = from->second->place;
    return true;
}

void checkpoints_clear() { store.clear(); }

void checkpoints_set_enabled(bool on) {
    enabled = on;
    // Turning checkpoints off also drops those held, so turning them on again starts with an empty
    // store.
    if (!on) store.clear();
}

std::size_t checkpoint_count() { return store.size(); }

std::vector<uint64_t> checkpoint_times_ns() {
    std::vector<uint64_t> times;
    // The map is ordered by time, so the list comes out ascending.
    for (const auto& entry : store) times.push_back(entry.first);
    return times;
}

std::size_t checkpoint_bytes() {
    // Shared by all the checkpoints in the loop, so a page held by three of them adds its bytes
    // once.
    std::set<const void*> seen;
    std::size_t bytes = 0;
    for (const auto& [t, cp] : store) {
        // The recent samples live in their own heap buffer, which sizeof does not include.
        bytes += sizeof(Checkpoint) + cp->platform.backend.recent.size() * sizeof(int16_t);
        bytes += music_checkpoint_bytes(cp->music, seen);
        for (const PagedImage& image : cp->regions) bytes += image.count_new_bytes(seen);
        for (std::size_t i = 0; i < kHeapBlockCount; ++i) {
            if (cp->block_made[i]) bytes += cp->blocks[i].count_new_bytes(seen);
        }
    }
    return bytes;
}
