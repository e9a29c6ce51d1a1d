// Checks a recording against the show itself: runs the show on the virtual backend and compares
// each decoded frame with the frame that was presented (bit for bit for an archive, PSNR for a
// copy to share), then times every sync flash in the picture against its row in the sound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/record/record_options.h"
#include "driver/driver.h"
#include "music/xm_sync.h"
#include "platform/backend.h"
#include "platform/gentle_flashes.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/measure/child_output.h"

namespace {

constexpr int kRateHz = 48000;
constexpr std::size_t kFrameBytes = kScreenBytes * 3;
constexpr uint8_t kFlashSync = 66;

[[noreturn]] void usage() {
    std::fputs(
        "usage: sarvel_record_check FILE [--fps 70|60] [--gentle]\n"
        "  Run in the folder with the sarvel.dat and sarvel.xm the recording was made from.\n"
        "  --gentle: the recording was made with --flashes gentle; its frames are checked against\n"
        "  the presented frames softened as the display softens them, from the first frame on.\n"
        "  Exit code 0 when every frame matches (archive: bit for bit; share: PSNR >= 30 dB)\n"
        "  and every flash lies within half a refresh of its row in the sound.\n",
        stderr);
    std::exit(2);
}

struct RowTime {
    uint32_t order, row;
    uint64_t frame;  // first sample frame of the row, from the song's start
};

// The song played straight through: its samples and where each row begins (to 8 frames).
void render_song(const std::vector<uint8_t>& bytes, std::vector<int16_t>& samples,
                 std::vector<RowTime>& rows) {
    std::ostream quiet(nullptr);
    openmpt::module mod(bytes, quiet);
    mod.set_repeat_count(0);
    mod.ctl_set_text("play.at_end", "stop");
    mod.ctl_set_integer("dither", 0);
    mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 8);
    int16_t block[16];
    int32_t order = -1;
    int32_t row = -1;
    for (uint64_t f = 0;; f += 8) {
        const std::size_t got = mod.read_interleaved_stereo(kRateHz, 8, block);
        if (got == 0) break;
        samples.insert(samples.end(), block, block + got * 2);
        if (mod.get_current_order() != order || mod.get_current_row() != row) {
            order = mod.get_current_order();
            row = mod.get_current_row();
            rows.push_back({static_cast<uint32_t>(order), static_cast<uint32_t>(row), f});
        }
    }
}

std::size_t first_sound(const std::vector<int16_t>& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0) return i / 2;
    }
    return s.size() / 2;
}

// Lag (in frames, within +-max_lag) at which the recorded track best matches the reference
// around frame at: the difference energy is least there.
long best_lag(const std::vector<int16_t>& reference, const std::vector<int16_t>& track,
              std::size_t at, long max_lag) {
    const std::size_t window = 4800;
    double best = -1;
    long best_lag_frames = 0;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double diff = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const long t = static_cast<long>(at + i) + lag;
            if (t < 0 || static_cast<std::size_t>(t) * 2 + 1 >= track.size() ||
                (at + i) * 2 + 1 >= reference.size()) {
                diff += 1e12;
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                const double d = track[static_cast<std::size_t>(t) * 2 + c] -
                                 static_cast<double>(reference[(at + i) * 2 + c]);
                diff += d * d;
            }
        }
        if (best < 0 || diff < best) {
            best = diff;
            best_lag_frames = lag;
        }
    }
    return best_lag_frames;
}

struct Check {
    Reader video;
    bool archive = true;
    int fps = 70;
    bool gentle = false;
    GentleFlashes softening;
    std::vector<uint8_t> softened = std::vector<uint8_t>(kFrameBytes);
    int scale_x = 1;  // decoded pixels per show pixel across
    int scale_y = 1;  // and down
    std::vector<uint8_t> reference = std::vector<uint8_t>(kFrameBytes);
    std::vector<uint8_t> decoded;
    uint64_t k = 0;       // refreshes of the recording so far
    uint64_t frames = 0;  // decoded frames compared
    uint64_t mismatched = 0;
    bool short_file = false;
    double squared_error = 0;
    double worst_psnr = 1e9;
    uint64_t worst_frame = 0;
    std::vector<uint64_t> flash_refreshes;  // k of each refresh that presented the flash
    std::vector<int16_t> sound;
    bool sound_started = false;
};

Check* check = nullptr;

double psnr(double mse) { return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse); }

void compare_frame(Check& c, const uint8_t* rgb) {
    const uint64_t k = c.k++;
    if (!record_keeps_refresh(k, c.fps)) return;
    if (c.short_file) return;
    if (c.gentle) {
        std::memcpy(c.softened.data(), rgb, kFrameBytes);
        gentle_flashes_apply(c.softening, c.softened.data());
        rgb = c.softened.data();
    }
    if (std::fread(c.decoded.data(), 1, c.decoded.size(), c.video.out) != c.decoded.size()) {
        c.short_file = true;
        return;
    }
    ++c.frames;
    if (c.archive) {
        if (std::memcmp(c.decoded.data(), rgb, kFrameBytes) != 0) {
            if (c.mismatched == 0)
                std::printf("frame %llu differs\n", (unsigned long long)(c.frames - 1));
            ++c.mismatched;
        }
        return;
    }
    const int width = kScreenWidth * c.scale_x;
    const int height = kScreenHeight * c.scale_y;
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* out = c.decoded.data() + static_cast<std::size_t>(y) * width * 3;
        const uint8_t* in = rgb + static_cast<std::size_t>(y / c.scale_y) * kScreenWidth * 3;
        for (int x = 0; x < kScreenWidth; ++x, in += 3) {
            for (int i = 0; i < c.scale_x; ++i, out += 3) {
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = out[ch] - in[ch];
                    sum += static_cast<uint64_t>(d * d);
                }
            }
        }
    }
    const double mse = static_cast<double>(sum) / (static_cast<double>(width) * height * 3);
    c.squared_error += mse;
    if (psnr(mse) < c.worst_psnr) {
        c.worst_psnr = psnr(mse);
        c.worst_frame = c.frames - 1;
    }
    if (psnr(mse) < 30.0) ++c.mismatched;
}

void on_present(uint64_t refresh) {
    Check& c = *check;
    const uint64_t sound_refresh = refresh_index(virtual_audio_start_ns());
    if (c.k == 0 && refresh > sound_refresh) {
        const std::vector<uint8_t> black(kFrameBytes, 0);
        for (uint64_t n = sound_refresh; n < refresh; ++n) compare_frame(c, black.data());
    }
    // The flash copies its picture over the whole screen; a scene may draw over part of it
    // before the refresh shows it, so most of it is enough.
    if (FlashPicture != nullptr) {
        std::size_t same = 0;
        for (std::size_t i = 0; i < kScreenBytes; ++i) same += Screen[i] == FlashPicture[i] ? 1 : 0;
        if (same * 2 > kScreenBytes) c.flash_refreshes.push_back(c.k);
    }
    render_rgb_frame(c.reference.data());
    compare_frame(c, c.reference.data());
}

void on_audio(const int16_t* samples, int frames, int channels) {
    Check& c = *check;
    if (!c.sound_started) {
        c.sound_started = true;
        const uint64_t lag_ns = virtual_audio_start_ns() % kRefreshPeriodNs;
        c.sound.insert(c.sound.end(), (lag_ns * kRateHz / 1000000000ull) * 2, 0);
    }
    c.sound.insert(c.sound.end(), samples, samples + frames * channels);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    Check c;
    check = &c;
    const std::string file = argv[1];
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
            c.fps = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--gentle") == 0) {
            c.gentle = true;
        } else {
            usage();
        }
    }
    // The show is replayed from the data files of the current folder.
    for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
        if (!std::ifstream(name, std::ios::binary)) {
            std::fprintf(stderr,
                         "sarvel_record_check: %s not found in the current folder; run it where "
                         "the recording's sarvel.dat and sarvel.xm are\n",
                         name);
            return 2;
        }
    }
    const std::string input = "file:" + file;
    const std::string probe =
        read_all({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height,color_space,color_range", "-of",
                  "default=noprint_wrappers=1", input});
    const int width = std::atoi(probe_value(probe, "width").c_str());
    const int height = std::atoi(probe_value(probe, "height").c_str());
    // Each show pixel a block of whole decoded pixels, the same size everywhere (the two ways may
    // differ: the copy to share uses 4x6 blocks).
    constexpr int kMostPerPixel = 16;
    if (width <= 0 || height <= 0 || width % kScreenWidth != 0 || height % kScreenHeight != 0 ||
        width / kScreenWidth > kMostPerPixel || height / kScreenHeight > kMostPerPixel) {
        std::fprintf(stderr, "sarvel_record_check: %s: no 320x200 picture or whole multiple\n",
                     file.c_str());
        return 2;
    }
    c.scale_x = width / kScreenWidth;
    c.scale_y = height / kScreenHeight;
    c.archive = c.scale_x == 1 && c.scale_y == 1;
    c.decoded.resize(static_cast<std::size_t>(width) * height * 3);
    std::vector<std::string> decode = {"ffmpeg", "-v",  "error", "-nostdin",
                                       "-i",     input, "-map",  "0:v:0"};
    if (!c.archive) {
        // Back to RGB by the matrix the file is tagged with, as a player does.
        const std::string space = probe_value(probe, "color_space");
        const std::string range = probe_value(probe, "color_range");
        std::printf("colour: %s, %s range\n", space.c_str(), range.c_str());
        if (space != "bt709" && space != "bt470bg" && space != "smpte170m") {
            std::fprintf(stderr, "sarvel_record_check: %s: colour space '%s' is not tagged\n",
                         file.c_str(), space.c_str());
            return 1;
        }
        decode.insert(decode.end(), {"-vf", "scale=in_color_matrix=" +
                                                std::string(space == "bt709" ? "bt709" : "bt601") +
                                                ":in_range=" + (range == "pc" ? "pc" : "tv") +
                                                ":flags=neighbor+accurate_rnd+full_chroma_int"});
    }
    decode.insert(decode.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});

    // The sound track as a player decodes it.
    std::vector<int16_t> track;
    {
        Reader audio = spawn_reader({"ffmpeg", "-v", "error", "-nostdin", "-i", input, "-map",
                                     "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000", "pipe:1"});
        int16_t block[4096];
        std::size_t n = 0;
        while (audio.out != nullptr && (n = std::fread(block, 2, 4096, audio.out)) > 0) {
            track.insert(track.end(), block, block + n);
        }
        if (!finish_reader(audio) || track.empty()) {
            std::fprintf(stderr, "sarvel_record_check: %s: no sound track\n", file.c_str());
            return 1;
        }
    }

    c.video = spawn_reader(decode);
    if (c.video.out == nullptr) {
        std::fprintf(stderr, "sarvel_record_check: cannot run ffmpeg\n");
        return 2;
    }
    VirtualOptions options;
    options.echo_console = false;
    options.on_present = on_present;
    options.on_audio = on_audio;
    virtual_backend_install(std::move(options));
    run_show();
    // Anything left in the file is a frame the show never presented.
    uint64_t extra = 0;
    while (!c.short_file &&
           std::fread(c.decoded.data(), 1, c.decoded.size(), c.video.out) == c.decoded.size()) {
        ++extra;
    }
    finish_reader(c.video);

    bool ok = true;
    std::printf("frames: %llu compared", static_cast<unsigned long long>(c.frames));
    if (c.short_file || extra != 0) {
        std::printf(", but the file has %s", c.short_file ? "fewer" : "more");
        ok = false;
    }
    if (c.archive) {
        std::printf(", %llu differ from the presented frames\n",
                    static_cast<unsigned long long>(c.mismatched));
    } else {
        std::printf(", PSNR %.2f dB over all, worst frame %.2f dB (frame %llu), %llu below 30 dB\n",
                    psnr(c.squared_error / static_cast<double>(std::max<uint64_t>(c.frames, 1))),
                    c.worst_psnr, static_cast<unsigned long long>(c.worst_frame),
                    static_cast<unsigned long long>(c.mismatched));
    }
    if (c.mismatched != 0) ok = false;

    // Sound: the track's length against the picture's, and for an archive its samples.
    const double track_s = static_cast<double>(track.size()) / 2 / kRateHz;
    const double picture_s = static_cast<double>(c.frames) / c.fps;
    std::printf("sound: %.3f s, picture %.3f s", track_s, picture_s);
    if (c.archive) {
        const std::size_t n = std::min(track.size(), c.sound.size());
        const bool same =
            std::equal(track.begin(), track.begin() + static_cast<long>(n), c.sound.begin());
        std::printf(", %s the rendered sound", same ? "sample for sample" : "NOT");
        if (!same) ok = false;
    }
    std::printf("\n");
    if (std::fabs(track_s - picture_s) > 0.1) ok = false;

    // Flashes: each sync-66 row of the song where the show heard it, against the frame that
    // showed the flash picture.
    std::vector<uint8_t> song;
    {
        std::ifstream in("sarvel.xm", std::ios::binary);
        song.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    XmSongInfo info;
    std::string error;
    if (!read_xm_song_info(song.data(), song.size(), info, error)) {
        std::fprintf(stderr, "sarvel_record_check: sarvel.xm: %s\n", error.c_str());
        return 2;
    }
    std::set<std::pair<uint16_t, uint16_t>> flash_cells;
    for (const XmSyncCell& cell : info.sync_cells) {
        if (cell.param == kFlashSync) flash_cells.insert({cell.pattern, cell.row});
    }
    std::vector<int16_t> straight;
    std::vector<RowTime> rows;
    render_song(song, straight, rows);
    // Where the song begins in the show's sound: the first sound of each lines them up.
    const long song_start =
        static_cast<long>(first_sound(c.sound)) - static_cast<long>(first_sound(straight));
    std::vector<double> row_s;
    for (const RowTime& r : rows) {
        if (r.order < info.orders.size() && flash_cells.count({info.orders[r.order], r.row}) != 0) {
            row_s.push_back(static_cast<double>(song_start + static_cast<long>(r.frame)) / kRateHz);
        }
    }
    const double period_s = static_cast<double>(kRefreshPeriodNs) / 1e9;
    std::vector<double> offsets;
    bool out_of_step = false;
    std::size_t lost = 0;
    std::size_t missing = 0;
    for (double heard_s : row_s) {
        // The refresh that showed the flash nearest the row; none within two refreshes: missing.
        uint64_t k = 0;
        double nearest = 1e9;
        for (uint64_t f : c.flash_refreshes) {
            const double d = std::fabs(static_cast<double>(f) * period_s - heard_s);
            if (d < nearest) {
                nearest = d;
                k = f;
            }
        }
        if (nearest > 2 * period_s) {
            if (heard_s < picture_s) {
                std::printf("  no flash near the row heard at %.3f s\n", heard_s);
                ++missing;
            }
            continue;
        }
        if (!record_keeps_refresh(k, c.fps)) {
            ++lost;
            continue;
        }
        // Its frame in the file and the time the file plays it; the row's onset in the file's
        // own sound track, where that track best matches the show's sound.
        uint64_t frame = 0;
        for (uint64_t j = 0; j < k; ++j) frame += record_keeps_refresh(j, c.fps) ? 1 : 0;
        const double shown_s = static_cast<double>(frame) / c.fps;
        const auto at = static_cast<std::size_t>(heard_s * kRateHz);
        const long lag = best_lag(c.sound, track, at, 2400);
        const double onset_s = heard_s + static_cast<double>(lag) / kRateHz;
        offsets.push_back((shown_s - onset_s) * 1000.0);
        // In step: the refresh that showed it is the one nearest the row's onset (within half a
        // refresh and the 64-frame mixing block that may hold a row back). At 60 fps its frame
        // then plays up to 5/420 s after that refresh began.
        const double refresh_offset_ms = (static_cast<double>(k) * period_s - onset_s) * 1000.0;
        if (std::fabs(refresh_offset_ms) > 500.0 * period_s + 1.4) out_of_step = true;
        if (std::getenv("SARVEL_CHECK_VERBOSE") != nullptr) {
            std::printf("  row heard %.3f s, flash frame %llu at %.3f s, sound lag %ld\n", heard_s,
                        static_cast<unsigned long long>(frame), shown_s, lag);
        }
    }
    if (offsets.empty()) {
        std::printf("flashes: none in the song\n");
    } else {
        double sum = 0;
        for (double o : offsets) sum += o;
        const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
        std::printf(
            "flashes: %zu of %zu rows checked (%zu missing, %zu left out at %d fps), "
            "picture minus sound: mean %+.2f ms, range %+.2f..%+.2f ms\n",
            offsets.size(), row_s.size(), missing, lost, c.fps,
            sum / static_cast<double>(offsets.size()), *lo, *hi);
        if (missing != 0) ok = false;
        if (out_of_step) {
            std::printf("  a flash is not in the refresh nearest its row\n");
            ok = false;
        }
    }
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
