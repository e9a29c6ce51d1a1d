// The recorder: frames from the virtual backend's presents, sound from its audio blocks. A video
// goes through one ffmpeg that takes both streams as they are made (pictures and sound on two
// pipes), started when the sound's format is known; frames go into a folder. Both are written
// under partial names that become their own only when all is done. A fault or a signal to stop
// ends the run at once, with one line, and removes what was begun.
#include "app/record/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/record/ffmpeg_args.h"
#include "app/record/ffmpeg_feed.h"
#include "app/record/partial_output.h"
#include "app/record/png_writer.h"
#include "app/record/progress.h"
#include "app/record/stop_signals.h"
#include "app/record/wav_writer.h"
#include "platform/gentle_flashes.h"

namespace {

constexpr uint64_t kGifMaxRefreshes = 20 * 70;

struct Recorder {
    RecordOptions options;
    AudioFormat sound;  // as the song is rendered, once the output has opened
    bool sound_open = false;
    std::unique_ptr<FfmpegFeed> ffmpeg;
    PartialFile video;
    PartialFolder folder;
    WavWriter wav;
    uint64_t frames = 0;   // refreshes recorded (at 70 Hz, counted from the first frame)
    uint64_t written = 0;  // frames written at the output's rate
    // Refreshes of the whole recording that a clip's run passed before its first one (at 70 Hz,
    // counted as frames is).
    uint64_t passed = 0;
    bool sound_started = false;
    // The rendered sample frame that the next sound handed on begins with, and the one the
    // recording's sound ends before (0: none, the show's end).
    uint64_t sound_next = 0;
    uint64_t sound_end = 0;
    std::unique_ptr<ProgressLine> progress;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kScreenBytes * 3);
};

Recorder* active = nullptr;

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

std::string stop_text(int signal) {
    if (signal == SIGINT) return "recording interrupted; nothing was written";
    if (signal == SIGHUP) return "recording ended by SIGHUP; nothing was written";
    return "recording ended by SIGTERM; nothing was written";
}

// Stops the encoder and removes the partial file and folder.
void discard(Recorder& r) {
    if (r.ffmpeg != nullptr) r.ffmpeg->abort();
    r.wav.close();
    r.video.discard();
    r.folder.discard();
}

// Ends the run now: a recording that cannot be whole is not run on to the show's end (nor its
// end text printed).
[[noreturn]] void end_now(Recorder& r, const std::string& why, int code) {
    if (r.progress != nullptr) r.progress->end();
    discard(r);
    std::fflush(stdout);
    std::fprintf(stderr, "sarvel: %s\n", why.c_str());
    platform_exit(code);
}

[[noreturn]] void fail(Recorder& r, const std::string& why) { end_now(r, why, 255); }

void stop_if_asked(Recorder& r) {
    if (const int signal = stop_signal(); signal != 0) {
        end_now(r, stop_text(signal), stop_signal_exit_code(signal));
    }
}

// ffmpeg's own words say best why it stopped taking the recording.
[[noreturn]] void ffmpeg_failed(Recorder& r) {
    stop_if_asked(r);
    fail(r, r.ffmpeg->give_up());
}

std::string why_not_written(const std::string& path) {
    return "cannot write " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
}

// With gentle flashes each frame is softened as the display softens the frames it is handed:
// the same softening and its state, carried from the recording's first frame to its last.
void write_frame(Recorder& r, uint8_t* rgb) {
    const uint64_t k = r.frames++;
    if (!record_keeps_refresh(k, record_output_fps(r.options))) return;
    if (Display.gentle_flashes) soften_presented_frame(rgb);
    if (r.ffmpeg != nullptr && !r.ffmpeg->write_video(rgb, r.rgb.size())) ffmpeg_failed(r);
    if (!r.options.frames_dir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06llu.png",
                      static_cast<unsigned long long>(r.written));
        const std::string path = r.folder.partial_path() + name;
        errno = 0;
        if (!write_png_frame(path, rgb)) fail(r, why_not_written(path));
    }
    ++r.written;
}

// Deviation: Recording
// The refresh of video frame 0: the one in which the sound began (the whole show), or a clip's
// first refresh when that is later.
uint64_t first_refresh(const Recorder& r) {
    const uint64_t sound_refresh = refresh_index(virtual_audio_start_ns());
    return r.options.from_refresh > sound_refresh ? r.options.from_refresh : sound_refresh;
}

bool is_clip(const Recorder& r) { return r.options.to_refresh != 0; }

// Video frame k covers [k, k + 1) refreshes after the first refresh, so the first picture is
// preceded by as many black frames as refreshes passed before it (up to the clip's end).
void pad_to_refresh(Recorder& r, uint64_t refresh) {
    if (r.frames != 0) return;
    uint64_t end = refresh;
    if (is_clip(r) && end > r.options.to_refresh) end = r.options.to_refresh;
    std::vector<uint8_t> black(r.rgb.size());
    for (uint64_t k = first_refresh(r); k < end; ++k) {
        std::fill(black.begin(), black.end(), 0);
        write_frame(r, black.data());
    }
}

// A refresh of the whole recording before a clip's first one, which the display would have been
// handed: with gentle flashes it goes through the softening unwritten, so that the clip's frames
// are softened as the same refreshes of the whole recording are (a flash on its way into the
// picture as the clip begins goes on arriving). It is the frame choice of the whole recording
// that decides which refreshes count. The frame is in r.rgb.
void pass_frame(Recorder& r) {
    const uint64_t k = r.passed++;
    if (record_keeps_refresh(k, record_output_fps(r.options))) soften_presented_frame(r.rgb.data());
}

void on_pass(uint64_t refresh) {
    Recorder& r = *active;
    // A signal to stop ends the run up to a clip too, not only once its first frame comes.
    stop_if_asked(r);
    if (!Display.gentle_flashes || !r.sound_open) return;
    if (r.passed == 0) {
        for (uint64_t n = refresh_index(virtual_audio_start_ns()); n < refresh; ++n) {
            std::fill(r.rgb.begin(), r.rgb.end(), 0);
            pass_frame(r);
        }
    }
    render_rgb_frame(r.rgb.data());
    pass_frame(r);
}

// A clip is complete with its last refresh: the files are finished and named as at the show's
// end, and the rest of the show is not run.
[[noreturn]] void finish_clip(Recorder& r) {
    if (r.sound_end != 0 && r.sound_next < r.sound_end) {
        fail(r, "the sound of the clip's last refresh was not rendered");
    }
    platform_exit(recorder_complete());
}

void on_frame(uint64_t refresh) {
    Recorder& r = *active;
    stop_if_asked(r);
    if (!r.sound_open) fail(r, "the show presented a picture before its sound began");
    pad_to_refresh(r, refresh);
    if (is_clip(r) && refresh >= r.options.to_refresh) finish_clip(r);
    render_rgb_frame(r.rgb.data());
    write_frame(r, r.rgb.data());
    if (r.progress != nullptr) r.progress->update(static_cast<double>(r.frames) / 70.0);
    if (is_clip(r) && refresh + 1 >= r.options.to_refresh) finish_clip(r);
}

// The sound is recorded in the format the song is rendered in: the encoder starts now that it
// is known.
void on_audio_open(const AudioFormat& format) {
    Recorder& r = *active;
    if (r.sound_open) {
        if (format.rate_hz != r.sound.rate_hz || format.channels != r.sound.channels) {
            fail(r, "the sound changed its format during the show");
        }
        return;
    }
    r.sound = format;
    r.sound_open = true;
    if (is_clip(r)) {
        r.sound_end = virtual_audio_frame_at(picture_start_ns(r.options.to_refresh));
    }
    if (r.wav.is_open()) r.wav.set_format(format.rate_hz, format.channels);
    if (r.options.video_path.empty()) return;
    r.ffmpeg = std::make_unique<FfmpegFeed>();
    r.ffmpeg->set_stop_flag(stop_signal_flag());
    std::string why;
    const std::vector<std::string> args =
        record_ffmpeg_arguments(r.options, format, r.video.partial_path());
    if (!r.ffmpeg->start("ffmpeg", args, why)) {
        r.ffmpeg.reset();
        fail(r, why);
    }
}

void put_sound(Recorder& r, const int16_t* samples, std::size_t count) {
    if (count == 0) return;
    if (r.ffmpeg != nullptr && record_kind_has_sound(r.options.kind)) {
        r.ffmpeg->queue_sound(samples, count * sizeof(int16_t));
    }
    errno = 0;
    if (r.wav.is_open() && !r.wav.write(samples, count)) fail(r, why_not_written(r.wav.path()));
}

void on_audio(const int16_t* samples, int frames, int channels) {
    Recorder& r = *active;
    stop_if_asked(r);
    if (!r.sound_open || channels != r.sound.channels) {
        fail(r, "the sound does not come in the format its output was opened with");
    }
    if (!r.sound_started && first_refresh(r) > refresh_index(virtual_audio_start_ns())) {
        // A clip that starts after the sound began: the backend hands the sound on from the
        // sample frame heard as its first refresh starts.
        r.sound_started = true;
        r.sound_next = virtual_audio_frame_at(picture_start_ns(first_refresh(r)));
    }
    if (!r.sound_started) {
        // Silence from the refresh boundary to the moment the sound began, so that sample 0 of
        // the sound and frame 0 of the video start together.
        r.sound_started = true;
        const uint64_t lag_ns = virtual_audio_start_ns() % kRefreshPeriodNs;
        const uint64_t lag_frames = lag_ns * static_cast<uint64_t>(r.sound.rate_hz) / 1000000000ull;
        const std::vector<int16_t> silence(static_cast<std::size_t>(lag_frames) * channels, 0);
        put_sound(r, silence.data(), silence.size());
    }
    // A clip's sound ends with its last refresh.
    uint64_t kept = static_cast<uint64_t>(frames);
    if (r.sound_end != 0)
        kept = r.sound_next >= r.sound_end ? 0 : std::min(kept, r.sound_end - r.sound_next);
    r.sound_next += static_cast<uint64_t>(frames);
    put_sound(r, samples, static_cast<std::size_t>(kept) * channels);
}

// The show may end the process itself (a fault in the song, say): the encoder is stopped and
// what was begun removed then too.
void clean_up_at_exit() {
    if (active != nullptr) discard(*active);
}

}  // namespace

bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error) {
    static std::unique_ptr<Recorder> current;
    current = std::make_unique<Recorder>();
    Recorder& recorder = *current;
    recorder.options = record;
    active = current.get();
    // A reader that goes away is reported by the write that finds it gone, not by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    static const bool clean_up_registered = std::atexit(clean_up_at_exit) == 0;
    (void)clean_up_registered;

    const auto refuse = [&](const std::string& why) {
        discard(recorder);
        error = "sarvel: " + why;
        return false;
    };
    if (record.fps != 70 && record.fps != 60) return refuse("the frame rate must be 70 or 60");
    if (record.kind == RecordKind::Gif && record.fps != 70) {
        return refuse("a GIF runs at 50 frames a second: leave out --fps");
    }
    // ffmpeg keeps a GIF's frames (1.2 MB each, 50 a second) until it has seen them all.
    if (record.kind == RecordKind::Gif &&
        (record.to_refresh == 0 || record.to_refresh - record.from_refresh > kGifMaxRefreshes)) {
        return refuse("a GIF is a clip of at most 20 s: give --from and --to");
    }
    if (!record.frames_dir.empty()) {
        std::string why;
        if (!recorder.folder.claim(record.frames_dir, why)) return refuse(why);
        if (!recorder.wav.open(recorder.folder.partial_path() + "/sound.wav", why)) {
            return refuse(why);
        }
    }
    if (!record.video_path.empty()) {
        if (!record_kind_fits_name(record.kind, record.video_path)) {
            return refuse(record.kind == RecordKind::Archive
                              ? "an archive recording is a Matroska file: name it .mkv"
                              : "a copy to share is named .mp4, .m4v, .mov or .mkv");
        }
        if (!find_on_path("ffmpeg")) {
            return refuse(
                "ffmpeg is not on PATH; install it (apt-get install ffmpeg) or use --frames DIR");
        }
        std::string why;
        if (!recorder.video.claim(record.video_path, why)) return refuse(why);
    }
    if (record.progress)
        recorder.progress = std::make_unique<ProgressLine>(record.expected_show_ms);
    // Ctrl-C, SIGTERM and SIGHUP end the recording cleanly: the encoder is stopped and what was
    // begun removed.
    stop_signals_install();

    options.on_present = on_frame;
    options.on_pass = on_pass;
    options.on_audio = on_audio;
    options.on_audio_open = on_audio_open;
    options.echo_console = true;
    return true;
}

int recorder_finish(std::string& error) {
    Recorder& r = *active;
    if (r.progress != nullptr) r.progress->end();
    const auto failed = [&](const std::string& why, int code) {
        discard(r);
        error = "sarvel: " + why;
        return code;
    };
    const auto stopped = [&]() {
        const int signal = stop_signal();
        return failed(stop_text(signal), stop_signal_exit_code(signal));
    };
    if (stop_signal() != 0) return stopped();
    if (!r.sound_open) return failed("the show ended before it could be recorded", 255);
    errno = 0;
    if (r.wav.is_open() && !r.wav.finish()) return failed(why_not_written(r.wav.path()), 255);
    if (r.ffmpeg != nullptr) {
        std::string why;
        const bool finished = r.ffmpeg->finish(why);
        if (stop_signal() != 0) return stopped();
        if (!finished) return failed(why, 255);
        r.ffmpeg.reset();
    }
    std::string why;
    if (!r.options.video_path.empty() && !r.video.commit(why)) return failed(why, 255);
    if (!r.options.frames_dir.empty() && !r.folder.commit(why)) return failed(why, 255);
    stop_signals_restore();
    return 0;
}

uint64_t recorder_frames() { return active != nullptr ? active->written : 0; }

int recorder_complete() {
    std::string error;
    if (const int failed = recorder_finish(error); failed != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return failed;
    }
    std::fprintf(stderr, "recorded %llu frames\n",
                 static_cast<unsigned long long>(recorder_frames()));
    return 0;
}
