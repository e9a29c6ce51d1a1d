// Recording a short fixture show: one frame per presented refresh, sound in step and not silent;
// the archive bit-exact, the copy to share sharp and tagged, the 60 Hz frame choice, the faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#include "app/record/ffmpeg_args.h"
#include "app/record/png_writer.h"
#include "app/record/record_options.h"
#include "app/record/record_show.h"
#include "platform/gentle_flashes.h"
#include "tests/support/files.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"
#include "tests/support/terminal.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = SARVEL_BINARY_DIR;

std::vector<char> file_chars(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

uint32_t u32_at(const std::vector<char>& bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

std::size_t count_pngs(const std::string& dir) {
    std::size_t pngs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") ++pngs;
    }
    return pngs;
}

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir_ + "/sarvel.dat");
        write_fixture_song(dir_ + "/sarvel.xm", {});
    }

    // Frames of a recording: those the same show presents on the virtual backend, after one
    // black frame for the refresh in which the sound began (the first picture is presented as
    // the next refresh starts).
    std::size_t presented_frames() {
        const ProcessResult r =
            run_process(dir_, kBinaryDir + "/sarvel_vrun", {"--hashes", dir_ + "/hashes.txt"});
        EXPECT_EQ(r.exit_code, 0);
        std::ifstream in(dir_ + "/hashes.txt");
        std::size_t lines = 0;
        std::string line;
        while (std::getline(in, line)) ++lines;
        return lines + 1;
    }

    std::string dir_;
};

TEST_F(RecordTest, FramesAndSoundForEveryRefresh) {
    const std::size_t expected = presented_frames();
    ASSERT_GT(expected, 2001u);
    const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", {"--frames", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Thank you for watching this demo"), std::string::npos);

    EXPECT_EQ(count_pngs(dir_ + "/out"), expected);
    EXPECT_FALSE(fs::exists(dir_ + "/out.part"));

    // The sound covers the same time as the frames (to within one audio block) and is not silent.
    const std::vector<char> bytes = file_chars(dir_ + "/out/sound.wav");
    ASSERT_GT(bytes.size(), 44u);
    ASSERT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    const std::size_t samples = (bytes.size() - 44) / 2;
    const double seconds = static_cast<double>(samples) / 2 / 48000;
    EXPECT_NEAR(seconds, static_cast<double>(expected) / 70.0, 0.05);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + 44);
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    EXPECT_GT(std::sqrt(sum / static_cast<double>(samples)), 100.0);
}

bool have_ffmpeg() {
    const int found =
        std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1");
    return found == 0;
}

// ffprobe's view of one stream as key=value lines.
std::string probe(const std::string& dir, const std::string& file, const std::string& stream,
                  const std::string& entries) {
    const ProcessResult r =
        run_process(dir, "/usr/bin/ffprobe",
                    {"-v", "error", "-select_streams", stream, "-count_packets", "-show_entries",
                     "stream=" + entries, "-of", "default=noprint_wrappers=1", file});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

bool has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

// Files in the folder other than the show's data: what a recording left behind.
std::vector<std::string> left_files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "sarvel.dat" && name != "sarvel.xm" && name != "hashes.txt")
            names.push_back(name);
    }
    return names;
}

// A show whose song flashes the screen at a few rows, in scenes of different kinds.
class RecordVideoTest : public RecordTest {
protected:
    void SetUp() override {
        if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        RecordTest::SetUp();
        FixtureSongOptions song;
        song.syncs = {{1, 8, 66}, {5, 3, 66}, {14, 20, 66}, {20, 2, 66}, {30, 5, 66}};
        write_fixture_song(dir_ + "/sarvel.xm", song);
    }

    ProcessResult check(const std::vector<std::string>& args) {
        return run_process(dir_, kBinaryDir + "/sarvel_record_check", args);
    }
};

TEST_F(RecordVideoTest, ArchiveIsEveryPresentedFrameBitExactWithItsSoundAtFourByThree) {
    const std::size_t expected = presented_frames();
    const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", {"--record", "show.mkv"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string video =
        probe(dir_, "show.mkv", "v:0",
              "codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,r_frame_rate,"
              "avg_frame_rate,nb_read_packets,color_space,color_primaries,color_transfer");
    for (const char* line :
         {"codec_name=h264", "width=320", "height=200", "sample_aspect_ratio=5:6",
          "display_aspect_ratio=4:3", "r_frame_rate=70/1", "avg_frame_rate=70/1", "color_space=gbr",
          "color_primaries=bt709", "color_transfer=bt709"}) {
        EXPECT_TRUE(has(video, line)) << line << " in\n" << video;
    }
    EXPECT_TRUE(has(video, "nb_read_packets=" + std::to_string(expected))) << video;
    const std::string audio = probe(dir_, "show.mkv", "a:0", "codec_name,sample_rate,channels");
    EXPECT_TRUE(has(audio, "codec_name=flac")) << audio;
    EXPECT_TRUE(has(audio, "sample_rate=48000")) << audio;

    // Decoded against the show run again: every frame, the sound sample for sample, each flash
    // in the frame of the refresh in which its row is heard.
    const ProcessResult c = check({"show.mkv"});
    EXPECT_EQ(c.exit_code, 0) << c.output;
    EXPECT_NE(c.output.find(", 0 differ from the presented frames"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("sample for sample the rendered sound"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("flashes: 5 of 5 rows checked (0 missing"), std::string::npos)
        << c.output;
    EXPECT_EQ(left_files(dir_), std::vector<std::string>{"show.mkv"});
}

// The same show gives the same file, whatever the number of cores the run may use.
TEST_F(RecordVideoTest, SameFileOnAnyNumberOfCores) {
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is not installed";
    for (const char* name : {"a.mkv", "a.mp4"}) {
        ASSERT_EQ(run_process(dir_, kBinaryDir + "/sarvel", {"--record", name}).exit_code, 0);
    }
    for (const char* name : {"b.mkv", "b.mp4"}) {
        const ProcessResult r = run_process(dir_, "/usr/bin/taskset",
                                            {"-c", "0", kBinaryDir + "/sarvel", "--record", name});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    for (const char* ext : {".mkv", ".mp4"}) {
        const std::string a = read_text(dir_ + "/a" + ext);
        EXPECT_GT(a.size(), 100000u) << ext;
        EXPECT_TRUE(a == read_text(dir_ + "/b" + ext)) << ext;
    }
}

TEST_F(RecordVideoTest, ShareIsSharpBlocksAtFourByThreeTaggedBt709WithAac) {
    const std::size_t expected = presented_frames();
    const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", {"--record", "show.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string video =
        probe(dir_, "show.mp4", "v:0",
              "codec_name,pix_fmt,width,height,sample_aspect_ratio,display_aspect_ratio,"
              "r_frame_rate,avg_frame_rate,nb_read_packets,color_space,color_primaries,"
              "color_transfer,color_range");
    for (const char* line : {"codec_name=h264", "pix_fmt=yuv420p", "width=1280", "height=1200",
                             "sample_aspect_ratio=5:4", "display_aspect_ratio=4:3",
                             "r_frame_rate=70/1", "avg_frame_rate=70/1", "color_space=bt709",
                             "color_primaries=bt709", "color_transfer=bt709", "color_range=tv"}) {
        EXPECT_TRUE(has(video, line)) << line << " in\n" << video;
    }
    EXPECT_TRUE(has(video, "nb_read_packets=" + std::to_string(expected))) << video;
    const std::string audio = probe(dir_, "show.mp4", "a:0", "codec_name,sample_rate");
    EXPECT_TRUE(has(audio, "codec_name=aac")) << audio;

    // Every frame near its lossless picture (PSNR at full size, colour edges included), the
    // sound track in step with the flashes.
    const ProcessResult c = check({"show.mp4"});
    EXPECT_EQ(c.exit_code, 0) << c.output;
    EXPECT_NE(c.output.find(", 0 below 30 dB"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("flashes: 5 of 5 rows checked (0 missing"), std::string::npos)
        << c.output;
    EXPECT_EQ(left_files(dir_), std::vector<std::string>{"show.mp4"});
}

TEST_F(RecordVideoTest, SixtyFramesASecondLeaveOutOneRefreshInSeven) {
    const std::size_t refreshes = presented_frames();
    const ProcessResult r =
        run_process(dir_, kBinaryDir + "/sarvel", {"--record", "show.mkv", "--fps", "60"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string video = probe(dir_, "show.mkv", "v:0", "r_frame_rate,nb_read_packets");
    EXPECT_TRUE(has(video, "r_frame_rate=60/1")) << video;
    const std::size_t kept = refreshes - refreshes / 7;
    EXPECT_TRUE(has(video, "nb_read_packets=" + std::to_string(kept))) << video;
    // The frames are exactly the refreshes a 60 Hz display shows; the sound is unchanged.
    const ProcessResult c = check({"show.mkv", "--fps", "60"});
    EXPECT_EQ(c.exit_code, 0) << c.output;
    EXPECT_NE(c.output.find(", 0 differ from the presented frames"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("sample for sample the rendered sound"), std::string::npos) << c.output;
}

// The frames of a recording (a video, or PNG frames as ffmpeg reads a numbered series), decoded
// by ffmpeg one at a time as raw 320x200 RGB.
class DecodedFrames {
public:
    DecodedFrames(const std::string& dir, const std::string& input) {
        const std::string command = "cd '" + dir + "' && ffmpeg -v error -nostdin -i '" + input +
                                    "' -map 0:v:0 -f rawvideo -pix_fmt rgb24 pipe:1";
        pipe_ = popen(command.c_str(), "r");
    }
    ~DecodedFrames() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    DecodedFrames(const DecodedFrames&) = delete;
    DecodedFrames& operator=(const DecodedFrames&) = delete;
    bool next(std::vector<uint8_t>& rgb) {
        rgb.resize(320 * 200 * 3);
        return pipe_ != nullptr && std::fread(rgb.data(), 1, rgb.size(), pipe_) == rgb.size();
    }

private:
    FILE* pipe_ = nullptr;
};

// With gentle flashes a recording holds the frames the display is handed: each frame of the
// faithful recording through the same softening, its state carried from the first frame (the
// black one) on, at 60 frames a second over the frames kept. It differs from the faithful one
// only where the softening acts, which is around the flashes.
TEST_F(RecordVideoTest, GentleFlashesSoftenTheRecordedFramesAsTheDisplayDoes) {
    ASSERT_EQ(run_process(dir_, kBinaryDir + "/sarvel", {"--record", "faithful.mkv"}).exit_code, 0);
    const struct {
        std::vector<std::string> args;
        std::string decoded;  // what ffmpeg reads back
        int fps;
    } cases[] = {
        {{"--record", "gentle.mkv"}, "gentle.mkv", 70},
        {{"--frames", "frames"}, "frames/frame-%06d.png", 70},
        {{"--record", "gentle60.mkv", "--fps", "60"}, "gentle60.mkv", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--flashes", "gentle"});
        const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", args);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        DecodedFrames faithful(dir_, "faithful.mkv");
        DecodedFrames gentle(dir_, c.decoded);
        GentleFlashes state;
        std::vector<uint8_t> expected, got;
        uint64_t frames = 0, softened = 0, changed = 0, wrong = 0, changed_while_settled = 0;
        for (uint64_t k = 0; faithful.next(expected); ++k) {
            if (!record_keeps_refresh(k, c.fps)) continue;
            const std::vector<uint8_t> as_it_comes = expected;
            gentle_flashes_apply(state, expected.data());
            ASSERT_TRUE(gentle.next(got)) << "frame " << frames;
            ++frames;
            softened += state.settled ? 0 : 1;
            if (got != as_it_comes) {
                ++changed;
                if (state.settled) ++changed_while_settled;
            }
            if (got != expected) {
                if (wrong == 0)
                    ADD_FAILURE() << "frame " << frames - 1 << " is not the softened one";
                ++wrong;
            }
        }
        EXPECT_FALSE(gentle.next(got)) << "more frames than the faithful recording";
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(frames, 1000u);
        // The fixture's flashes (and its cuts between bright and dark pictures) are softened;
        // a frame the softening passes as it comes is the faithful one.
        EXPECT_GE(changed, 5u);
        EXPECT_LE(changed, softened);
        EXPECT_EQ(changed_while_settled, 0u);
    }
    // The checker checks a gentle recording against the show softened; unsoftened it finds the
    // softened frames.
    const ProcessResult gentle = check({"gentle.mkv", "--gentle"});
    EXPECT_EQ(gentle.exit_code, 0) << gentle.output;
    EXPECT_NE(gentle.output.find(", 0 differ from the presented frames"), std::string::npos)
        << gentle.output;
    EXPECT_NE(gentle.output.find("flashes: 5 of 5 rows checked (0 missing"), std::string::npos)
        << gentle.output;
    const ProcessResult as_faithful = check({"gentle.mkv"});
    EXPECT_EQ(as_faithful.exit_code, 1) << as_faithful.output;
    EXPECT_EQ(as_faithful.output.find(", 0 differ from the presented frames"), std::string::npos)
        << as_faithful.output;
    const ProcessResult sixty = check({"gentle60.mkv", "--fps", "60", "--gentle"});
    EXPECT_EQ(sixty.exit_code, 0) << sixty.output;
}

TEST(RecordFrameChoice, EachFrameIsTheRefreshOnScreenAtItsStart) {
    // Output frame j at j/fps s shows refresh floor(j * 70 / fps): at 60 every refresh but those
    // at 6 modulo 7, at 50 (a GIF) all but those at 3 and 6 modulo 7.
    for (const uint64_t fps : {70u, 60u, 50u}) {
        std::vector<uint64_t> chosen;
        for (uint64_t k = 0; k < 140; ++k) {
            if (record_keeps_refresh(k, static_cast<int>(fps))) chosen.push_back(k);
        }
        ASSERT_EQ(chosen.size(), 2 * fps) << fps;
        for (uint64_t j = 0; j < chosen.size(); ++j) EXPECT_EQ(chosen[j], j * 70 / fps) << j;
    }
}

// The one PNG writer: a picture written whole is a PNG of its size with the pixel aspect asked
// for; one that does not fit on the disk is a failure with the disk's reason, at once, and leaves
// no file behind, whether the fault shows while rows are written or only as the file is closed.
TEST(PngWriter, WritesWholeOrReportsTheFaultAndLeavesNoFile) {
    const std::string dir = make_scratch_dir();
    std::vector<uint8_t> noise(1600 * 1200 * 3);
    uint32_t seed = 12345;
    for (uint8_t& v : noise) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    PngLayout big;
    big.width = 1600;
    big.height = 1200;
    big.aspect_x = 1;
    big.aspect_y = 1;
    const auto rows = [&](int y) { return noise.data() + static_cast<std::size_t>(y) * 1600 * 3; };

    ASSERT_TRUE(write_png(dir + "/whole.png", big, rows));
    ASSERT_TRUE(write_png_frame(dir + "/frame.png", noise.data()));
    for (const auto& [name, width, height, aspect_x, aspect_y] :
         {std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>{"whole.png", 1600, 1200,
                                                                          1, 1},
          {"frame.png", 320, 200, 6, 5}}) {
        SCOPED_TRACE(name);
        const std::vector<char> bytes = file_chars(dir + "/" + name);
        ASSERT_GT(bytes.size(), 60u);
        EXPECT_EQ(std::string(bytes.data() + 1, 3), "PNG");
        const auto be32 = [&](std::size_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), width);
        EXPECT_EQ(be32(20), height);
        // pHYs follows IHDR (8 + 25 bytes in): its two numbers.
        ASSERT_EQ(std::string(bytes.data() + 37, 4), "pHYs");
        EXPECT_EQ(be32(41), aspect_x);
        EXPECT_EQ(be32(45), aspect_y);
        EXPECT_EQ(std::string(bytes.data() + bytes.size() - 8, 4), "IEND");
    }

    const std::string disk = dir + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // Pictures larger than the disk fail as their rows go out.
    errno = 0;
    EXPECT_FALSE(write_png(disk + "/big.png", big, rows));
    EXPECT_EQ(errno, ENOSPC);
    errno = 0;
    EXPECT_FALSE(write_png_frame(disk + "/frame.png", noise.data()));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::is_empty(disk));
    // On a full disk a small picture stays in the file's buffer until it is closed.
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    PngLayout small;
    small.width = 16;
    small.height = 16;
    errno = 0;
    EXPECT_FALSE(write_png(disk + "/small.png", small, rows));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(fs::exists(disk + "/small.png"));
    umount(disk.c_str());
}

TEST(RecordKind, FromTheFileName) {
    const struct {
        const char* name;
        bool known;
        RecordKind kind;
    } cases[] = {{"show.mkv", true, RecordKind::Archive}, {"SHOW.MKV", true, RecordKind::Archive},
                 {"show.mp4", true, RecordKind::Share},   {"a/b.mov", true, RecordKind::Share},
                 {"show.m4v", true, RecordKind::Share},   {"show.avi", false, RecordKind::Archive},
                 {"show", false, RecordKind::Archive},    {"mkv", false, RecordKind::Archive},
                 {"clip.webp", true, RecordKind::Webp},   {"clip.GIF", true, RecordKind::Gif}};
    for (const auto& c : cases) {
        RecordKind kind = RecordKind::Archive;
        EXPECT_EQ(record_kind_from_name(c.name, kind), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
    EXPECT_FALSE(record_kind_fits_name(RecordKind::Archive, "show.mp4"));
    EXPECT_TRUE(record_kind_fits_name(RecordKind::Share, "show.mkv"));
    EXPECT_FALSE(record_kind_fits_name(RecordKind::Share, "clip.gif"));
    EXPECT_FALSE(record_kind_fits_name(RecordKind::Archive, "clip.webp"));
}

TEST_F(RecordVideoTest, FaultsAreOneLineWithAnExitCodeAndLeaveNoFile) {
    const std::string fake_dir = dir_ + "/fake";
    fs::create_directory(fake_dir);
    {
        // An ffmpeg that takes a little of the pictures and then fails, as one whose disk is
        // full does.
        std::ofstream fake(fake_dir + "/ffmpeg");
        fake << "#!/bin/sh\nhead -c 1000000 <&3 >/dev/null\necho 'fake: No space left on device' "
                ">&2\nexit 1\n";
    }
    fs::permissions(fake_dir + "/ffmpeg", fs::perms::owner_all);
    // One that says why and then takes nothing more without ending, as ffmpeg on a full disk
    // waits for its inputs to close.
    const std::string stuck_dir = dir_ + "/stuck";
    fs::create_directory(stuck_dir);
    {
        std::ofstream fake(stuck_dir + "/ffmpeg");
        fake << "#!/bin/sh\nhead -c 1000000 <&3 >/dev/null\necho 'fake: No space left on device' "
                ">&2\nexec sleep 300\n";
    }
    fs::permissions(stuck_dir + "/ffmpeg", fs::perms::owner_all);
    const std::string empty_dir = dir_ + "/empty";
    fs::create_directory(empty_dir);

    const struct {
        std::vector<std::string> args;
        std::string path;  // PATH for the run ("" as it is)
        int exit_code;
        std::string message;
    } cases[] = {
        {{"--record", "show.mkv"},
         "PATH=" + empty_dir,
         255,
         "sarvel: ffmpeg is not on PATH; install it (apt-get install ffmpeg) or use --frames DIR"},
        {{"--record", "missing/show.mkv"},
         "",
         255,
         "sarvel: cannot write missing/show.mkv: No such file or directory"},
        {{"--record", "show.mkv"},
         "PATH=" + fake_dir + ":/usr/bin:/bin",
         255,
         "sarvel: ffmpeg failed (exit code 1): fake: No space left on device"},
        {{"--record", "show.mkv"},
         "PATH=" + stuck_dir + ":/usr/bin:/bin",
         255,
         "sarvel: ffmpeg stopped taking the recording: fake: No space left on device"},
        {{"--record", "show.mp4", "--quality", "archive"},
         "",
         255,
         "sarvel: an archive recording is a Matroska file: name it .mkv"},
        {{"--record", "show.avi"},
         "",
         2,
         "sarvel: name the recording .mkv (archive), .mp4 (share), .webp or .gif, or give "
         "--quality (try --help)"},
        {{"--record", "show.mkv", "--fps", "50"}, "", 2, "sarvel: --fps is 70 or 60, not '50'"},
        {{"--record", "show.mkv", "--quality", "best"},
         "",
         2,
         "sarvel: --quality is archive or share, not 'best'"},
        {{"--record", "show.gif"},
         "",
         255,
         "sarvel: a GIF is a clip of at most 20 s: give --from and --to"},
        {{"--record", "show.gif", "--from", "1", "--to", "2", "--fps", "60"},
         "",
         255,
         "sarvel: a GIF runs at 50 frames a second: leave out --fps"},
        {{"--record", "show.gif", "--quality", "share"},
         "",
         255,
         "sarvel: a copy to share is named .mp4, .m4v, .mov or .mkv"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env;
        if (!c.path.empty()) env.push_back(c.path);
        // A failing ffmpeg is noticed at once, long before the stall limit, and the show is not
        // run on to its end text.
        const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", c.args, env, 30000);
        EXPECT_FALSE(r.timed_out) << c.args[1] << " with " << c.path;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << "\n" << r.output;
        EXPECT_EQ(r.output.find("Thank you for watching"), std::string::npos) << r.output;
        // The message is one line of its own, and the last thing said.
        EXPECT_NE(r.output.find(c.message + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.message.size() - 1), c.message + "\n")
            << r.output;
        std::vector<std::string> left = left_files(dir_);
        std::erase_if(
            left, [](const std::string& n) { return n == "fake" || n == "stuck" || n == "empty"; });
        EXPECT_TRUE(left.empty()) << c.args[1] << " left " << left.front();
    }
}

TEST_F(RecordVideoTest, AShowThatEndsOnAFaultLeavesNoFile) {
    // A song cut short: the show ends with its own message before the recording is complete.
    fs::resize_file(dir_ + "/sarvel.xm", 2000);
    const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", {"--record", "show.mkv"});
    EXPECT_EQ(r.exit_code, 255) << r.output;
    EXPECT_NE(r.output.find("MIDAS error: "), std::string::npos) << r.output;
    EXPECT_TRUE(left_files(dir_).empty()) << left_files(dir_).front();
}

// Keys typed into the terminal while a recording runs never reach the shell after it, whether the
// recording ends whole or on a fault.
TEST_F(RecordTest, KeysTypedInTheTerminalDuringARecordingAreDiscarded) {
    struct Case {
        const char* name;
        bool cut_song;
        int exit_code;
    };
    for (const Case& c : {Case{"whole", false, 0}, Case{"song cut short", true, 255}}) {
        if (c.cut_song) fs::resize_file(dir_ + "/sarvel.xm", 2000);
        Terminal terminal;
        ASSERT_TRUE(
            terminal.start(dir_, kBinaryDir + "/sarvel", {"--frames", "out"}, {"TERM=xterm"}));
        terminal.type("echo typed during the recording\n");
        int code = -1;
        ASSERT_TRUE(terminal.finish(240000, code)) << c.name << "\n" << terminal.screen();
        EXPECT_EQ(code, c.exit_code) << c.name << "\n" << terminal.screen();
        EXPECT_FALSE(terminal.input_pending()) << c.name << ": the typed line is still waiting";
    }
}

TEST_F(RecordTest, UnwritableFolderIsOneClearLine) {
    const ProcessResult r =
        run_process(dir_, kBinaryDir + "/sarvel", {"--frames", "/proc/no/such/folder"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.output.find("sarvel: cannot make the folder /proc/no/such/folder"),
              std::string::npos)
        << r.output;
}

// The sound is recorded at the rate the song is rendered at, here one the setup would choose
// other than its default: the WAV says so and lasts as long as the frames.
TEST_F(RecordTest, SoundAtTheRateTheSongIsRenderedAt) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    RecordOptions options;
    options.frames_dir = "out";
    options.progress = false;
    options.rate_hz = 44100;
    const int code = record_show(options);
    fs::current_path(before);
    ASSERT_EQ(code, 0);
    const std::size_t frames = count_pngs(dir_ + "/out");
    ASSERT_GT(frames, 2001u);
    const std::vector<char> bytes = file_chars(dir_ + "/out/sound.wav");
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);          // sample rate
    EXPECT_EQ(u32_at(bytes, 28), 44100u * 2 * 2);  // bytes a second
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    // As at the default rate: the same time as the frames, to within the sound rendered ahead.
    const double seconds = static_cast<double>(bytes.size() - 44) / 4 / 44100;
    EXPECT_NEAR(seconds, static_cast<double>(frames) / 70.0, 0.05);
}

TEST(RecordFfmpegArguments, TheSoundInputIsInTheFormatTheSongIsRenderedIn) {
    RecordOptions options;
    options.video_path = "show.mkv";
    for (const AudioFormat format : {AudioFormat{44100, 2}, AudioFormat{22050, 1}}) {
        const std::vector<std::string> args = record_ffmpeg_arguments(options, format, "out");
        const auto at = std::find(args.begin(), args.end(), "pipe:4");
        ASSERT_NE(at, args.end());
        const std::vector<std::string> before_sound(args.begin(), at);
        const auto value = [&](const std::string& key) {
            const auto k = std::find_end(before_sound.begin(), before_sound.end(), &key, &key + 1);
            return k == before_sound.end() || k + 1 == before_sound.end() ? "" : *(k + 1);
        };
        EXPECT_EQ(value("-ar"), std::to_string(format.rate_hz));
        EXPECT_EQ(value("-ac"), std::to_string(format.channels));
    }
}

// The progress line gives the show's own length: the song up to the ending, then the closing
// picture and its pause.
TEST_F(RecordTest, ProgressLineGivesTheLengthTheShowHas) {
    Terminal terminal;
    ASSERT_TRUE(terminal.start(dir_, kBinaryDir + "/sarvel", {"--frames", "out"}, {"TERM=xterm"}));
    int code = -1;
    ASSERT_TRUE(terminal.finish(240000, code)) << terminal.screen();
    ASSERT_EQ(code, 0) << terminal.screen();
    std::smatch m;
    const std::string screen = terminal.screen();
    ASSERT_TRUE(std::regex_search(screen, m, std::regex("of about ([0-9]+):([0-9]{2})"))) << screen;
    const int about_s = std::stoi(m[1]) * 60 + std::stoi(m[2]);
    const double show_s = static_cast<double>(count_pngs(dir_ + "/out")) / 70.0;
    EXPECT_LE(std::abs(about_s - show_s), 1.0) << "about " << about_s << " s, the show " << show_s;
}

// A recording started in the background; standard output and error go to a file.
class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (pid_ > 0) wait(0);
    }

    // Runs `program args` through /bin/sh with these signals ignored from the start, as a shell
    // script's background job or nohup leaves them.
    bool start(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<int>& ignored) {
        output_ = dir + "/background.txt";
        std::string command;
        for (int signal : ignored) command += "trap '' " + std::to_string(signal) + "; ";
        command += "cd '" + dir + "' && exec '" + kBinaryDir + "/sarvel'";
        for (const std::string& a : args) command += " '" + a + "'";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, "/bin/sh", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // The exit code (128 + the signal that ended it); -1 after timeout_ms, the program killed.
    int wait(int timeout_ms) {
        int status = 0;
        for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 20) {
            if (waited >= timeout_ms) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int signal) { kill(pid_, signal); }
    std::string output() const { return read_text(output_); }

private:
    pid_t pid_ = -1;
    std::string output_;
};

bool wait_for_file(const std::string& path, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ctrl-C, SIGTERM and a closed terminal end a recording of either kind with one line, exit 128 +
// the signal and nothing left; Ctrl-C still does when the program started with it ignored (a
// script's background job). Under nohup a hangup leaves the recording running to its end.
TEST_F(RecordTest, SignalsEndARecordingAndLeaveNothing) {
    const bool ffmpeg = have_ffmpeg();
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string begun;  // a file that shows the recording is under way
        int signal;
        std::vector<int> ignored;
        int exit_code;
        std::string message;
    } cases[] = {
        {"frames, Ctrl-C",
         {"--frames", "out"},
         "out.part/frame-000040.png",
         SIGINT,
         {},
         130,
         "sarvel: recording interrupted; nothing was written"},
        {"frames, Ctrl-C ignored at start",
         {"--frames", "out"},
         "out.part/frame-000040.png",
         SIGINT,
         {SIGINT},
         130,
         "sarvel: recording interrupted; nothing was written"},
        {"frames, SIGHUP",
         {"--frames", "out"},
         "out.part/frame-000040.png",
         SIGHUP,
         {},
         129,
         "sarvel: recording ended by SIGHUP; nothing was written"},
        {"frames, SIGTERM",
         {"--frames", "out"},
         "out.part/frame-000040.png",
         SIGTERM,
         {},
         143,
         "sarvel: recording ended by SIGTERM; nothing was written"},
        {"video, SIGHUP",
         {"--record", "show.mkv"},
         "show.mkv.part",
         SIGHUP,
         {},
         129,
         "sarvel: recording ended by SIGHUP; nothing was written"},
        {"video, SIGTERM",
         {"--record", "show.mkv"},
         "show.mkv.part",
         SIGTERM,
         {},
         143,
         "sarvel: recording ended by SIGTERM; nothing was written"},
        {"frames, SIGHUP under nohup",
         {"--frames", "out"},
         "out.part/frame-000040.png",
         SIGHUP,
         {SIGHUP},
         0,
         "recorded "},
    };
    for (const auto& c : cases) {
        if (c.args[0] == "--record" && !ffmpeg) continue;
        fs::remove_all(dir_ + "/out");
        Background run;
        ASSERT_TRUE(run.start(dir_, c.args, c.ignored)) << c.what;
        ASSERT_TRUE(wait_for_file(dir_ + "/" + c.begun, 60000)) << c.what << "\n" << run.output();
        run.signal(c.signal);
        EXPECT_EQ(run.wait(240000), c.exit_code) << c.what << "\n" << run.output();
        const std::string output = run.output();
        const std::size_t last = output.rfind('\n', output.size() - 2);
        EXPECT_EQ(output.substr(last + 1, c.message.size()), c.message) << c.what << "\n" << output;
        std::vector<std::string> left = left_files(dir_);
        std::erase(left, "background.txt");
        if (c.exit_code == 0) {
            EXPECT_EQ(left, std::vector<std::string>{"out"}) << c.what;
        } else {
            EXPECT_TRUE(left.empty()) << c.what << " left " << left.front();
        }
    }
}

// A disk that fills up during the recording: ffmpeg's reason at once, no end text, no file.
TEST_F(RecordVideoTest, AFullDiskIsToldAtOnceAndLeavesNoFile) {
    const std::string disk = dir_ + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=5m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    for (const char* name : {"disk/show.mkv", "disk/show.mp4"}) {
        const ProcessResult r =
            run_process(dir_, kBinaryDir + "/sarvel", {"--record", name}, {}, 30000);
        EXPECT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.exit_code, 255) << name << "\n" << r.output;
        EXPECT_EQ(r.output.find("Thank you for watching"), std::string::npos) << r.output;
        const std::size_t last = r.output.rfind('\n', r.output.size() - 2);
        const std::string line = r.output.substr(last + 1);
        EXPECT_EQ(line.rfind("sarvel: ffmpeg", 0), 0u) << line;
        EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
        EXPECT_TRUE(fs::is_empty(disk)) << name;
    }
    umount(disk.c_str());
}

}  // namespace
