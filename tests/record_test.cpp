// Recording a short fixture show: one frame per presented refresh, sound in step and not silent;
// the archive bit-exact, the copy to share sharp and tagged, the 60 Hz frame choice, the faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/virtual/recorder.h"
#include "tests/support/files.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"
#include "tests/support/terminal.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = SARVEL_BINARY_DIR;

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

    std::size_t pngs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ + "/out")) {
        if (entry.path().extension() == ".png") ++pngs;
    }
    EXPECT_EQ(pngs, expected);

    // The sound covers the same time as the frames (to within one audio block) and is not silent.
    std::ifstream wav(dir_ + "/out/sound.wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)),
                            std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    ASSERT_EQ(std::string(bytes.data(), 4), "RIFF");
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

TEST(RecordFrameChoice, SixtyHertzShowsTheRefreshOnScreenAtEachOfItsFrames) {
    // Output frame j at j/60 s shows refresh floor(j * 70 / 60): every refresh but those at
    // 6 modulo 7.
    std::vector<uint64_t> chosen;
    for (uint64_t k = 0; k < 70; ++k) {
        if (record_keeps_refresh(k, 60)) chosen.push_back(k);
    }
    ASSERT_EQ(chosen.size(), 60u);
    for (uint64_t j = 0; j < 60; ++j) EXPECT_EQ(chosen[j], j * 70 / 60) << j;
    for (uint64_t k = 0; k < 70; ++k) EXPECT_TRUE(record_keeps_refresh(k, 70));
}

TEST(RecordKind, FromTheFileName) {
    const struct {
        const char* name;
        bool known;
        RecordKind kind;
    } cases[] = {{"show.mkv", true, RecordKind::Archive}, {"SHOW.MKV", true, RecordKind::Archive},
                 {"show.mp4", true, RecordKind::Share},   {"a/b.mov", true, RecordKind::Share},
                 {"show.m4v", true, RecordKind::Share},   {"show.avi", false, RecordKind::Archive},
                 {"show", false, RecordKind::Archive},    {"mkv", false, RecordKind::Archive}};
    for (const auto& c : cases) {
        RecordKind kind = RecordKind::Archive;
        EXPECT_EQ(record_kind_from_name(c.name, kind), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
    EXPECT_FALSE(record_kind_fits_name(RecordKind::Archive, "show.mp4"));
    EXPECT_TRUE(record_kind_fits_name(RecordKind::Share, "show.mkv"));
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
        {{"--record", "show.mp4", "--quality", "archive"},
         "",
         255,
         "sarvel: an archive recording is a Matroska file: name it .mkv"},
        {{"--record", "show.avi"},
         "",
         2,
         "sarvel: name the recording .mkv (archive) or .mp4 (share), or give --quality (try "
         "--help)"},
        {{"--record", "show.mkv", "--fps", "50"}, "", 2, "sarvel: --fps is 70 or 60, not '50'"},
        {{"--record", "show.mkv", "--quality", "best"},
         "",
         2,
         "sarvel: --quality is archive or share, not 'best'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env;
        if (!c.path.empty()) env.push_back(c.path);
        const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", c.args, env, 120000);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << "\n" << r.output;
        // The message is one line of its own, and the last thing said.
        EXPECT_NE(r.output.find(c.message + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.message.size() - 1), c.message + "\n")
            << r.output;
        std::vector<std::string> left = left_files(dir_);
        std::erase_if(left, [](const std::string& n) { return n == "fake" || n == "empty"; });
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

}  // namespace
