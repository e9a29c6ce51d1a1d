// The whole show with the real data on the virtual backend: the steps come in order at their
// song positions, and the first frames of each scene match the golden list. After a change that
// is meant to alter the pictures, regenerate the list with SARVEL_UPDATE_GOLDEN=1.
// With SARVEL_WASM_VRUN naming the show's WebAssembly build (sarvel_vrun.js), the same checks run
// on it under node, and every frame and the sound are compared with the desktop build's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/run_process.h"
#include "tests/support/step_trace.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kGoldenPath = std::string(SARVEL_SOURCE_DIR) + "/tests/golden/scene_frames.txt";

// Runs the show in dir (the WebAssembly build when asked), writing its trace, frame hashes and
// sound hash there.
ProcessResult run_show_in(const std::string& dir, bool wasm) {
    const std::vector<std::string> args = {
        "--trace",      dir + "/trace.txt", "--hashes",       dir + "/hashes.txt",
        "--sound-hash", dir + "/sound.txt", "--time-limit-s", "1200"};
    if (!wasm) return run_process(dir, kBinaryDir + "/sarvel_vrun", args);
    return run_vrun(kBinaryDir, dir, args);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scene's first frames: the ones presented this many refreshes after its step began.
constexpr int kFramesAfterStart[] = {2, 3, 10};

class GoldenShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(make_scratch_dir());
        copy_file(kBinaryDir + "/sarvel.dat", *dir_ + "/sarvel.dat");
        copy_file(kBinaryDir + "/sarvel.xm", *dir_ + "/sarvel.xm");
        result_ = new ProcessResult(run_show_in(*dir_, !wasm_vrun().empty()));
        steps_ = new std::vector<TraceStep>(read_step_trace(*dir_ + "/trace.txt"));
        std::ifstream hashes(*dir_ + "/hashes.txt");
        frames_ = new std::map<unsigned long long, std::string>;
        unsigned long long refresh;
        std::string screen, both;
        while (hashes >> refresh >> screen >> both) (*frames_)[refresh] = both;
    }

    static std::string* dir_;
    static ProcessResult* result_;
    static std::vector<TraceStep>* steps_;
    static std::map<unsigned long long, std::string>* frames_;
};

std::string* GoldenShow::dir_ = nullptr;
ProcessResult* GoldenShow::result_ = nullptr;
std::vector<TraceStep>* GoldenShow::steps_ = nullptr;
std::map<unsigned long long, std::string>* GoldenShow::frames_ = nullptr;

TEST_F(GoldenShow, RunsAllStepsInOrderAndEndsWithTheEndText) {
    EXPECT_EQ(result_->exit_code, 0) << result_->output;
    EXPECT_NE(result_->output.find("\nThank you for watching this demo...see ya! \n"),
              std::string::npos);
    ASSERT_EQ(steps_->size(), 22u);
    for (int i = 0; i < 22; ++i) EXPECT_EQ((*steps_)[i].step, i + 1);
    // Where each step begins: the position where the step before it ended.
    const unsigned expected_position[22] = {0,  1,  1,  4,  5,  6,  8,  10, 10, 14, 14,
                                            15, 16, 22, 26, 26, 30, 32, 33, 38, 39, 45};
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ((*steps_)[i].position, expected_position[i]) << "step " << i + 1;
    }
    EXPECT_EQ((*steps_)[10].row, 43u);  // step 11 begins where step 10 ended: row 43
    EXPECT_GE((*steps_)[11].row, 48u);  // step 12 begins after step 11's row wait
}

TEST_F(GoldenShow, FirstFramesOfEachSceneMatchTheGoldenList) {
    ASSERT_EQ(steps_->size(), 22u);
    std::ostringstream now;
    for (const TraceStep& s : *steps_) {
        // Refresh n's picture starts at n periods of 1/70 s.
        const unsigned long long first = s.time_ms * 70 / 1000 + 1;
        for (int after : kFramesAfterStart) {
            const unsigned long long refresh = first + static_cast<unsigned long long>(after);
            auto it = frames_->find(refresh);
            now << s.step << " " << refresh << " "
                << (it != frames_->end() ? it->second : std::string("none")) << "\n";
        }
    }
    if (std::getenv("SARVEL_UPDATE_GOLDEN") != nullptr && wasm_vrun().empty()) {
        std::ofstream(kGoldenPath) << now.str();
        GTEST_SKIP() << "golden list written to " << kGoldenPath;
    }
    std::ifstream golden(kGoldenPath);
    ASSERT_TRUE(golden.good()) << "no golden list at " << kGoldenPath;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(now.str(), expected.str());
}

TEST_F(GoldenShow, EveryFrameAndTheSoundOfTheWasmBuildMatchTheDesktopBuild) {
    if (wasm_vrun().empty()) GTEST_SKIP() << "set SARVEL_WASM_VRUN to check the WebAssembly build";
    const std::string native_dir = make_scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", native_dir + "/sarvel.dat");
    copy_file(kBinaryDir + "/sarvel.xm", native_dir + "/sarvel.xm");
    const ProcessResult native = run_show_in(native_dir, false);
    ASSERT_EQ(native.exit_code, 0) << native.output;
    EXPECT_EQ(result_->output, native.output);
    EXPECT_EQ(read_all(*dir_ + "/trace.txt"), read_all(native_dir + "/trace.txt"));
    const std::string frames = read_all(*dir_ + "/hashes.txt");
    EXPECT_GT(frames.size(), 20000u * 36u);  // the whole show: over 20000 frames of 36+ bytes
    EXPECT_TRUE(frames == read_all(native_dir + "/hashes.txt"));
    const std::string sound = read_all(*dir_ + "/sound.txt");
    EXPECT_FALSE(sound.empty());
    EXPECT_EQ(sound, read_all(native_dir + "/sound.txt"));
}

}  // namespace
