// Sound against picture on either backend: the probe module, its row starts, the marked frame
// loop and the matching of rows heard with frames presented.
#include "tools/measure/sync_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>
#include <mutex>
#include <ostream>

#include "driver/driver.h"
#include "music/music.h"
#include "platform/backend.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/xm/xm_writer.h"
#include "video/video.h"

namespace sync_probe {

namespace {

constexpr int kRows = 32;
// Speed 3 at 137 BPM: a row lasts 3 * 2.5 / 137 s = 54.7 ms, 3.83 refreshes, so row starts walk
// through every phase of the refresh.
constexpr int kSpeed = 3;
constexpr int kTempo = 137;
// Marker pixels: 0 the row, 1 the position, 2 zero (the flash picture is 255 everywhere).
constexpr uint8_t kFlashValue = 255;

// Palette entry v is (v & 63, 21 * (v >> 6), 0): both values come back from the presented RGB.
void load_marker_palette() {
    for (int v = 0; v < 256; ++v) {
        Dac.rgb[v][0] = static_cast<uint8_t>(v & 63);
        Dac.rgb[v][1] = static_cast<uint8_t>(21 * (v >> 6));
        Dac.rgb[v][2] = 0;
    }
}

uint8_t decode_marker(const uint8_t* rgb_pixel) {
    return static_cast<uint8_t>((rgb_pixel[0] >> 2) | ((rgb_pixel[1] >> 2) / 21) << 6);
}

struct Shown {
    double time_ms;
    int64_t refresh;
    uint8_t row, position, flash;
};

// Presents seen by the backend (virtual: on the main thread; live: on the window thread).
std::mutex shown_mutex;
std::vector<Shown> shown;
int64_t first_refresh = -1;

void on_live_present(const uint8_t* rgb) {
    const double t = static_cast<double>(platform_now_ns()) / 1e6;
    std::lock_guard<std::mutex> lock(shown_mutex);
    shown.push_back({t, -1, decode_marker(rgb), decode_marker(rgb + 3), decode_marker(rgb + 6)});
}

void on_virtual_present(uint64_t n) {
    if (first_refresh < 0) first_refresh = static_cast<int64_t>(n);
    const double t = static_cast<double>(picture_start_ns(n)) / 1e6;
    shown.push_back({t, static_cast<int64_t>(n) - first_refresh, Screen[0], Screen[1], Screen[2]});
}

void draw_marker() {
    Screen[0] = static_cast<uint8_t>(MusicPosition.row);
    Screen[1] = static_cast<uint8_t>(MusicPosition.position);
    Screen[2] = 0;
}

// (clock time, frames heard) pairs taken on the main thread: the heard-frames clock, read back.
struct HeardSample {
    uint64_t t_ns;
    uint64_t frames;
};

double heard_time_ms(const std::vector<HeardSample>& samples, uint64_t frame, int rate_hz) {
    const auto it = std::lower_bound(samples.begin(), samples.end(), frame,
                                     [](const HeardSample& s, uint64_t f) { return s.frames < f; });
    if (it == samples.end()) return -1;
    if (it == samples.begin() || it->frames == frame) return static_cast<double>(it->t_ns) / 1e6;
    // Between two samples the heard count grows at the rate: place the frame on that line,
    // measured back from the later sample.
    const double back_ms = static_cast<double>(it->frames - frame) * 1000.0 / rate_hz;
    const double t = static_cast<double>(it->t_ns) / 1e6 - back_ms;
    return std::max(t, static_cast<double>(std::prev(it)->t_ns) / 1e6);
}

}  // namespace

bool is_flash_row(uint32_t row) { return row == 8 || row == 24; }

std::vector<uint8_t> make_probe_module(int positions) {
    xm::Module module;
    module.name = "sync probe";
    module.channels = 2;
    module.speed = kSpeed;
    module.tempo = kTempo;
    xm::Instrument tone;
    tone.name = "tone";
    xm::Sample sample;
    sample.name = "square";
    for (int i = 0; i < 64; ++i)
        sample.data16.push_back(static_cast<int16_t>(i < 32 ? 6000 : -6000));
    sample.loop_start = 0;
    sample.loop_length = 64;
    sample.loop_type = 1;
    sample.volume = 40;
    tone.samples.push_back(sample);
    module.instruments.push_back(tone);
    for (int p = 0; p < positions; ++p) {
        xm::Pattern pattern(kRows, module.channels);
        for (int r = 0; r < kRows; r += 4) {
            pattern.at(r, 0).note = static_cast<uint8_t>(49 + (p + r / 4) % 12);
            pattern.at(r, 0).instrument = 1;
        }
        for (int r = 0; r < kRows; ++r) {
            if (!is_flash_row(static_cast<uint32_t>(r))) continue;
            pattern.at(r, 1).effect = xm::kEffectSync;
            pattern.at(r, 1).param = 66;
        }
        module.patterns.push_back(pattern);
        module.orders.push_back(static_cast<uint8_t>(p));
    }
    return xm::write_module(module);
}

std::vector<RowStart> row_starts(const std::vector<uint8_t>& bytes, int rate_hz,
                                 uint64_t max_frames) {
    std::ostream quiet(nullptr);
    openmpt::module mod(bytes, quiet);
    mod.set_repeat_count(0);
    mod.ctl_set_text("play.at_end", "stop");
    std::vector<RowStart> starts;
    int16_t frame[2];
    int32_t order = -1;
    int32_t row = -1;
    for (uint64_t f = 0; f < max_frames; ++f) {
        // After a read the row is that of the last tick begun in it: a read of one frame names
        // the row whose first tick starts at that very frame.
        if (mod.read_interleaved_stereo(rate_hz, 1, frame) == 0) break;
        if (mod.get_current_order() != order || mod.get_current_row() != row) {
            order = mod.get_current_order();
            row = mod.get_current_row();
            starts.push_back({static_cast<uint32_t>(order), static_cast<uint32_t>(row), f});
        }
    }
    return starts;
}

Result run(const Options& options) {
    Result result;
    const std::vector<uint8_t> bytes = make_probe_module(options.positions);
    {
        FILE* f = std::fopen(options.module_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            if (f != nullptr) std::fclose(f);
            result.error = "cannot write " + options.module_path;
            return result;
        }
        std::fclose(f);
    }
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        shown.clear();
        shown.reserve(1 << 16);
        first_refresh = -1;
    }
    if (options.live) {
        sdl_set_present_observer(on_live_present);
    } else {
        virtual_options().on_present = on_virtual_present;
    }

    music_startup();
    MusicConfig.rate_hz = options.rate_hz;
    MusicConfig.no_sound = options.no_sound;
    MusicConfig.device = options.device;
    const uint64_t audio_open_ns = platform_now_ns();
    if (!music_init()) {
        result.error = music_error_text(music_last_error());
        return result;
    }
    set_video_mode(kModeGraphics);
    load_marker_palette();
    static std::vector<uint8_t> flash(kScreenBytes, kFlashValue);
    FlashPicture = flash.data();
    MusicModule = music_load_module(options.module_path.c_str());
    if (MusicModule == nullptr || !music_start_timer(kRefreshRateMhz, true)) {
        result.error = music_error_text(music_last_error());
        return result;
    }
    // The song's first frame is the output frame at which playing begins.
    audio_lock();
    const uint64_t start_frame = options.live ? sdl_audio_rendered_frames() : audio_heard_frames();
    PlayHandle = music_play_module(MusicModule, false);
    audio_unlock();
    if (PlayHandle == 0 || !music_set_sync_callback(PlayHandle, flash_on_sync)) {
        result.error = music_error_text(music_last_error());
        return result;
    }

    std::vector<HeardSample> heard;
    heard.reserve(1 << 20);
    MusicPosition = {0, 0, 0, -1};
    draw_marker();
    const auto last = static_cast<uint32_t>(options.positions - 1);
    uint32_t drawn_row = 0;
    uint32_t drawn_position = 0;
    while (MusicPosition.position < last) {
        poll_music();
        heard.push_back({platform_now_ns(), audio_heard_frames()});
        if (options.shape == LoopShape::Animation) {
            wait_retrace();
            draw_marker();
        } else if (MusicPosition.row != drawn_row || MusicPosition.position != drawn_position) {
            drawn_row = MusicPosition.row;
            drawn_position = MusicPosition.position;
            wait_retrace();
            draw_marker();
        }
    }
    // Let the last change reach the screen.
    for (int i = 0; i < 4; ++i) wait_retrace();
    music_set_sync_callback(PlayHandle, nullptr);
    music_stop_module(PlayHandle);
    music_free_module(MusicModule);
    music_close();
    set_video_mode(kModeText);
    if (options.live) {
        sdl_set_present_observer(nullptr);
    } else {
        virtual_options().on_present = nullptr;
    }

    std::vector<Shown> frames;
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        frames = shown;
    }
    result.presents = frames.size();
    const uint64_t heard_end = heard.empty() ? 0 : heard.back().frames;
    const std::vector<RowStart> starts =
        row_starts(bytes, options.rate_hz, heard_end - start_frame);
    const double rate = options.rate_hz;
    std::size_t from = 0;
    for (const RowStart& s : starts) {
        if (s.position >= last || (s.position == 0 && s.row == 0)) continue;
        const uint64_t output_frame = start_frame + s.frame;
        const double heard_ms = options.live
                                    ? heard_time_ms(heard, output_frame, options.rate_hz)
                                    : static_cast<double>(audio_open_ns) / 1e6 +
                                          static_cast<double>(output_frame) * 1000.0 / rate;
        if (heard_ms < 0) continue;
        // In a recording the sound starts with the output, the video with graphics mode.
        const double recorded_s = static_cast<double>(output_frame) / rate;
        Match m{s.position,
                s.row,
                false,
                heard_ms,
                0,
                -1,
                static_cast<int64_t>(std::llround(recorded_s * 70.0))};
        const bool flash_row = is_flash_row(s.row);
        if (flash_row) {
            ++result.flash_rows;
            // The flash frame presented nearest after the row's heard time, within 100 ms.
            for (const Shown& f : frames) {
                if (f.flash != kFlashValue || f.time_ms < heard_ms - 100) continue;
                if (f.time_ms > heard_ms + 100) break;
                m.flash = true;
                m.shown_ms = f.time_ms;
                m.refresh = f.refresh;
                result.flashes.push_back(m);
                break;
            }
            continue;
        }
        // Frames are matched in order: a row is shown after the rows before it.
        for (std::size_t i = from; i < frames.size(); ++i) {
            const Shown& f = frames[i];
            if (f.flash != 0 || f.row != s.row || f.position != s.position) continue;
            m.shown_ms = f.time_ms;
            m.refresh = f.refresh;
            result.rows.push_back(m);
            from = i;
            break;
        }
    }
    result.ok = true;
    return result;
}

Summary summarise(const std::vector<Match>& matches) {
    Summary s;
    s.count = matches.size();
    if (matches.empty()) return s;
    s.min_ms = 1e9;
    s.max_ms = -1e9;
    double sum = 0;
    for (const Match& m : matches) {
        const double d = m.shown_ms - m.heard_ms;
        sum += d;
        s.min_ms = std::min(s.min_ms, d);
        s.max_ms = std::max(s.max_ms, d);
    }
    s.mean_ms = sum / static_cast<double>(matches.size());
    return s;
}

}  // namespace sync_probe
