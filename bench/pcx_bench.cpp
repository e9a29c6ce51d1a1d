// PCX decoding of a 320x200 picture from an archive entry, beside reading the entry's raw bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "resources/archive.h"
#include "resources/pcx.h"
#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"

namespace {

// A picture with both long runs and literal stretches, packed into a temporary archive.
const std::string& bench_archive() {
    // The static local runs the lambda on the first call alone, so both benchmarks read the same
    // file. The process id in the name keeps two runs at once from writing over each other's
    // archive.
    static const std::string path = [] {
        std::vector<uint8_t> pixels(64000);
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                // The left half is bands of 20 equal pixels: x = 45 gives (45 / 20) * 30 = 60. On
                // the right the value moves by 7 with x, modulo 256, so no two neighbours match
                // and no runs form.
                pixels[y * 320 + x] =
                    static_cast<uint8_t>(x < 160 ? (x / 20) * 30 : (x * 7 + y * 3));
            }
        }
        pcx::Palette pal{};
        const std::vector<uint8_t> bytes =
            archive::pack({{"bench.pcx", pcx::encode(pixels, 320, 200, pal)}});
        const std::string p = "/tmp/sarvel_pcx_bench_" + std::to_string(getpid()) + ".dat";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_PcxDecode320x200(benchmark::State& state) {
    if (archive_open(bench_archive().c_str()) != 1) {
        state.SkipWithError(archive_error().c_str());
        return;
    }
    static uint8_t picture[64000];
    for (auto _ : state) {
        // The entry is opened inside the timed loop here and in the raw read, so both figures
        // include finding it.
        pcx_decode(picture, archive_open_entry("bench.pcx"), 320, 200);
        benchmark::ClobberMemory();
    }
    // Counts decoded pixels, while the raw read counts packed bytes, so compare times rather than
    // byte rates.
    state.SetBytesProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_PcxDecode320x200);

void BM_EntryRawRead(benchmark::State& state) {
    if (archive_open(bench_archive().c_str()) != 1) {
        state.SkipWithError(archive_error().c_str());
        return;
    }
    // The index stores the offset of the last byte, so a 100-byte entry holds 99. The archive has
    // one entry, hence index 0.
    const uint32_t size = ArchiveIndex[0].last_byte_offset + 1u;
    std::vector<uint8_t> buffer(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            archive_read(archive_open_entry("bench.pcx"), buffer.data(), size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_EntryRawRead);

}  // namespace
