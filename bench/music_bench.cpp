// Music rendering speed: frames of the kit's output rendered per second of CPU, through the
// whole path (libopenmpt mixing, 64-frame chunks, status history, sync lookup) on the virtual
// platform, for a busy module of 8 channels with a new note on every channel every row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "music/music.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"

namespace {

struct Bytes {
    std::vector<uint8_t> v;
    void u8(uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
    void u16(uint32_t x) {
        u8(x & 0xFF);
        u8(x >> 8);
    }
    void u32(uint32_t x) {
        u16(x & 0xFFFF);
        u16(x >> 16);
    }
    void text(const std::string& s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
};

// A plain XM 1.04 file: 8 channels, 4 patterns of 64 rows with a note (and a sync command on
// every 16th row) in every channel, one instrument with a looped 16-bit sine.
std::vector<uint8_t> busy_module() {
    constexpr int kChannels = 8, kPatterns = 4, kRows = 64, kSampleFrames = 2048;
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text("bench", 20);
    b.u8(0x1A);
    b.text("bench", 20);
    b.u16(0x0104);
    b.u32(276);
    b.u16(kPatterns);  // song length
    b.u16(0);          // restart
    b.u16(kChannels);
    b.u16(kPatterns);
    b.u16(1);    // instruments
    b.u16(1);    // linear frequencies
    b.u16(3);    // speed
    b.u16(140);  // BPM
    for (int i = 0; i < 256; ++i) b.u8(i < kPatterns ? i : 0);
    for (int p = 0; p < kPatterns; ++p) {
        Bytes data;
        for (int row = 0; row < kRows; ++row) {
            for (int c = 0; c < kChannels; ++c) {
                data.u8(37 + (row * 5 + c * 7 + p * 3) % 36);  // note
                data.u8(1);                                    // instrument
                data.u8(0x30 + c * 4);                         // volume
                data.u8(row % 16 == 0 ? 32 : 0);
                data.u8(row % 16 == 0 ? 66 : 0);
            }
        }
        b.u32(9);
        b.u8(0);
        b.u16(kRows);
        b.u16(static_cast<uint32_t>(data.v.size()));
        b.v.insert(b.v.end(), data.v.begin(), data.v.end());
    }
    // Instrument header (263 bytes) with one sample.
    b.u32(263);
    b.text("sine", 22);
    b.u8(0);
    b.u16(1);
    b.u32(40);
    for (int i = 0; i < 96; ++i) b.u8(0);
    for (int i = 0; i < 48 + 48; ++i) b.u8(0);  // envelopes
    for (int i = 0; i < 14; ++i) b.u8(0);       // envelope counts, points, flags, vibrato
    b.u16(0);                                   // fadeout
    b.text("", 22);                             // reserved up to 263 bytes
    // Sample header.
    b.u32(kSampleFrames * 2);
    b.u32(0);
    b.u32(kSampleFrames * 2);
    b.u8(64);
    b.u8(0);
    b.u8(0x10 | 1);  // 16-bit, forward loop
    b.u8(128);
    b.u8(0);
    b.u8(0);
    b.text("sine", 22);
    int16_t previous = 0;
    for (int i = 0; i < kSampleFrames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(20000.0 * std::sin(i * 2.0 * M_PI / 64)));
        b.u16(static_cast<uint16_t>(v - previous));
        previous = v;
    }
    return b.v;
}

void BM_MusicRender(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "sarvel_music_bench.xm").string();
    {
        const std::vector<uint8_t> bytes = busy_module();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    VirtualOptions options;
    options.echo_console = false;
    // The loudest sample shows that the module really plays.
    int peak = 0;
    options.on_audio = [&peak](const int16_t* samples, int frames, int channels) {
        for (int i = 0; i < frames * channels; ++i)
            peak = std::max(peak, std::abs(int{samples[i]}));
    };
    virtual_backend_install(options);
    music_startup();
    MusicConfig.rate_hz = static_cast<int>(state.range(0));
    MusicConfig.interpolation = static_cast<int>(state.range(1));
    if (!music_init()) {
        state.SkipWithError(music_error_text(music_last_error()));
        return;
    }
    MusicModuleHandle module = music_load_module(path.c_str());
    if (module == nullptr) {
        state.SkipWithError(music_error_text(music_last_error()));
        music_close();
        return;
    }
    const uint32_t handle = music_play_module(module, true);
    // Each iteration renders 100 ms of music.
    constexpr uint64_t kStepNs = 100000000;
    uint64_t t = 0;
    MusicStatus status{};
    for (auto _ : state) {
        t += kStepNs;
        virtual_advance_to(t);
        music_get_status(handle, &status);
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) / 10);
    state.counters["loops"] = status.loop_count;
    state.counters["peak"] = peak;
    music_stop_module(handle);
    music_free_module(module);
    music_close();
    std::filesystem::remove(path);
}
// Mixing rate, interpolation taps. Items are output frames.
BENCHMARK(BM_MusicRender)
    ->Args({48000, 8})
    ->Args({48000, 1})
    ->Args({22050, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
