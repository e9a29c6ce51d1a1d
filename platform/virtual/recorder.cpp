// The recorder: frames from the virtual backend's presents, sound from its audio blocks. A video
// goes through one ffmpeg that takes both streams as they are made (pictures and sound on two
// pipes); it writes under a temporary name that becomes the file's own only when all is done.
#include "platform/virtual/recorder.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/virtual/ffmpeg_feed.h"

namespace {

// The sound as the music kit renders it on the virtual backend.
constexpr int kSoundRateHz = 48000;
constexpr int kSoundChannels = 2;
// The copy for sharing: every show pixel a 4x6 block, so that each 2x2 chroma sample of yuv420p
// lies inside one pixel (no colour fringes at pixel edges); 1280x1200 with pixels 5:4 is 4:3.
// Still 1200 lines, with a third fewer samples to encode than 6x6 blocks (1920x1200).
constexpr int kShareBlockWidth = 4;
constexpr int kShareBlockHeight = 6;
// Fixed encoder threads: x264's output depends on their number, and this way the same show
// gives the same file on every machine. Measured here, 4 (archive) and 6 (share) were the
// fastest of the counts tried: more frame threads spend their time waiting on one another's
// rows, the more so when other work shares the machine (12 took up to twice as long). For sharing, ultrafast takes half the CPU time of
// superfast for about the same size at this quality; crf 14 keeps every frame of the show
// above 33 dB PSNR.
constexpr const char* kArchiveThreads = "4";
constexpr const char* kShareThreads = "6";
constexpr const char* kShareCrf = "14";

struct WavFile {
    FILE* file = nullptr;
    uint32_t data_bytes = 0;
};

struct Recorder {
    RecordOptions options;
    std::unique_ptr<FfmpegFeed> ffmpeg;
    std::string partial_path;  // what ffmpeg writes; renamed to video_path when complete
    std::string wav_path;
    WavFile wav;
    uint64_t frames = 0;   // refreshes recorded (at 70 Hz, counted from the first frame)
    uint64_t written = 0;  // frames written at the output's rate
    bool sound_started = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_progress;
    bool failed = false;
    std::string failure;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kScreenBytes * 3);
};

Recorder* active = nullptr;
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_wav_header(WavFile& wav) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   0,   0};
    h[22] = static_cast<uint8_t>(kSoundChannels);
    put_u32(h + 24, static_cast<uint32_t>(kSoundRateHz));
    put_u32(h + 28, static_cast<uint32_t>(kSoundRateHz * kSoundChannels * 2));
    h[32] = static_cast<uint8_t>(kSoundChannels * 2);
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 4, 36 + wav.data_bytes);
    put_u32(h + 40, wav.data_bytes);
    std::fseek(wav.file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, wav.file);
    std::fseek(wav.file, 0, SEEK_END);
}

bool find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string all = path;
    std::size_t at = 0;
    while (at <= all.size()) {
        std::size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(at, end - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool write_png(const std::string& path, const uint8_t* rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The show's pixels are 1.2 times as tall as wide: 6 across for every 5 down per unit.
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < kScreenHeight; ++y) {
        png_write_row(png, const_cast<uint8_t*>(rgb + y * kScreenWidth * 3));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The first fault wins; the show is then ended the way closing its window ends it, so that a
// failed recording does not run on for nothing.
void fail(Recorder& r, const std::string& why) {
    if (!r.failed) {
        r.failed = true;
        r.failure = why;
        platform_request_quit();
    }
}

std::string clock_text(double seconds) {
    const int s = static_cast<int>(seconds < 0 ? 0 : seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

void show_progress(Recorder& r) {
    const auto now = std::chrono::steady_clock::now();
    if (now - r.last_progress < std::chrono::milliseconds(250)) return;
    r.last_progress = now;
    const double show_s = static_cast<double>(r.frames) / 70.0;
    const double real_s = std::chrono::duration<double>(now - r.started).count();
    const double speed = real_s > 0 ? show_s / real_s : 0.0;
    std::string line = "\rrecording: " + clock_text(show_s);
    if (r.options.expected_show_ms != 0) {
        const double total_s = static_cast<double>(r.options.expected_show_ms) / 1000.0;
        line += " of about " + clock_text(total_s);
        char rest[64];
        std::snprintf(rest, sizeof rest, ", %.1fx real time, %s left   ", speed,
                      clock_text(speed > 0 ? (total_s - show_s) / speed + 0.5 : 0).c_str());
        line += rest;
    } else {
        char rest[48];
        std::snprintf(rest, sizeof rest, ", %.1fx real time   ", speed);
        line += rest;
    }
    std::fputs(line.c_str(), stderr);
}

void write_frame(Recorder& r, const uint8_t* rgb) {
    const uint64_t k = r.frames++;
    if (!record_keeps_refresh(k, r.options.fps)) return;
    if (r.ffmpeg != nullptr && !r.ffmpeg->write_video(rgb, r.rgb.size())) {
        fail(r, "ffmpeg stopped taking frames");
    }
    if (!r.options.frames_dir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06llu.png",
                      static_cast<unsigned long long>(r.written));
        if (!write_png(r.options.frames_dir + name, rgb)) {
            fail(r, "cannot write " + r.options.frames_dir + name);
        }
    }
    ++r.written;
}

// Video frame k covers [k, k + 1) refreshes after the refresh in which the sound began, so the
// first picture is preceded by as many black frames as refreshes passed before it.
void pad_to_refresh(Recorder& r, uint64_t refresh) {
    const uint64_t sound_refresh = refresh_index(virtual_audio_start_ns());
    if (r.frames != 0 || refresh <= sound_refresh) return;
    const std::vector<uint8_t> black(r.rgb.size(), 0);
    for (uint64_t k = sound_refresh; k < refresh && !r.failed; ++k) write_frame(r, black.data());
}

void on_frame(uint64_t refresh) {
    Recorder& r = *active;
    if (interrupted) fail(r, "recording interrupted");
    if (r.failed) return;
    pad_to_refresh(r, refresh);
    render_rgb_frame(r.rgb.data());
    write_frame(r, r.rgb.data());
    if (r.options.progress) show_progress(r);
}

void put_sound(Recorder& r, const int16_t* samples, std::size_t count) {
    if (count == 0) return;
    if (r.ffmpeg != nullptr) r.ffmpeg->queue_sound(samples, count * sizeof(int16_t));
    if (r.wav.file != nullptr) {
        if (std::fwrite(samples, sizeof(int16_t), count, r.wav.file) != count) {
            fail(r, "cannot write " + r.wav_path);
        }
        r.wav.data_bytes += static_cast<uint32_t>(count * sizeof(int16_t));
    }
}

void on_audio(const int16_t* samples, int frames, int channels) {
    Recorder& r = *active;
    if (r.failed) return;
    if (channels != kSoundChannels) {
        fail(r, "the sound is not stereo");
        return;
    }
    if (!r.sound_started) {
        // Silence from the refresh boundary to the moment the sound began, so that sample 0 of
        // the sound and frame 0 of the video start together.
        r.sound_started = true;
        const uint64_t lag_ns = virtual_audio_start_ns() % kRefreshPeriodNs;
        const std::vector<int16_t> silence(
            static_cast<std::size_t>(lag_ns * kSoundRateHz / 1000000000ull) * kSoundChannels, 0);
        put_sound(r, silence.data(), silence.size());
    }
    put_sound(r, samples, static_cast<std::size_t>(frames) * channels);
}

void remove_partial(Recorder& r) {
    if (!r.partial_path.empty()) std::remove(r.partial_path.c_str());
    r.partial_path.clear();
}

// The show may end the process itself (a fault in the song, say): the encoder is stopped and
// its unfinished file removed then too.
void clean_up_at_exit() {
    if (active == nullptr) return;
    if (active->ffmpeg != nullptr) active->ffmpeg->abort();
    remove_partial(*active);
}

}  // namespace

bool record_kind_from_name(const std::string& path, RecordKind& kind) {
    const std::string ext = lower_extension(path);
    if (ext == ".mkv") {
        kind = RecordKind::Archive;
        return true;
    }
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
        kind = RecordKind::Share;
        return true;
    }
    return false;
}

bool record_kind_fits_name(RecordKind kind, const std::string& path) {
    const std::string ext = lower_extension(path);
    if (kind == RecordKind::Archive) return ext == ".mkv";
    return ext == ".mkv" || ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

bool record_keeps_refresh(uint64_t k, int fps) { return fps != 60 || k % 7 != 6; }

std::vector<std::string> record_ffmpeg_arguments(const RecordOptions& record,
                                                 const std::string& output) {
    const std::string fps = std::to_string(record.fps);
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        // Pictures as the show presents them, at a constant rate: frame n is at n / fps exactly.
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-framerate", fps,
        // The formats are given in full: nothing is probed, so ffmpeg opens the sound input
        // after a single picture instead of waiting for seconds of both.
        "-thread_queue_size", "64", "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:3",
        "-f", "s16le", "-ar", std::to_string(kSoundRateHz), "-ac", std::to_string(kSoundChannels),
        "-thread_queue_size", "1024", "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:4",
        "-map", "0:v:0", "-map", "1:a:0"};
    const std::string ext = lower_extension(record.video_path);
    if (record.kind == RecordKind::Archive) {
        // Lossless RGB: every decoded frame is the presented frame. The display aspect is
        // stored (pixels 5:6, 4:3 in all), and the colours are tagged as what they are.
        args.insert(args.end(), {"-c:v",
                                 "libx264rgb",
                                 "-preset",
                                 "ultrafast",
                                 "-qp",
                                 "0",
                                 "-threads",
                                 kArchiveThreads,
                                 "-aspect",
                                 "4:3",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-colorspace",
                                 "rgb",
                                 "-color_range",
                                 "pc",
                                 "-c:a",
                                 "flac"});
    } else {
        const std::string size = std::to_string(kScreenWidth * kShareBlockWidth) + ":" +
                                 std::to_string(kScreenHeight * kShareBlockHeight);
        // The scaler works in slices (the same pixels): ffmpeg's main thread, which paces the
        // encoder, then spends a quarter of the time on it.
        const std::string filter = "scale=" + size +
                                   ":flags=neighbor:out_color_matrix=bt709:out_range=tv:threads=4,"
                                   "format=yuv420p,setsar=5/4";
        args.insert(args.end(), {"-vf",
                                 filter,
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-crf",
                                 kShareCrf,
                                 "-threads",
                                 kShareThreads,
                                 "-colorspace",
                                 "bt709",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-color_range",
                                 "tv",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "256k"});
        if (ext != ".mkv") {
            // Upload sites want the index first; frame times in 1/(fps * 1000) s stay exact.
            args.insert(args.end(), {"-movflags", "+faststart", "-video_track_timescale",
                                     std::to_string(record.fps * 1000)});
        }
    }
    // The file's bytes depend on the show alone: no dates or tool versions in the container.
    args.insert(args.end(), {"-fflags", "+bitexact", "-f",
                             ext == ".mkv" ? "matroska" : (ext == ".mov" ? "mov" : "mp4"),
                             // "file:" so that no name is taken for an option or a protocol.
                             "file:" + output});
    return args;
}

bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error) {
    static Recorder recorder;
    recorder.ffmpeg.reset();
    recorder = Recorder{};
    recorder.options = record;
    recorder.started = std::chrono::steady_clock::now();
    active = &recorder;
    interrupted = 0;
    // A reader that goes away is reported by the write that finds it gone, not by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (record.fps != 70 && record.fps != 60) {
        error = "sarvel: the frame rate must be 70 or 60";
        return false;
    }
    if (!record.frames_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(record.frames_dir, ec);
        if (ec) {
            error = "sarvel: cannot make the folder " + record.frames_dir + ": " + ec.message();
            return false;
        }
        recorder.wav_path = record.frames_dir + "/sound.wav";
        recorder.wav.file = std::fopen(recorder.wav_path.c_str(), "wb");
        if (recorder.wav.file == nullptr) {
            error = "sarvel: cannot write " + recorder.wav_path + ": " + std::strerror(errno);
            return false;
        }
        write_wav_header(recorder.wav);
    }
    if (!record.video_path.empty()) {
        if (!record_kind_fits_name(record.kind, record.video_path)) {
            error = "sarvel: an archive recording is a Matroska file: name it .mkv";
            return false;
        }
        if (!find_on_path("ffmpeg")) {
            error =
                "sarvel: ffmpeg is not on PATH; install it (apt-get install ffmpeg) or use "
                "--frames DIR";
            return false;
        }
        // The name is claimed at once, so that a folder that cannot be written is found before
        // the show runs; the file is complete only when it has its own name.
        recorder.partial_path = record.video_path + ".part";
        const int fd =
            open(recorder.partial_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = "sarvel: cannot write " + record.video_path + ": " + std::strerror(errno);
            recorder.partial_path.clear();
            return false;
        }
        close(fd);
        recorder.ffmpeg = std::make_unique<FfmpegFeed>();
        std::string why;
        if (!recorder.ffmpeg->start("ffmpeg",
                                    record_ffmpeg_arguments(record, recorder.partial_path), why)) {
            error = "sarvel: " + why;
            recorder.ffmpeg.reset();
            remove_partial(recorder);
            return false;
        }
        static const bool clean_up_registered = std::atexit(clean_up_at_exit) == 0;
        (void)clean_up_registered;
        // Ctrl-C ends the recording cleanly: the encoder is stopped and its file removed.
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
    }

    options.on_present = on_frame;
    options.on_audio = on_audio;
    options.echo_console = true;
    return true;
}

int recorder_finish(std::string& error) {
    Recorder& r = *active;
    if (r.options.progress) std::fputs("\n", stderr);
    if (interrupted) fail(r, "recording interrupted");
    if (r.wav.file != nullptr) {
        write_wav_header(r.wav);
        if (std::fclose(r.wav.file) != 0) fail(r, "cannot write " + r.wav_path);
        r.wav.file = nullptr;
    }
    if (r.ffmpeg != nullptr) {
        std::string why;
        if (interrupted) {
            r.ffmpeg->abort();
        } else if (r.failed) {
            // ffmpeg's own words say best why it stopped taking frames.
            if (r.ffmpeg->finish(why) || why.empty()) why = r.failure;
            r.failure = why;
        } else if (!r.ffmpeg->finish(why)) {
            fail(r, why);
        }
        r.ffmpeg.reset();
        if (!r.failed && std::rename(r.partial_path.c_str(), r.options.video_path.c_str()) != 0) {
            fail(r,
                 "cannot name the recording " + r.options.video_path + ": " + std::strerror(errno));
        }
        if (r.failed) {
            remove_partial(r);
        } else {
            r.partial_path.clear();
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    if (!r.failed) return 0;
    error = "sarvel: " + r.failure;
    if (interrupted) {
        error += "; nothing was written";
        return 130;
    }
    return 255;
}

uint64_t recorder_frames() { return active != nullptr ? active->written : 0; }
