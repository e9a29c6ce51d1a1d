// Cost of mixing sarvel.xm with libopenmpt: one second of 48 kHz stereo per iteration, from a
// busy part of the song (position 26, the most channels at once) and a calm one (position 1).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <vector>

namespace {

// The song is built next to the program; the benchmark runs from its own folder below it.
std::vector<char> song_bytes() {
    std::vector<std::filesystem::path> candidates = {"sarvel.xm", "../sarvel.xm"};
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(self.parent_path().parent_path() / "sarvel.xm");
    for (const auto& path : candidates) {
        std::ifstream in(path, std::ios::binary);
        if (in) return {std::istreambuf_iterator<char>(in), {}};
    }
    return {};
}

void BM_RenderSongSecond(benchmark::State& state) {
    static const std::vector<char> bytes = song_bytes();
    if (bytes.empty()) {
        state.SkipWithError("sarvel.xm not found");
        return;
    }
    std::ostringstream log;
    openmpt::module mod(bytes, log);
    mod.set_repeat_count(-1);
    const int position = static_cast<int>(state.range(0));
    mod.set_position_order_row(position, 0);
    constexpr int kRateHz = 48000;
    std::vector<float> buffer(2 * kRateHz);
    for (auto _ : state) {
        if (mod.get_current_order() != position) mod.set_position_order_row(position, 0);
        benchmark::DoNotOptimize(mod.read_interleaved_stereo(kRateHz, kRateHz, buffer.data()));
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSongSecond)->Arg(1)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
