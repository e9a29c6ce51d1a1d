// End-to-end runs of the show on the virtual backend, each as its own process in a scratch
// folder: exit paths and their texts, Esc at chosen times, the timeline's order of steps. With
// SARVEL_WASM_VRUN set they run on the show's WebAssembly build under node.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/support/fixture_song.h"
#include "tests/support/hash.h"
#include "tests/support/run_process.h"
#include "tests/support/step_trace.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kWarning =
    "Warning! Unable to synchronize to display refresh!\n"
    "This can lead to problems in music output and flickering.\n"
    "This usually happens only when running under Windows 95 - please consider\n"
    "running DOS programs in DOS instead.\n"
    "Press Esc to quit or any other key to continue\n";
const std::string kEndLine = "\nThank you for watching this demo...see ya! \n";

class ShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir_ + "/sarvel.dat");
    }

    void write_song(const FixtureSongOptions& options = {}) {
        write_fixture_song(dir_ + "/sarvel.xm", options);
    }

    ProcessResult run(std::vector<std::string> args) {
        args.push_back("--time-limit-s");
        args.push_back("900");
        return run_vrun(kBinaryDir, dir_, args);
    }

    std::string dir_;
};

TEST_F(ShowTest, LeavingTheSetupScreenPrintsUserExit) {
    write_song();
    const ProcessResult r = run({"--leave-setup"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "User exit!\n");
}

TEST_F(ShowTest, EscAtTheRefreshWarningEndsWithoutTheBanner) {
    write_song();
    const ProcessResult r = run({"--refresh", "0", "--console-keys", "27"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, kWarning);
}

TEST_F(ShowTest, AnyOtherKeyAtTheRefreshWarningGoesOn) {
    write_song();
    // 'a', and a key without a character code.
    for (const char* key : {"97", "0"}) {
        const ProcessResult r =
            run({"--refresh", "0", "--console-keys", key, "--keys", "0:0x011B"});
        EXPECT_EQ(r.exit_code, 0) << key;
        EXPECT_EQ(r.output.rfind(kWarning, 0), 0u) << key;
        EXPECT_NE(r.output.find("-- Sarvel --\n"), std::string::npos) << key;
        EXPECT_NE(r.output.find(kEndLine), std::string::npos) << key;
    }
}

TEST_F(ShowTest, MissingMusicEndsBeforeTheSetupScreen) {
    // --leave-setup: reaching the setup screen would end with "User exit!" and code 1.
    const ProcessResult r = run({"--leave-setup"});
    EXPECT_EQ(r.exit_code, 255);
    const std::string here = std::filesystem::canonical(dir_).string();
    EXPECT_EQ(r.output, "sarvel.xm: not found; looked in " + here + "\n");
}

TEST_F(ShowTest, UnusableMusicFilesEndWithTheKitsMessage) {
    std::string fixture;
    {
        FixtureSongOptions options;
        options.positions = 4;
        const xm::Module module = make_fixture_song(options);
        const std::vector<uint8_t> bytes = xm::write_module(module);
        fixture.assign(bytes.begin(), bytes.end());
    }
    const std::map<std::string, std::string> files = {
        {"empty", ""},
        {"truncated", fixture.substr(0, 100)},
        {"not xm", std::string("RIFF....WAVEfmt ") + std::string(400, '\0')},
        {"header only", fixture.substr(0, 336)},
        {"too short", fixture},
    };
    // Found with the other data checks: one line, before the setup screen (which would end the
    // run with "User exit!") and before anything else is printed.
    for (const auto& [name, bytes] : files) {
        std::ofstream(dir_ + "/sarvel.xm", std::ios::binary) << bytes;
        const ProcessResult r = run({"--leave-setup"});
        EXPECT_EQ(r.exit_code, 255) << name;
        EXPECT_EQ(r.output.rfind("MIDAS error: ", 0), 0u) << name << ": " << r.output;
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << name << ": " << r.output;
    }
}

TEST_F(ShowTest, MissingArchiveEndsBeforeGraphicsWithOneLine) {
    write_song();
    std::remove((dir_ + "/sarvel.dat").c_str());
    const ProcessResult r = run({});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.output.find("sarvel.dat"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Loading music..."), std::string::npos) << r.output;
}

TEST_F(ShowTest, ADataFileThatIsAFolderIsSaidToBeOne) {
    for (const std::string name : {"sarvel.dat", "sarvel.xm"}) {
        write_song();
        std::filesystem::remove(dir_ + "/" + name);
        std::filesystem::create_directory(dir_ + "/" + name);
        const ProcessResult r = run({});
        EXPECT_EQ(r.exit_code, 255) << name;
        EXPECT_NE(r.output.find(name + ": cannot be read (Is a directory)\n"), std::string::npos)
            << name << ": " << r.output;
        EXPECT_EQ(r.output.find("index"), std::string::npos) << name << ": " << r.output;
        std::filesystem::remove(dir_ + "/" + name);
        copy_file(kBinaryDir + "/sarvel.dat", dir_ + "/sarvel.dat");
    }
}

TEST_F(ShowTest, EscDuringStartUpRunsOnlyTheSetUpStepsAndDrawsNothing) {
    write_song();
    const std::string trace = dir_ + "/trace.txt";
    const std::string hashes = dir_ + "/hashes.txt";
    const ProcessResult r = run({"--keys", "0:0x011B", "--trace", trace, "--hashes", hashes});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(kEndLine), std::string::npos);
    EXPECT_EQ(step_numbers(read_step_trace(trace)), (std::vector<int>{2, 8}));
    // Every presented Screen (if the shutdown lets one be presented) is the cleared one.
    const std::vector<uint8_t> zeros(64000, 0);
    const uint64_t cleared = fnv1a64(zeros.data(), zeros.size());
    char cleared_hex[17];
    std::snprintf(cleared_hex, sizeof cleared_hex, "%016llx",
                  static_cast<unsigned long long>(cleared));
    std::ifstream in(hashes);
    ASSERT_TRUE(in.good());
    std::string refresh, screen, both;
    while (in >> refresh >> screen >> both) EXPECT_EQ(screen, cleared_hex) << refresh;
}

TEST_F(ShowTest, WholeShowRunsItsStepsInOrderAtTheirPositions) {
    write_song();
    const std::string trace_path = dir_ + "/trace.txt";
    const ProcessResult r = run({"--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    ASSERT_GE(r.output.size(), kEndLine.size());
    EXPECT_NE(r.output.find(kEndLine), std::string::npos);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    std::vector<int> expected;
    for (int s = 1; s <= 22; ++s) expected.push_back(s);
    ASSERT_EQ(step_numbers(trace), expected);
    // Where each step begins: the end position of the step before it.
    const std::map<int, unsigned> starts_at = {{4, 4},   {5, 5},   {6, 6},   {7, 8},   {9, 10},
                                               {10, 14}, {13, 16}, {14, 22}, {16, 26}, {17, 30},
                                               {18, 32}, {19, 33}, {20, 38}, {21, 39}, {22, 45}};
    for (const TraceStep& t : trace) {
        auto it = starts_at.find(t.step);
        if (it != starts_at.end()) {
            EXPECT_EQ(t.position, it->second) << "step " << t.step;
        }
    }
    // Step 11 begins where step 10 ended: at row 43 of position 14.
    EXPECT_EQ(trace[10].position, 14u);
    EXPECT_EQ(trace[10].row, 43u);
    // Credits: six screens of two seconds before the water.
    EXPECT_GE(trace[1].time_ms - trace[0].time_ms, 12000u);
}

TEST_F(ShowTest, EscDuringAStepTakesEffectAtTheNextGate) {
    write_song();
    const std::string trace_path = dir_ + "/trace.txt";
    // During the water scene: the credits end at about 12.05 s, the fixture's positions 1..3
    // run from 12.16 s to 13.1 s.
    const ProcessResult r = run({"--keys", "12500:0x011B", "--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    EXPECT_EQ(step_numbers(trace), (std::vector<int>{1, 2, 3, 8}));
    ASSERT_EQ(trace.size(), 4u);
}

// The first Esc keeps the original's rule (read at the next gate); a second one ends the show
// at once, through the normal shutdown, wherever it lands.
TEST_F(ShowTest, ASecondEscEndsTheShowAtOnce) {
    write_song();
    struct Case {
        const char* keys;
        uint64_t second_ms;  // 0: no second Esc
        std::vector<int> steps;
    };
    const Case cases[] = {
        // Both during the credits: the first would have waited for the gate at 12 s.
        {"3000:0x011B,5000:0x011B", 5000, {1}},
        // The first during the water scene, the second before its gate.
        {"12500:0x011B,12800:0x011B", 12800, {1, 2, 3}},
        // An Esc held down: its repeats are second presses.
        {"4000:0x011B,4030:0x011B,4060:0x011B", 4030, {1}},
        // A lone Esc: the credits play to their end, then only the set-up steps run.
        {"3000:0x011B", 0, {1, 2, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string trace_path = dir_ + "/trace.txt";
        const ProcessResult r = run({"--keys", c.keys, "--trace", trace_path, "--print-end-time"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(kEndLine), std::string::npos) << r.output;
        EXPECT_EQ(step_numbers(read_step_trace(trace_path)), c.steps);
        const std::string line = "ended at virtual time ";
        const std::size_t at = r.output.find(line);
        ASSERT_NE(at, std::string::npos) << r.output;
        const unsigned long long end_ms = std::stoull(r.output.substr(at + line.size()));
        if (c.second_ms != 0) {
            // At the next platform call: within a refresh of the key.
            EXPECT_GE(end_ms, c.second_ms);
            EXPECT_LE(end_ms, c.second_ms + 15);
        } else {
            EXPECT_GE(end_ms, 12000u);
        }
    }
}

TEST_F(ShowTest, StepsThatStartLateShowTheirPicturesAndDrawNoFrames) {
    // Position 10 lasts 12 s, so the credits end while the song is there: the water, the three
    // title pictures and the wave scroller all begin after their end positions.
    FixtureSongOptions options;
    options.long_positions = {{10, 40}, {14, 64}, {15, 64}, {16, 64}, {39, 48}};
    options.speed_changes = {{10, 31}, {11, 1}, {39, 31}, {40, 1}};
    write_song(options);
    const std::string trace_path = dir_ + "/trace.txt";
    const ProcessResult r = run({"--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    ASSERT_GE(trace.size(), 9u);
    for (int i = 2; i <= 7; ++i) EXPECT_EQ(trace[i].position, 10u) << "step " << trace[i].step;
    // A water frame waits for two retraces and a paced wave frame for one: none was drawn.
    EXPECT_EQ(trace[3].time_ms, trace[2].time_ms);  // water (3) -> emblem (4)
    EXPECT_EQ(trace[7].time_ms, trace[6].time_ms);  // wave (7) -> lookup set-up (8)
}

TEST_F(ShowTest, SecondEndPictureWaitsForRow48OfTheNextPattern) {
    // Position 15 has only 8 rows: the row wait of step 11 ends at row 48 of position 16.
    FixtureSongOptions options;
    options.long_positions = {{0, 40}, {1, 32}, {2, 32}, {3, 32}, {14, 64}, {16, 64}, {39, 48}};
    write_song(options);
    const std::string trace_path = dir_ + "/trace.txt";
    const ProcessResult r = run({"--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    ASSERT_GE(trace.size(), 13u);
    EXPECT_EQ(trace[11].step, 12);
    EXPECT_EQ(trace[11].position, 16u);
    EXPECT_EQ(trace[11].row, 48u);
    // Position 16 is there already, so step 12 waits only for its picture's retrace.
    EXPECT_EQ(trace[12].step, 13);
    EXPECT_LE(trace[12].time_ms - trace[11].time_ms, 15u);
}

TEST_F(ShowTest, ThirdEndPictureWaitsForPosition16ExactlyOrEsc) {
    // The last row of position 15 jumps to 17: position 16 is never played, and only Esc ends
    // step 12's wait.
    FixtureSongOptions options;
    options.jumps = {{15, 63, 17}};
    write_song(options);
    const std::string trace_path = dir_ + "/trace.txt";
    const ProcessResult r = run({"--keys", "40000:0x011B", "--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    ASSERT_EQ(trace.size(), 12u);
    EXPECT_EQ(trace.back().step, 12);
    // The wait went through whole loops of the song before the Esc at 40 s.
    EXPECT_LT(trace.back().time_ms, 20000u);
    EXPECT_NE(r.output.find(kEndLine), std::string::npos);
}

TEST_F(ShowTest, ThirdEndPictureWaitsForTheSongToComeRoundTo16) {
    // Position 15 jumps over 16, but the song restarts at 16 after its end: step 12 waits for
    // that, through the rest of the song (about 17 s), and the show then plays on to its end.
    FixtureSongOptions options;
    options.jumps = {{15, 63, 17}};
    options.restart_position = 16;
    write_song(options);
    const std::string trace_path = dir_ + "/trace.txt";
    const ProcessResult r = run({"--trace", trace_path});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(kEndLine), std::string::npos);
    const std::vector<TraceStep> trace = read_step_trace(trace_path);
    ASSERT_EQ(trace.size(), 22u);
    EXPECT_EQ(trace[12].step, 13);
    EXPECT_EQ(trace[12].position, 16u);
    EXPECT_GT(trace[12].time_ms - trace[11].time_ms, 15000u);
}

TEST_F(ShowTest, AWaitTheSongCanNeverEndGivesUpAfterTwoRoundsOfTheSong) {
    struct Case {
        const char* what;
        std::vector<std::tuple<int, int, int>> jumps;
        int stuck_step;   // the step whose wait gives up
        unsigned max_ms;  // the step after it begins before this
    };
    const Case cases[] = {
        // Position 16 is never played: step 12 waits through the song's end (at about 32 s)
        // and its whole next round (to about 65 s).
        {"position 16 skipped", {{15, 63, 17}}, 12, 70000},
        // Positions 15 and 16 are left at row 10, and no later pattern reaches row 48: step 11's
        // row wait ends after the song's end and its next round.
        {"row 48 never played", {{15, 10, 16}, {16, 10, 17}}, 11, 70000},
        // Positions 17..20 loop for ever: step 13's wait for 22 ends after two rounds of them.
        {"a loop below the position waited for", {{20, 7, 17}}, 13, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureSongOptions options;
        options.jumps = c.jumps;
        write_song(options);
        const std::string trace_path = dir_ + "/trace.txt";
        const ProcessResult r = run({"--trace", trace_path});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(kEndLine), std::string::npos);
        const std::vector<TraceStep> trace = read_step_trace(trace_path);
        ASSERT_EQ(trace.size(), 22u);
        const TraceStep& next = trace[c.stuck_step];
        EXPECT_EQ(next.step, c.stuck_step + 1);
        // Two rounds of the song, no more: a poll of the wait sees the second end at once.
        EXPECT_LT(next.time_ms, c.max_ms);
        EXPECT_GT(next.time_ms - trace[c.stuck_step - 1].time_ms, 300u);
    }
}

TEST_F(ShowTest, TheSameRunGivesTheSameFrames) {
    FixtureSongOptions options;
    options.syncs = {{2, 1, 66}, {2, 2, 66}, {9, 3, 66}, {20, 0, 7}};
    write_song(options);
    auto hashes_of = [&](const std::string& name) {
        const std::string path = dir_ + "/" + name;
        const ProcessResult r = run({"--hashes", path});
        EXPECT_EQ(r.exit_code, 0);
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    const std::string first = hashes_of("a.txt");
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, hashes_of("b.txt"));
}

}  // namespace
