// Nanoseconds per call of each frame operation, timed by the program itself so that the same
// source runs natively and as WebAssembly under node (scripts/web_bench.sh compares the two).
// Each figure is the fastest of several batches of about 40 ms: the least disturbed by the
// other work of the machine. With sarvel.xm in the current folder it also times the music:
// one refresh (1/70 s) of the song mixed at 48 kHz with 8-tap interpolation.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/fixtures.h"
#include "effects/bump.h"
#include "effects/closing.h"
#include "effects/fractal.h"
#include "effects/layer.h"
#include "effects/lookup.h"
#include "effects/surface.h"
#include "effects/water.h"
#include "effects/wave.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"
#include "video/font.h"
#include "video/video.h"

namespace {

using Clock = std::chrono::steady_clock;

double time_ns_per_call(const std::function<void()>& op) {
    // Batch size: enough calls for about 40 ms, found by doubling.
    int calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) op();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (ns > 40e6 || calls >= (1 << 24)) break;
        calls *= 2;
    }
    double best = 1e300;
    for (int batch = 0; batch < 9; ++batch) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) op();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (ns / calls < best) best = ns / calls;
    }
    return best;
}

}  // namespace

int main() {
    init_row_offsets();
    BuildLightTable();
    BuildWaveTable();
    SurfaceSetup();
    GenerateFractalTexture(SurfaceTexture, 945, 23574);
    BumpSetup();
    LayerSetup();
    LayerLightSetup();
    prepare_water();
    for (int i = 0; i < kLookupTextureBytes; ++i) LookupTexture[i] = static_cast<uint8_t>(i);
    for (int k = 0; k < kLookupTableEntries; ++k) LookupTable[k] = static_cast<uint16_t>(k * 37);
    for (std::size_t i = 0; i < 60164; ++i)
        FontBuffer[i] = static_cast<uint8_t>(i % 5 == 0 ? 1 : i);
    static uint8_t wave_picture[kScreenBytes];
    for (std::size_t i = 0; i < kScreenBytes; ++i) wave_picture[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> height = height_picture();
    // A scene's picture: the height picture as a PCX entry of an archive in memory.
    pcx::Palette palette{};
    const std::vector<uint8_t> archive_bytes =
        archive::pack({{"scene.pcx", pcx::encode(height, 320, 200, palette)}});
    const bool have_archive =
        archive_open_memory("timing.dat", archive_bytes.data(), archive_bytes.size()) == 1;
    static uint8_t decoded[kScreenBytes];
    int closing_pass = 0;

    struct Op {
        const char* name;
        std::function<void()> run;
    };
    const Op ops[] = {
        // WaterFrame's work, without its two retrace waits.
        {"WaterFrame",
         [] {
             WaterPropagate(WaterHeightsA, WaterHeightsB);
             WaterPropagate(WaterHeightsB, WaterHeightsA);
             WaterRender(WaterHeightsA, RipplePicture);
             WaterShow();
         }},
        {"WaveFrame", [] { WaveFrame(wave_picture); }},
        // LookupFrame's draw, without its poll and retrace wait.
        {"LookupFrame",
         [] {
             LookupOffset += 129;
             lookup_draw();
         }},
        {"BumpFrame", [&height] { BumpFrame(height.data()); }},
        {"TextureFlightFrame", [] { TextureFlightFrame(); }},
        {"SurfaceFrame", [] { SurfaceFrame(); }},
        // The amount is held where the scene has it, whatever the number of calls.
        {"WarpLitFrame",
         [] {
             WarpAmount = 300;
             WarpLitFrame();
         }},
        {"WarpBlendFrame",
         [&height] {
             WarpAmount = 300;
             WarpBlendFrame(height.data());
         }},
        {"ClosingBlurPass",
         [&closing_pass] {
             closing_blur_pass(ClosingPicture, closing_pass);
             closing_pass = (closing_pass + 1) % kClosingPasses;
         }},
        // A full line of twelve 26x26 glyphs with key 1.
        {"FontTextLine", [] { font_draw_text(4, 80, "Sarvel!Ocean", 26, 26, 1); }},
    };
    for (const Op& op : ops) std::printf("%s %.0f\n", op.name, time_ns_per_call(op.run));
    // Decoding a scene's 320x200 picture from its archive entry, as a scene's start does.
    if (have_archive) {
        std::printf("PictureDecode %.0f\n", time_ns_per_call([] {
                        pcx_decode(decoded, archive_open_entry("scene.pcx"), 320, 200);
                    }));
    }

    VirtualOptions options;
    options.echo_console = false;
    virtual_backend_install(options);
    music_startup();
    MusicConfig.rate_hz = 48000;
    MusicConfig.interpolation = 8;
    MusicModuleHandle module = nullptr;
    if (music_init()) module = music_load_module("sarvel.xm");
    if (module != nullptr) {
        const uint32_t handle = music_play_module(module, true);
        uint64_t t_ns = 0;
        MusicStatus status{};
        std::printf("MusicRefresh %.0f\n", time_ns_per_call([&] {
                        t_ns += kRefreshPeriodNs;
                        virtual_advance_to(t_ns);
                        music_get_status(handle, &status);
                    }));
        std::fprintf(stderr, "music at order %u, loop %u\n", status.position, status.loop_count);
        // The ending's jump back to order 43: libopenmpt works out the song's state there. The
        // show makes it once: the first call is timed alone (in a browser it runs before its
        // code is optimised), then the best of many.
        const auto first_start = Clock::now();
        music_set_position(handle, 43);
        std::printf("SongJumpFirst %.0f\n",
                    std::chrono::duration<double, std::nano>(Clock::now() - first_start).count());
        std::printf("SongJump %.0f\n",
                    time_ns_per_call([handle] { music_set_position(handle, 43); }));
    }
    // Keeps the frames' writes observable.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < kScreenBytes; ++i) sum += Screen[i] + decoded[i];
    std::fprintf(stderr, "screen sum %u\n", sum);
    return 0;
}
