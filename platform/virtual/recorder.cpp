// The recorder: frames from the virtual backend's presents, sound from its audio blocks. Video
// goes through ffmpeg (spawned without a shell, the paths passed as plain arguments); the sound
// is kept as a WAV beside it and muxed in when the show has ended.
#include "platform/virtual/recorder.h"

#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace {

struct WavFile {
    FILE* file = nullptr;
    uint32_t data_bytes = 0;
    int channels = 2;
    int rate_hz = 48000;
};

struct Recorder {
    RecordOptions options;
    FILE* ffmpeg_in = nullptr;
    pid_t ffmpeg_pid = -1;
    std::string video_tmp;
    std::string wav_path;
    bool wav_is_tmp = false;
    WavFile wav;
    uint64_t frames = 0;
    bool sound_started = false;
    std::chrono::steady_clock::time_point started;
    bool failed = false;
    std::string failure;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kScreenBytes * 3);
};

Recorder* active = nullptr;

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_wav_header(WavFile& wav) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16, 0, 0, 0, 1, 0, 0, 0};
    h[22] = static_cast<uint8_t>(wav.channels);
    put_u32(h + 24, static_cast<uint32_t>(wav.rate_hz));
    put_u32(h + 28, static_cast<uint32_t>(wav.rate_hz * wav.channels * 2));
    h[32] = static_cast<uint8_t>(wav.channels * 2);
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
        const std::string candidate = all.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Runs ffmpeg with these arguments; with feed, its standard input is a pipe returned there.
bool spawn_ffmpeg(const std::vector<std::string>& args, FILE** feed, pid_t& pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("ffmpeg"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (feed != nullptr) {
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (feed != nullptr) {
        close(fds[0]);
        if (rc != 0) {
            close(fds[1]);
            return false;
        }
        *feed = fdopen(fds[1], "wb");
    }
    return rc == 0;
}

bool wait_ok(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

void fail(Recorder& r, const std::string& why) {
    if (!r.failed) {
        r.failed = true;
        r.failure = why;
    }
}

// Video frame k covers [k, k + 1) refreshes after the refresh in which the sound began, so the
// first picture is preceded by as many black frames as refreshes passed before it.
void write_frame(Recorder& r, const uint8_t* rgb);

void pad_to_refresh(Recorder& r, uint64_t refresh) {
    const uint64_t sound_refresh = refresh_index(virtual_audio_start_ns());
    if (r.frames != 0 || refresh <= sound_refresh) return;
    const std::vector<uint8_t> black(r.rgb.size(), 0);
    for (uint64_t k = sound_refresh; k < refresh; ++k) write_frame(r, black.data());
}

void write_frame(Recorder& r, const uint8_t* rgb) {
    if (r.ffmpeg_in != nullptr && std::fwrite(rgb, 1, r.rgb.size(), r.ffmpeg_in) != r.rgb.size()) {
        fail(r, "ffmpeg stopped taking frames");
    }
    if (!r.options.frames_dir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06llu.png",
                      static_cast<unsigned long long>(r.frames));
        if (!write_png(r.options.frames_dir + name, rgb)) {
            fail(r, "cannot write " + r.options.frames_dir + name);
        }
    }
    ++r.frames;
}

void on_frame(uint64_t refresh) {
    Recorder& r = *active;
    if (r.failed) return;
    pad_to_refresh(r, refresh);
    render_rgb_frame(r.rgb.data());
    write_frame(r, r.rgb.data());
    if (r.options.progress && r.frames % 70 == 0) {
        const double show_s = static_cast<double>(r.frames) / 70.0;
        const double real_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
        std::fprintf(stderr, "\rrecording: %llu frames, %d:%02d of the show, %.1fx real time   ",
                     static_cast<unsigned long long>(r.frames), static_cast<int>(show_s) / 60,
                     static_cast<int>(show_s) % 60, real_s > 0 ? show_s / real_s : 0.0);
    }
}

void on_audio(const int16_t* samples, int frames, int channels) {
    Recorder& r = *active;
    if (r.failed || r.wav.file == nullptr) return;
    r.wav.channels = channels;
    if (!r.sound_started) {
        // Silence from the refresh boundary to the moment the sound began, so that sample 0 of
        // the sound and frame 0 of the video start together.
        r.sound_started = true;
        const uint64_t lag_ns = virtual_audio_start_ns() % kRefreshPeriodNs;
        const std::vector<int16_t> silence(
            static_cast<std::size_t>(lag_ns * static_cast<uint64_t>(r.wav.rate_hz) / 1000000000ull) *
            channels, 0);
        // An empty vector's data() may be null, which fwrite must not be given.
        if (!silence.empty()) {
            std::fwrite(silence.data(), sizeof(int16_t), silence.size(), r.wav.file);
        }
        r.wav.data_bytes += static_cast<uint32_t>(silence.size() * sizeof(int16_t));
    }
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    if (std::fwrite(samples, sizeof(int16_t), count, r.wav.file) != count) {
        fail(r, "cannot write " + r.wav_path);
    }
    r.wav.data_bytes += static_cast<uint32_t>(count * sizeof(int16_t));
}

}  // namespace

bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error) {
    static Recorder recorder;
    recorder = Recorder{};
    recorder.options = record;
    recorder.started = std::chrono::steady_clock::now();
    active = &recorder;

    if (!record.frames_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(record.frames_dir, ec);
        if (ec) {
            error = "sarvel: cannot make the folder " + record.frames_dir + ": " + ec.message();
            return false;
        }
        recorder.wav_path = record.frames_dir + "/sound.wav";
    }
    if (!record.video_path.empty()) {
        if (!find_on_path("ffmpeg")) {
            error = "sarvel: ffmpeg is not on PATH; install it (apt-get install ffmpeg) or use --frames DIR";
            return false;
        }
        recorder.video_tmp = record.video_path + ".video.mkv";
        if (recorder.wav_path.empty()) {
            recorder.wav_path = record.video_path + ".sound.wav";
            recorder.wav_is_tmp = true;
        }
        const std::string scale = "scale=" + std::to_string(kScreenWidth * record.scale_x) + ":" +
                                  std::to_string(kScreenHeight * record.scale_y) +
                                  ":flags=neighbor,setsar=1";
        const std::vector<std::string> args = {
            "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
            "-s", "320x200", "-framerate", "70", "-i", "pipe:0", "-vf", scale, "-c:v", "libx264",
            "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p", "-r", "70",
            recorder.video_tmp};
        if (!spawn_ffmpeg(args, &recorder.ffmpeg_in, recorder.ffmpeg_pid) ||
            recorder.ffmpeg_in == nullptr) {
            error = "sarvel: cannot start ffmpeg";
            return false;
        }
    }
    recorder.wav.file = std::fopen(recorder.wav_path.c_str(), "wb");
    if (recorder.wav.file == nullptr) {
        error = "sarvel: cannot write " + recorder.wav_path;
        return false;
    }
    write_wav_header(recorder.wav);

    options.on_present = on_frame;
    options.on_audio = on_audio;
    options.echo_console = true;
    return true;
}

bool recorder_finish(std::string& error) {
    Recorder& r = *active;
    if (r.options.progress) std::fputs("\n", stderr);
    if (r.wav.file != nullptr) {
        write_wav_header(r.wav);
        std::fclose(r.wav.file);
        r.wav.file = nullptr;
    }
    bool ok = !r.failed;
    if (r.ffmpeg_in != nullptr) {
        std::fclose(r.ffmpeg_in);
        r.ffmpeg_in = nullptr;
        if (!wait_ok(r.ffmpeg_pid)) {
            fail(r, "ffmpeg failed to encode the frames");
            ok = false;
        }
        if (ok) {
            const std::vector<std::string> args = {
                "-hide_banner", "-loglevel", "error", "-y", "-i", r.video_tmp, "-i", r.wav_path,
                "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "256k",
                "-movflags", "+faststart", r.options.video_path};
            pid_t pid = -1;
            if (!spawn_ffmpeg(args, nullptr, pid) || !wait_ok(pid)) {
                fail(r, "ffmpeg failed to mux the sound into " + r.options.video_path);
                ok = false;
            }
        }
        std::remove(r.video_tmp.c_str());
        if (r.wav_is_tmp) std::remove(r.wav_path.c_str());
    }
    if (!ok) error = "sarvel: " + r.failure;
    return ok;
}

uint64_t recorder_frames() { return active != nullptr ? active->frames : 0; }
