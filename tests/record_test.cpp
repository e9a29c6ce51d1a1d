// Recording a short fixture show: one frame per presented refresh, sound in step and not silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"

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
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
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

TEST_F(RecordTest, VideoHasEveryFrameAtSeventyHertzAndFourByThree) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::size_t expected = presented_frames();
    const ProcessResult r = run_process(dir_, kBinaryDir + "/sarvel", {"--record", "show.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ProcessResult probe = run_process(
        dir_, "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=width,height,r_frame_rate,nb_read_packets,display_aspect_ratio", "-of",
         "default=noprint_wrappers=1", "show.mp4"});
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    EXPECT_NE(probe.output.find("width=1600\n"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("height=1200\n"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("r_frame_rate=70/1\n"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("display_aspect_ratio=4:3\n"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("nb_read_packets=" + std::to_string(expected) + "\n"),
              std::string::npos)
        << probe.output;
    const ProcessResult audio = run_process(
        dir_, "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels",
         "-of", "default=noprint_wrappers=1", "show.mp4"});
    EXPECT_NE(audio.output.find("sample_rate=48000"), std::string::npos) << audio.output;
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
