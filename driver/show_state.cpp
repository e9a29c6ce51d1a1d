// Resetting the show's whole state, and running the show again from its start on request.
#include "driver/show_state.h"

#include <cstdlib>
#include <cstring>

#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "effects/bump.h"
#include "effects/layer.h"
#include "effects/lookup.h"
#include "effects/surface.h"
#include "effects/water.h"
#include "effects/wave.h"
#include "music/music.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "video/font.h"
#include "video/palettes.h"
#include "video/video.h"

namespace {

template <typename T>
void free_block(T*& block) {
    std::free(block);
    block = nullptr;
}

template <typename T, std::size_t N>
void clear(T (&table)[N]) {
    std::memset(table, 0, sizeof table);
}

void reset_music() {
    // A run that ended normally has freed its module already; the kit refuses a handle it does
    // not hold, so the pointer left behind is never touched.
    if (MusicModule != nullptr) music_free_module(MusicModule);
    music_close();
    music_startup();
}

void reset_driver() {
    EscapeFlag = 0;
    RefreshRate = 0;
    MusicModule = nullptr;
    PlayHandle = 0;
    MusicStatusRecord = MusicStatus{};
    MusicPosition = MusicPositionState{0, 0, 0, 0};
    free_block(FlashPicture);
    free_block(PictureBuffer);
    free_block(SecondPictureBuffer);
}

void reset_effects() {
    clear(LightTable);
    clear(BumpPathX);
    clear(BumpPathY);
    LightPhaseX = LightPhaseY = LightX = LightY = 0;

    clear(LayerSource);
    clear(LayerWork);
    free_block(LayerWarpX);
    free_block(LayerWarpY);
    free_block(LayerFrame);
    free_block(BlendFrame);
    WarpAmount = 0;
    clear(LayerPathX);
    clear(LayerPathY);

    clear(LookupTexture);
    clear(LookupTable);
    LookupOffset = 0;

    SurfaceRelease();
    SurfaceOffset = 0;
    clear(SurfacePath);

    // The water's blocks are static and its pointers never move off them.
    std::memset(WaterHeightsA, 0, kWaterGridCells * sizeof(int16_t));
    std::memset(WaterHeightsB, 0, kWaterGridCells * sizeof(int16_t));
    std::memset(RipplePicture, 0, kWaterPictureBlockBytes);
    std::memset(CityPicture, 0, kWaterPictureBlockBytes);
    std::memset(WaterPicture, 0, kScreenBytes);
    DropIndex = 0;
    WaterFrameCount = 0;

    clear(WaveTable);
    WaveCounter = 0;
}

void reset_video() {
    clear(FontBuffer);
    clear(ComputedPalette);
    clear(RowOffsets);
}

void reset_all() {
    reset_music();
    reset_driver();
    reset_effects();
    reset_video();
    archive_reset();
    platform_reset_state();
}

}  // namespace

void show_state_reset() {
    reset_all();
    checkpoints_clear();
}

void show_state_reset_keeping_checkpoints() { reset_all(); }

int run_show_with_seeks() {
    for (;;) {
        try {
            const int code = run_show();
            if (!platform_restart_pending()) return code;
        } catch (const RestartRequested&) {
        }
        // The checkpoints of this show stay: the run from the start goes on from the last one
        // before the seek's refresh at its first gate.
        reset_all();
    }
}
