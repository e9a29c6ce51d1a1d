// The recorder: frames from the virtual backend's presents, sound from its audio blocks. A video
// goes through one ffmpeg that takes both streams as they are made (pictures and sound on two
// pipes); it writes under a temporary name that becomes the file's own only when all is done.
#include "app/record/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/record/ffmpeg_args.h"
#include "app/record/ffmpeg_feed.h"
#include "app/record/png_writer.h"
#include "app/record/progress.h"
#include "app/record/wav_writer.h"

namespace {

// The sound as the music kit renders it on the virtual backend.
constexpr int kSoundRateHz = 48000;
constexpr int kSoundChannels = 2;

struct Recorder {
    RecordOptions options;
    std::unique_ptr<FfmpegFeed> ffmpeg;
    std::string partial_path;  // what ffmpeg writes; renamed to video_path when complete
    WavWriter wav;
    uint64_t frames = 0;   // refreshes recorded (at 70 Hz, counted from the first frame)
    uint64_t written = 0;  // frames written at the output's rate
    bool sound_started = false;
    std::unique_ptr<ProgressLine> progress;
    bool failed = false;
    std::string failure;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kScreenBytes * 3);
};

Recorder* active = nullptr;
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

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

// The first fault wins; the show is then ended the way closing its window ends it, so that a
// failed recording does not run on for nothing.
void fail(Recorder& r, const std::string& why) {
    if (!r.failed) {
        r.failed = true;
        r.failure = why;
        platform_request_quit();
    }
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
        if (!write_png_frame(r.options.frames_dir + name, rgb)) {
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
    if (r.progress != nullptr) r.progress->update(static_cast<double>(r.frames) / 70.0);
}

void put_sound(Recorder& r, const int16_t* samples, std::size_t count) {
    if (count == 0) return;
    if (r.ffmpeg != nullptr) r.ffmpeg->queue_sound(samples, count * sizeof(int16_t));
    if (r.wav.is_open() && !r.wav.write(samples, count)) fail(r, "cannot write " + r.wav.path());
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

bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error) {
    static std::unique_ptr<Recorder> current;
    current = std::make_unique<Recorder>();
    Recorder& recorder = *current;
    recorder.options = record;
    if (record.progress)
        recorder.progress = std::make_unique<ProgressLine>(record.expected_show_ms);
    active = current.get();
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
        recorder.wav.set_format(kSoundRateHz, kSoundChannels);
        if (!recorder.wav.open(record.frames_dir + "/sound.wav", error)) {
            error = "sarvel: " + error;
            return false;
        }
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
        if (!recorder.ffmpeg->start(
                "ffmpeg",
                record_ffmpeg_arguments(record, AudioFormat{kSoundRateHz, kSoundChannels},
                                        recorder.partial_path),
                why)) {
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
    if (r.progress != nullptr) r.progress->end();
    if (interrupted) fail(r, "recording interrupted");
    if (r.wav.is_open() && !r.wav.finish()) fail(r, "cannot write " + r.wav.path());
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
