// Soak: 200 shows on the virtual backend, each with Esc at a time drawn from a fixed seed over
// the whole show, several processes at once. Every one must end with the whole end text and
// exit code 0, within a bounded virtual time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kVrun = kBinaryDir + "/sarvel_vrun";
const std::string kEndTimeLine = "sarvel_vrun: ended at virtual time ";
constexpr int kShows = 200;
constexpr int kProcessesAtOnce = 6;
// A run still going at this virtual time has hung: the harness ends it with code 124.
constexpr int kTimeLimitS = 120;
// The longest stretch of the show without an Esc gate, plus the shutdown: the greetings (23
// screens of 0.5 s, then 3 s) and the wait for the song position after them.
constexpr unsigned long long kLongestUngatedMs = 20000;

struct ShowRun {
    unsigned long long esc_ms = 0;
    int exit_code = -1;
    bool whole_end_text = false;
    unsigned long long end_ms = 0;  // virtual time at the end; 0 when not printed
    std::string output;
};

std::string whole_end_text() {
    std::string text;
    for (const char* part : texts::kEndText) text += part;
    return text;
}

// Runs the harness in dir with its output collected. The child does only what is safe after a
// fork in a process with threads (the arguments are made before the fork).
ProcessResult run_vrun(const std::string& dir, const std::vector<std::string>& args) {
    ProcessResult result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kVrun.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}

unsigned long long end_time_of(const std::string& output) {
    const std::size_t at = output.rfind(kEndTimeLine);
    if (at == std::string::npos) return 0;
    return std::stoull(output.substr(at + kEndTimeLine.size()));
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir_ + "/sarvel.dat");
        FixtureSongOptions song;
        song.syncs = {{1, 3, 66}, {2, 1, 66}, {9, 3, 66}, {20, 0, 66}, {30, 2, 66}};
        write_fixture_song(dir_ + "/sarvel.xm", song);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!HasFailure()) std::filesystem::remove_all(dir_, ignored);
    }

    ShowRun run_once(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--print-end-time", "--time-limit-s",
                                         std::to_string(kTimeLimitS)};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = run_vrun(dir_, args);
        ShowRun run;
        run.exit_code = r.exit_code;
        run.whole_end_text = r.output.find(whole_end_text()) != std::string::npos;
        run.end_ms = end_time_of(r.output);
        run.output = r.output;
        return run;
    }

    std::string dir_;
};

TEST_F(Soak, TwoHundredShowsWithEscAtRandomTimesAllEndNormally) {
    const ShowRun whole = run_once({});
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    ASSERT_TRUE(whole.whole_end_text) << whole.output;
    ASSERT_GT(whole.end_ms, 0u) << whole.output;

    // Esc times over the whole show and a little past its end, from a fixed seed. The engine's
    // raw output is used (not a distribution) so that every library draws the same times.
    std::mt19937 random(20250611u);
    const unsigned long long span_ms = whole.end_ms + 1000;
    std::vector<ShowRun> runs(kShows);
    for (ShowRun& r : runs) r.esc_ms = random() % span_ms;

    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kProcessesAtOnce; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < kShows; i = next++) {
                const unsigned long long esc_ms = runs[i].esc_ms;
                runs[i] = run_once({"--keys", std::to_string(esc_ms) + ":0x011B"});
                runs[i].esc_ms = esc_ms;
            }
        });
    }
    for (std::thread& t : workers) t.join();

    unsigned long long longest_ms = 0;
    unsigned long long longest_after_esc_ms = 0;
    int ended_early = 0;
    for (const ShowRun& r : runs) {
        const std::string what = "Esc at " + std::to_string(r.esc_ms) + " ms";
        EXPECT_EQ(r.exit_code, 0) << what << ":\n" << r.output;
        EXPECT_TRUE(r.whole_end_text) << what << ":\n" << r.output;
        EXPECT_GT(r.end_ms, 0u) << what << ":\n" << r.output;
        // Esc never makes the show longer, and ends it within the longest ungated stretch.
        EXPECT_LE(r.end_ms, whole.end_ms) << what;
        EXPECT_LE(r.end_ms, r.esc_ms + kLongestUngatedMs) << what;
        longest_ms = std::max(longest_ms, r.end_ms);
        if (r.end_ms > r.esc_ms)
            longest_after_esc_ms = std::max(longest_after_esc_ms, r.end_ms - r.esc_ms);
        if (r.end_ms < whole.end_ms) ++ended_early;
    }
    // Most Esc times fall inside the show and cut it short.
    EXPECT_GT(ended_early, kShows / 2);
    std::printf(
        "soak: %d shows, whole show %llu ms, longest %llu ms, longest from Esc to the end %llu "
        "ms, %d ended early\n",
        kShows, whole.end_ms, longest_ms, longest_after_esc_ms, ended_early);
    RecordProperty("shows", kShows);
    RecordProperty("longest_virtual_ms", std::to_string(longest_ms));
}

}  // namespace
