// Clips of the show recorded by the program: a clip's frames are the uninterrupted run's
// refreshes and its sound the samples heard meanwhile, bit for bit, early, around a flash and late
// in the show; the copy to share and the animations have their spans' frames, size and rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/record/record_options.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/gentle_flashes.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/run_process.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
constexpr std::size_t kFrameBytes = kScreenBytes * 3;
constexpr int kAnimationWidth = 640;
constexpr int kAnimationHeight = 480;

uint64_t fnv(const uint8_t* bytes, std::size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The uninterrupted run of the show in this process, as the recorder sees it.
struct WholeShow {
    std::map<uint64_t, uint64_t> rgb_hash;         // refresh -> hash of its RGB frame
    std::map<uint64_t, std::vector<uint8_t>> rgb;  // the refreshes kept whole
    std::map<uint64_t, uint64_t> heard_at;         // refresh -> sample frame heard at its start
    std::vector<int16_t> audio;                    // interleaved, from sample frame 0
    uint64_t audio_start_ns = 0;
    int channels = 0;
    int rate_hz = 0;
    std::vector<uint64_t> flashes;
    // The whole recording with gentle flashes as the display softens it, from its first frame
    // (the black refresh in which the sound began): refresh -> hash, at 70 frames a second and
    // at 60 (the refreshes kept); the refreshes the softening did not pass as they came (at 70).
    std::map<uint64_t, uint64_t> gentle_hash;
    std::map<uint64_t, uint64_t> gentle60_hash;
    std::set<uint64_t> softened;
};

struct Softening {
    GentleFlashes at70;
    GentleFlashes at60;
};

void soften_refresh(WholeShow& s, Softening& soft, uint64_t refresh, const uint8_t* rgb) {
    std::vector<uint8_t> frame(rgb, rgb + kFrameBytes);
    gentle_flashes_apply(soft.at70, frame.data());
    s.gentle_hash[refresh] = fnv(frame.data(), frame.size());
    if (!soft.at70.settled) s.softened.insert(refresh);
    if (record_keeps_refresh(refresh - refresh_index(s.audio_start_ns), 60)) {
        frame.assign(rgb, rgb + kFrameBytes);
        gentle_flashes_apply(soft.at60, frame.data());
        s.gentle60_hash[refresh] = fnv(frame.data(), frame.size());
    }
}

// The animations' span: a second of the wave scroller, 255 colours in all (so that one GIF
// palette holds them), a different picture at every refresh.
constexpr uint64_t kAnimationFirst = 4900;
constexpr uint64_t kAnimationLast = 4969;

const WholeShow& whole_show() {
    static WholeShow* show = nullptr;
    if (show != nullptr) return *show;
    show = new WholeShow;
    WholeShow& s = *show;
    DataFolders = {kBinaryDir};
    VirtualOptions options;
    options.echo_console = false;
    options.time_limit_ns = 1200ull * 1000000000ull;
    static Softening soft;
    options.on_present = [&s](uint64_t refresh) {
        std::vector<uint8_t> rgb(kFrameBytes);
        if (s.gentle_hash.empty()) {
            for (uint64_t n = refresh_index(s.audio_start_ns); n < refresh; ++n) {
                soften_refresh(s, soft, n, rgb.data());
            }
        }
        render_rgb_frame(rgb.data());
        soften_refresh(s, soft, refresh, rgb.data());
        s.rgb_hash[refresh] = fnv(rgb.data(), rgb.size());
        s.heard_at[refresh] = virtual_audio_frame_at(picture_start_ns(refresh));
        s.heard_at[refresh + 1] = virtual_audio_frame_at(picture_start_ns(refresh + 1));
        if (refresh >= kAnimationFirst && refresh <= kAnimationLast) s.rgb[refresh] = rgb;
        if (FlashPicture != nullptr && std::memcmp(Screen, FlashPicture, kScreenBytes) == 0) {
            s.flashes.push_back(refresh);
        }
    };
    options.on_audio_open = [&s](const AudioFormat& format) {
        s.audio_start_ns = virtual_audio_start_ns();
        s.channels = format.channels;
        s.rate_hz = format.rate_hz;
    };
    options.on_audio = [&s](const int16_t* samples, int frames, int channels) {
        s.audio.insert(s.audio.end(), samples, samples + frames * channels);
    };
    virtual_backend_install(std::move(options));
    EXPECT_EQ(run_show_with_seeks(), 0);
    show_state_reset();
    return s;
}

// A time that ceil(70 T) takes to this refresh: its start, rounded down to the microsecond.
std::string time_of(uint64_t refresh) {
    const uint64_t us = refresh * 1000000 / 70;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return text;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

struct Span {
    std::string from;
    std::string to;
    uint64_t first;  // the clip's first and last refresh
    uint64_t last;
};

// Records a clip in a folder of its own and decodes it (with ffmpeg) to raw RGB and PCM.
struct Clip {
    ProcessResult run;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> pcm;
    std::string dir;
};

// A folder of its own with the show's data files, for one run of the program.
Clip clip_dir() {
    Clip c;
    c.dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", c.dir + "/sarvel.dat");
    copy_file(kBinaryDir + "/sarvel.xm", c.dir + "/sarvel.xm");
    return c;
}

Clip record_clip(const Span& span, const std::string& file,
                 const std::vector<std::string>& more = {}) {
    Clip c = clip_dir();
    std::vector<std::string> args = {"--record", file, "--from", span.from, "--to", span.to};
    args.insert(args.end(), more.begin(), more.end());
    // The limit only ends a hung run: several clips and a whole recording share the machine.
    c.run = run_process(c.dir, kBinaryDir + "/sarvel", args, {}, 600000);
    if (c.run.exit_code != 0) return c;
    run_process(c.dir, "/usr/bin/ffmpeg",
                {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgb24",
                 "video.rgb"});
    c.rgb = file_bytes(c.dir + "/video.rgb");
    if (file.size() > 4 &&
        (file.substr(file.size() - 4) == ".mkv" || file.substr(file.size() - 4) == ".mp4")) {
        run_process(c.dir, "/usr/bin/ffmpeg",
                    {"-v", "error", "-i", file, "-map", "0:a:0", "-f", "s16le", "sound.pcm"});
        c.pcm = file_bytes(c.dir + "/sound.pcm");
    }
    return c;
}

// Checks that a clip's run ended well with one frame a refresh of its span, and that each frame
// hashes to expected(refresh).
void expect_clip_frames(const Clip& clip, const Span& span,
                        const std::function<uint64_t(uint64_t refresh)>& expected) {
    ASSERT_EQ(clip.run.exit_code, 0) << clip.run.output;
    const uint64_t frames = span.last - span.first + 1;
    ASSERT_EQ(clip.rgb.size(), frames * kFrameBytes);
    uint64_t differ = 0;
    for (uint64_t k = 0; k < frames; ++k) {
        if (fnv(clip.rgb.data() + k * kFrameBytes, kFrameBytes) != expected(span.first + k)) {
            ++differ;
        }
    }
    EXPECT_EQ(differ, 0u);
}

class ClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
    }
    void TearDown() override { show_state_reset(); }
};

TEST_F(ClipTest, ArchiveClipsAreTheWholeShowsRefreshesAndItsSamples) {
    const WholeShow& show = whole_show();
    ASSERT_FALSE(show.flashes.empty());
    ASSERT_EQ(show.rgb_hash.rbegin()->first, kShowLastRefresh);
    const uint64_t sound_refresh = refresh_index(show.audio_start_ns);
    // A flash in the middle of the show, with the refreshes around it.
    uint64_t flash = show.flashes.front();
    for (const uint64_t f : show.flashes) {
        if (f > 9000) {
            flash = f;
            break;
        }
    }
    const std::vector<Span> spans = {
        // From the very start: the black frame of the refresh in which the sound began.
        {"0", "2", 0, 139},
        {time_of(flash - 12), time_of(flash + 50), flash - 12, flash + 49},
        {"scene:13", "3:29.4", kScenes[12].start_refresh, 14657},
        {"5:30", "331", 23100, 23169},
        // To the show's end.
        {"345", "5:45.585714", 24150, kShowLastRefresh},
    };
    std::vector<std::future<Clip>> clips;
    for (const Span& span : spans) {
        clips.push_back(std::async(std::launch::async, record_clip, span, "clip.mkv",
                                   std::vector<std::string>{}));
    }
    const std::vector<uint8_t> black(kFrameBytes, 0);
    const uint64_t black_hash = fnv(black.data(), black.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        const Clip clip = clips[i].get();
        SCOPED_TRACE(span.from + " to " + span.to);
        expect_clip_frames(clip, span, [&](uint64_t refresh) {
            const auto found = show.rgb_hash.find(refresh);
            return found != show.rgb_hash.end() ? found->second : black_hash;
        });
        if (HasFatalFailure()) return;
        const uint64_t frames = span.last - span.first + 1;
        EXPECT_NE(clip.run.output.find("recorded " + std::to_string(frames) + " frames"),
                  std::string::npos)
            << clip.run.output;
        // The sound: from the sample heard as the first refresh starts (the whole show's own
        // start, with its silence before the song began, for the refresh in which it began) to
        // the one heard as the refresh after the last starts.
        const auto channels = static_cast<std::size_t>(show.channels);
        const uint64_t end = show.heard_at.at(span.last + 1);
        std::vector<int16_t> expected;
        if (span.first <= sound_refresh) {
            const uint64_t lag = show.audio_start_ns % kRefreshPeriodNs *
                                 static_cast<uint64_t>(show.rate_hz) / 1000000000ull;
            expected.assign(lag * channels, 0);
            expected.insert(expected.end(), show.audio.begin(),
                            show.audio.begin() + static_cast<std::ptrdiff_t>(end * channels));
        } else {
            const uint64_t from = show.heard_at.at(span.first);
            expected.assign(show.audio.begin() + static_cast<std::ptrdiff_t>(from * channels),
                            show.audio.begin() + static_cast<std::ptrdiff_t>(end * channels));
        }
        ASSERT_EQ(clip.pcm.size(), expected.size() * sizeof(int16_t));
        EXPECT_EQ(std::memcmp(clip.pcm.data(), expected.data(), clip.pcm.size()), 0);
    }
    // The flash is in its clip.
    EXPECT_NE(show.rgb_hash.at(flash), show.rgb_hash.at(flash - 1));
}

// The hash of every frame of a recording, decoded by ffmpeg one frame at a time.
std::vector<uint64_t> frame_hashes(const std::string& dir, const std::string& file) {
    const std::string command = "cd '" + dir + "' && ffmpeg -v error -nostdin -i '" + file +
                                "' -map 0:v:0 -f rawvideo -pix_fmt rgb24 pipe:1";
    std::vector<uint64_t> hashes;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return hashes;
    std::vector<uint8_t> rgb(kFrameBytes);
    while (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
        hashes.push_back(fnv(rgb.data(), rgb.size()));
    }
    pclose(pipe);
    return hashes;
}

// The line of the flash check's result: the most flashes in a second, the seconds with one.
std::string flash_summary(const std::string& output) {
    const std::size_t at = output.find("most in one second: ");
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

// With gentle flashes the whole recording is the show's frames as the display softens them, and
// a clip is the same stretch of it: a clip that begins while a flash is still arriving goes on
// softening it as the whole recording does (its run up to the clip softens the refreshes it does
// not write). At 60 frames a second a clip whose frame choice falls as the whole recording's does
// is its stretch too. The photosensitivity check passes the whole gentle recording as it stands.
TEST_F(ClipTest, GentleClipsAreStretchesOfTheWholeGentleRecording) {
    const WholeShow& show = whole_show();
    const uint64_t sound_refresh = refresh_index(show.audio_start_ns);
    ASSERT_EQ(show.gentle_hash.begin()->first, sound_refresh);
    ASSERT_FALSE(show.softened.empty());
    // A refresh late in the show where a softened change is still arriving (the one before was
    // softened too), and one where a softened run begins; for 60 frames a second one of the
    // former whose frame choice falls as the whole recording's does.
    uint64_t arriving = 0, begins = 0, arriving60 = 0;
    for (const uint64_t n : show.softened) {
        if (n < 9000) continue;
        const bool after_softened = show.softened.count(n - 1) != 0;
        if (after_softened && arriving == 0) arriving = n;
        if (!after_softened && begins == 0) begins = n;
        if (after_softened && (n - sound_refresh) % 7 == 0 && arriving60 == 0) arriving60 = n;
    }
    ASSERT_NE(arriving, 0u);
    ASSERT_NE(begins, 0u);
    ASSERT_NE(arriving60, 0u);
    const std::vector<Span> spans = {
        {"0", "1", 0, 69},
        {time_of(arriving), time_of(arriving + 70), arriving, arriving + 69},
        {time_of(begins), time_of(begins + 70), begins, begins + 69},
    };
    const std::vector<std::string> gentle = {"--flashes", "gentle"};
    auto whole = std::async(std::launch::async, [&]() {
        Clip c = clip_dir();
        c.run = run_process(c.dir, kBinaryDir + "/sarvel",
                            {"--record", "whole.mkv", "--flashes", "gentle"}, {}, 300000);
        return c;
    });
    std::vector<std::future<Clip>> clips;
    for (const Span& span : spans) {
        clips.push_back(std::async(std::launch::async, record_clip, span, "clip.mkv", gentle));
    }
    std::vector<std::string> sixty = gentle;
    sixty.insert(sixty.end(), {"--fps", "60"});
    auto clip60 =
        std::async(std::launch::async, record_clip,
                   Span{time_of(arriving60), time_of(arriving60 + 70), arriving60, arriving60 + 69},
                   "clip.mkv", sixty);

    const Clip recorded = whole.get();
    ASSERT_EQ(recorded.run.exit_code, 0) << recorded.run.output;
    const std::vector<uint64_t> whole_frames = frame_hashes(recorded.dir, "whole.mkv");
    ASSERT_EQ(whole_frames.size(), show.gentle_hash.size());
    uint64_t wrong = 0, changed = 0, changed_unsoftened = 0;
    for (const auto& [refresh, hash] : show.gentle_hash) {
        const uint64_t got = whole_frames[refresh - sound_refresh];
        if (got != hash) ++wrong;
        const auto faithful = show.rgb_hash.find(refresh);
        if (faithful != show.rgb_hash.end() && got != faithful->second) {
            ++changed;
            if (show.softened.count(refresh) == 0) ++changed_unsoftened;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(changed_unsoftened, 0u);

    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        const Clip clip = clips[i].get();
        SCOPED_TRACE(span.from + " to " + span.to);
        expect_clip_frames(clip, span, [&](uint64_t refresh) {
            return whole_frames.at(refresh - std::min(span.first, sound_refresh));
        });
    }
    // The clip that begins while a change arrives begins softened, not with the faithful frame.
    EXPECT_NE(show.gentle_hash.at(arriving), show.rgb_hash.at(arriving));
    {
        SCOPED_TRACE("60 frames a second from " + std::to_string(arriving60));
        const Clip clip = clip60.get();
        ASSERT_EQ(clip.run.exit_code, 0) << clip.run.output;
        std::vector<uint64_t> expected;
        for (uint64_t n = arriving60; n < arriving60 + 70; ++n) {
            const auto kept = show.gentle60_hash.find(n);
            if (kept != show.gentle60_hash.end()) expected.push_back(kept->second);
        }
        ASSERT_EQ(clip.rgb.size(), expected.size() * kFrameBytes);
        uint64_t differ = 0;
        for (std::size_t j = 0; j < expected.size(); ++j) {
            if (fnv(clip.rgb.data() + j * kFrameBytes, kFrameBytes) != expected[j]) ++differ;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_NE(expected.front(), show.rgb_hash.at(arriving60));
    }

    // The check of the gentle recording as it stands finds what the check of the show as the
    // display softens it finds: no second with more than three flashes.
    auto show_run = std::async(std::launch::async, [&]() {
        return run_process(recorded.dir, kBinaryDir + "/sarvel_flash_check", {"--gentle"});
    });
    const ProcessResult file_check =
        run_process(recorded.dir, kBinaryDir + "/sarvel_flash_check", {"whole.mkv"});
    const ProcessResult show_check = show_run.get();
    EXPECT_EQ(file_check.exit_code, 0) << file_check.output;
    EXPECT_NE(file_check.output.find("0 seconds with more than three: passes"), std::string::npos)
        << file_check.output;
    EXPECT_NE(flash_summary(file_check.output), "");
    EXPECT_EQ(flash_summary(file_check.output), flash_summary(show_check.output))
        << show_check.output;
}

TEST_F(ClipTest, ShareClipHasTheSpansFramesAndSound) {
    const Clip clip = record_clip({"330", "331", 23100, 23169}, "clip.mp4");
    ASSERT_EQ(clip.run.exit_code, 0) << clip.run.output;
    EXPECT_EQ(clip.rgb.size(), 70u * 1280 * 1200 * 3);
    // AAC starts and ends on whole frames of 1024 samples.
    const double seconds = static_cast<double>(clip.pcm.size()) / (48000.0 * 4);
    EXPECT_NEAR(seconds, 1.0, 1024.0 / 48000.0);
}

// The animations' frames, sizes and times, read back with Python's imaging library: every
// frame as RGB, one after the other, and its duration in ms.
struct Animation {
    int width = 0;
    int height = 0;
    std::vector<int> durations;
    std::vector<uint8_t> frames;
};

Animation read_animation(const std::string& dir, const std::string& file) {
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "durations = []\n"
        "with open('frames.rgb', 'wb') as out:\n"
        "    for i in range(getattr(im, 'n_frames', 1)):\n"
        "        im.seek(i)\n"
        "        out.write(im.convert('RGB').tobytes())\n"
        "        durations.append(str(im.info.get('duration', 0)))\n"
        "print(im.size[0], im.size[1], ' '.join(durations))\n";
    Animation a;
    const ProcessResult r = run_process(dir, "/usr/bin/python3", {"-c", script, file});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    in >> a.width >> a.height;
    int d = 0;
    while (in >> d) a.durations.push_back(d);
    a.frames = file_bytes(dir + "/frames.rgb");
    return a;
}

// The show's frame as the animations scale it: each pixel 2 columns wide, each line the row
// under its centre.
std::vector<uint8_t> scaled(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out(static_cast<std::size_t>(kAnimationWidth) * kAnimationHeight * 3);
    for (int y = 0; y < kAnimationHeight; ++y) {
        const int row = (2 * y + 1) * kScreenHeight / (2 * kAnimationHeight);
        for (int x = 0; x < kAnimationWidth; ++x) {
            const int col = x * kScreenWidth / kAnimationWidth;
            std::memcpy(&out[(static_cast<std::size_t>(y) * kAnimationWidth + x) * 3],
                        &rgb[(static_cast<std::size_t>(row) * kScreenWidth + col) * 3], 3);
        }
    }
    return out;
}

TEST_F(ClipTest, AnimationsAreFourByThreeWithTheSpansFrames) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-pil is not installed";
    }
    const WholeShow& show = whole_show();
    const struct {
        const char* file;
        int fps;
        int shortest_ms;
        int longest_ms;
    } cases[] = {
        // Lossless at 70 frames a second: 14 or 15 ms each.
        {"clip.webp", 70, 14, 15},
        // 50 frames a second, 20 ms each: frame j shows refresh floor(1.4 j) of the span.
        {"clip.gif", 50, 20, 20},
    };
    const std::size_t frame_bytes =
        static_cast<std::size_t>(kAnimationWidth) * kAnimationHeight * 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Clip clip = record_clip({time_of(kAnimationFirst), time_of(kAnimationLast + 1),
                                       kAnimationFirst, kAnimationLast},
                                      c.file);
        ASSERT_EQ(clip.run.exit_code, 0) << clip.run.output;
        const Animation a = read_animation(clip.dir, c.file);
        EXPECT_EQ(a.width, kAnimationWidth);
        EXPECT_EQ(a.height, kAnimationHeight);
        ASSERT_EQ(a.durations.size(), static_cast<std::size_t>(c.fps));
        ASSERT_EQ(a.frames.size(), a.durations.size() * frame_bytes);
        int total = 0;
        for (const int d : a.durations) {
            total += d;
            EXPECT_GE(d, c.shortest_ms);
            EXPECT_LE(d, c.longest_ms);
        }
        // Frame starts are whole milliseconds: the last frame's may end 1 ms early.
        EXPECT_NEAR(total, 1000, 1);
        std::size_t differ = 0;
        for (std::size_t j = 0; j < a.durations.size(); ++j) {
            const uint64_t refresh = kAnimationFirst + j * 70 / static_cast<std::size_t>(c.fps);
            const std::vector<uint8_t> expected = scaled(show.rgb.at(refresh));
            if (std::memcmp(a.frames.data() + j * frame_bytes, expected.data(), frame_bytes) != 0) {
                ++differ;
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace
