// The desktop's sound-setup screen in a terminal: the keys, the choices it hands over, the
// choices given beforehand, and terminals of every size from 40x12 up (and smaller ones).
#include "app/desktop/setup_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/command_line.h"
#include "music/music.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "tests/support/scratch.h"

namespace {

// A backend with two playback devices and nothing else, for the setup screen in a terminal.
class DeviceListBackend final : public Backend {
public:
    // Time stands at zero and the waits return at once, so nothing measured by this clock ever
    // elapses.
    uint64_t now_ns() override { return 0; }
    void tick() override {}
    void wait_until(uint64_t) override {}
    void video_mode_changed(int) override {}
    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }
    int read_console_key() override { return 13; }
    void console_write(const char*) override {}
    void console_clear() override {}
    // The order matters to the tests: from the default device, one Right reaches Speakers, a
    // second Headphones, and a third "No sound".
    std::vector<std::string> audio_device_names() override { return {"Speakers", "Headphones"}; }
    // No device can be opened here. The tests still expect error code 0, since choosing a device
    // takes only its name.
    bool audio_open(const char*, AudioFormat&, AudioRenderFn, void*, std::string&) override {
        return false;
    }
    uint64_t audio_heard_frames() override { return 0; }
    bool audio_is_silent() override { return true; }
    void audio_close() override {}
    void audio_lock() override {}
    void audio_unlock() override {}
    void shutdown() override {}
};

// The starting values of last_error, rate_hz and exit_status are ones no good run gives, so a
// child that dies before reporting fails the checks on them.
struct ScreenRun {
    bool started = false;
    int last_error = -1;
    std::string device;
    bool no_sound = false;
    int rate_hz = 0;
    bool stereo = false;
    int interpolation = 0;
    bool fullscreen = false;
    ScaleMode scale = ScaleMode::Nearest43;
    int visual_offset_ms = 0;
    std::string terminal_output;
    int exit_status = -1;
};

// Runs the setup screen in a child process on a pseudo-terminal, types the keys into it and
// reports what the screen chose and what it wrote to the terminal.
ScreenRun run_setup_screen(const std::vector<std::string>& keys,
                           const Settings& preselected = settings_defaults()) {
    ScreenRun run;
    // The results travel through a pipe of their own, because the pseudo-terminal carries what the
    // screen draws.
    int result_pipe[2];
    if (pipe(result_pipe) != 0) return run;
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return run;
    // In the child, forkpty has made the pseudo-terminal its standard input, output and error, so
    // the screen finds a real terminal there.
    if (child == 0) {
        close(result_pipe[0]);
        // The key sequences typed by the tests and the exit sequence they look for are xterm's, so
        // the type must not come from the surroundings.
        setenv("TERM", "xterm", 1);
        static DeviceListBackend backend;
        platform_install(&backend);
        music_startup();
        // The choices must be in place before music_config_screen runs, as the screen starts from
        // them.
        ChosenSettings = preselected;
        music_install_setup(desktop_setup_screen);
        ScreenRun r;
        r.started = music_config_screen();
        r.last_error = music_last_error();
        r.no_sound = MusicConfig.no_sound;
        r.rate_hz = MusicConfig.rate_hz;
        r.stereo = MusicConfig.stereo;
        r.interpolation = MusicConfig.interpolation;
        r.fullscreen = Display.fullscreen;
        r.scale = Display.scale;
        r.visual_offset_ms = Display.visual_offset_ms;
        // A std::string cannot be sent as raw bytes, so the name goes in a fixed block of 64. A
        // longer name is cut to 63 characters and its closing zero.
        char fixed[64] = {};
        std::snprintf(fixed, sizeof fixed, "%s", MusicConfig.device.c_str());
        // The order and sizes of these four writes must match the parent's reads below: a bool, an
        // int, seven ints and 64 characters. That is about a hundred bytes, which fits in the
        // pipe, so the child can finish before the parent reads.
        [[maybe_unused]] ssize_t a = write(result_pipe[1], &r.started, sizeof r.started);
        [[maybe_unused]] ssize_t b = write(result_pipe[1], &r.last_error, sizeof(int) * 1);
        int values[] = {r.no_sound,        r.rate_hz,    r.stereo,
                        r.interpolation,   r.fullscreen, static_cast<int>(r.scale),
                        r.visual_offset_ms};
        [[maybe_unused]] ssize_t c = write(result_pipe[1], values, sizeof values);
        [[maybe_unused]] ssize_t d = write(result_pipe[1], fixed, sizeof fixed);
        // _exit ends the child here: returning would let it go on with the parent's remaining
        // tests, and exit would flush copies of the parent's output buffers.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that died early gives end of file on
    // the reads below; left open, those reads would block for ever.
    close(result_pipe[1]);
    // Collects the terminal output for about the given time. It has to run while the child is
    // alive, because a full terminal buffer would hold up the child's drawing. It returns early
    // when the read fails or gives nothing, as happens once the child's side is closed.
    const auto drain = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) return;
            run.terminal_output.append(buffer, static_cast<std::size_t>(got));
        }
    };
    // Gives the screen time to set up the terminal and draw before the first key is typed.
    drain(300);
    // Each key is one write followed by a pause. The three bytes of an arrow arrive together, and
    // a lone Esc is not joined to a following key as the start of a sequence.
    for (const std::string& key : keys) {
        [[maybe_unused]] ssize_t w = write(master, key.data(), key.size());
        drain(60);
    }
    // The child ends by itself once a key has closed the screen; give it a few seconds.
    int status = 0;
    for (int i = 0; i < 300 && waitpid(child, &status, WNOHANG) == 0; ++i) drain(10);
    // If the loop has already collected the child, this call returns -1, not 0, and status keeps
    // what the loop stored. Only a child still running gives 0 and is killed, so that a stuck
    // screen cannot hang the test.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // The last output, with the sequence that leaves the alternate screen, may still be waiting in
    // the terminal after the child has ended.
    drain(50);
    close(master);
    // A child ended by a signal, the kill above included, is reported as -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int values[7];
    char fixed[64] = {};
    // The chain stops at the first short read. The choices are copied only when all four blocks
    // have arrived; otherwise they keep their starting values.
    if (read(result_pipe[0], &run.started, sizeof run.started) == sizeof run.started &&
        read(result_pipe[0], &run.last_error, sizeof(int)) == sizeof(int) &&
        read(result_pipe[0], values, sizeof values) == sizeof values &&
        read(result_pipe[0], fixed, sizeof fixed) == sizeof fixed) {
        run.no_sound = values[0] != 0;
        run.rate_hz = values[1];
        run.stereo = values[2] != 0;
        run.interpolation = values[3];
        run.fullscreen = values[4] != 0;
        run.scale = static_cast<ScaleMode>(values[5]);
        run.visual_offset_ms = values[6];
        run.device = fixed;
    }
    close(result_pipe[0]);
    return run;
}

// These are the arrow keys as xterm sends them in application mode, with O after the escape
// character; in normal mode it would be a bracket.
const std::string kUp = "\033OA", kDown = "\033OB", kRight = "\033OC", kLeft = "\033OD";
// xterm's exit from the alternate screen: the terminal is given back as it was.
const std::string kLeaveAlternateScreen = "\033[?1049l";

// Changes all seven lines and then goes back to the first with six Ups, so each line must keep its
// choice after the cursor has left it. The device is changed twice, and the later choice counts.
TEST(SetupScreen, ArrowKeysChooseAndEnterStarts) {
    const ScreenRun run =
        run_setup_screen({kRight, kRight,                                // device: Headphones
                          kDown,  kRight,                                // rate: 48000 -> 22050
                          kDown,  kRight,                                // mono
                          kDown,  kLeft,                                 // interpolation: cubic
                          kDown,  kRight,                                // full screen
                          kDown,  kRight,                                // scaling: nearest 4:3
                          kDown,  kLeft,  kLeft,                         // offset: -10 ms
                          kUp,    kUp,    kUp,   kUp, kUp, kUp, kRight,  // device: No sound
                          "\r"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.last_error, 0);
    EXPECT_TRUE(run.no_sound);
    EXPECT_EQ(run.rate_hz, 22050);
    EXPECT_FALSE(run.stereo);
    EXPECT_EQ(run.interpolation, 4);
    EXPECT_TRUE(run.fullscreen);
    EXPECT_EQ(run.scale, ScaleMode::Nearest43);
    // Each Left takes 5 ms off: 0, -5, -10.
    EXPECT_EQ(run.visual_offset_ms, -10);
    EXPECT_NE(run.terminal_output.find("Headphones"), std::string::npos);
    EXPECT_NE(run.terminal_output.find("sound setup"), std::string::npos);
    EXPECT_NE(run.terminal_output.find(kLeaveAlternateScreen), std::string::npos);
}

// Only the device is touched, so the other checks also pin down the defaults: 48000 Hz, stereo and
// interpolation 8.
TEST(SetupScreen, ChosenDeviceIsNamedInTheSettings) {
    const ScreenRun run = run_setup_screen({kRight, "\r"});
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.no_sound);
    EXPECT_EQ(run.device, "Speakers");
    EXPECT_EQ(run.rate_hz, 48000);
    EXPECT_TRUE(run.stereo);
    EXPECT_EQ(run.interpolation, 8);
}

TEST(SetupScreen, EscLeavesWithoutAnErrorAndRestoresTheTerminal) {
    const ScreenRun run = run_setup_screen({kDown, kRight, "\033"});
    EXPECT_EQ(run.exit_status, 0);
    // Not started together with error code 0 is how the caller tells leaving the screen from a
    // failure.
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.last_error, 0);
    EXPECT_EQ(run.rate_hz, 48000);  // the choice made before Esc is not taken
    EXPECT_NE(run.terminal_output.find(kLeaveAlternateScreen), std::string::npos);
}

TEST(SetupScreen, WithoutATerminalTheDefaultsAreTakenSilently) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the input is replaced. The output is inherited from the test and may well be a
        // terminal, so the screen has to notice that its input is not one.
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        static DeviceListBackend backend;
        platform_install(&backend);
        music_startup();
        music_install_setup(desktop_setup_screen);
        MusicConfig.rate_hz = 1;  // replaced by the screen's default
        // A failed expectation inside the child would not reach the parent's report, so all the
        // checks are folded into one exit code.
        const bool ok = music_config_screen() && music_last_error() == 0 &&
                        MusicConfig.rate_hz == 48000 && !MusicConfig.no_sound &&
                        MusicConfig.device.empty();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SetupScreen, ChoicesFromTheCommandLineArePreselected) {
    CommandLine line;
    const char* argv[] = {"sarvel",          "--rate",          "22050",        "--mono",
                          "--interpolation", "cubic",           "--fullscreen", "--scale",
                          "nearest",         "--visual-offset", "-15"};
    // The count must equal the entries of argv, which has no null pointer at its end. The last
    // one, -15, is the offset's value although it begins like an option.
    ASSERT_EQ(read_command_line(11, argv, line, stdout, stderr), -1);
    // Enter is the only key, so whatever the screen hands over differing from the defaults came
    // from the command line.
    const ScreenRun run = run_setup_screen({"\r"}, line.settings);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.rate_hz, 22050);
    EXPECT_FALSE(run.stereo);
    EXPECT_EQ(run.interpolation, 4);
    EXPECT_TRUE(run.fullscreen);
    EXPECT_EQ(run.scale, ScaleMode::Nearest43);
    EXPECT_EQ(run.visual_offset_ms, -15);
    EXPECT_NE(run.terminal_output.find("22050 Hz"), std::string::npos);
    // --no-sound preselects the device line's "No sound".
    CommandLine quiet;
    const char* quiet_argv[] = {"sarvel", "--no-sound"};
    ASSERT_EQ(read_command_line(2, quiet_argv, quiet, stdout, stderr), -1);
    EXPECT_TRUE(run_setup_screen({"\r"}, quiet.settings).no_sound);
}

// The real program at a terminal of a chosen size (tmux, on a server of the test's own), up to
// its setup screen: what the terminal shows, line by line.
class SizedTerminal {
public:
    // The process id in the socket name keeps test processes running side by side from sharing a
    // tmux server.
    SizedTerminal() : socket_("sarvel_setup_" + std::to_string(getpid())) {}
    // Also runs when an ASSERT leaves the test early, and ends the session with whatever is still
    // running in it.
    ~SizedTerminal() { tmux("kill-server"); }

    bool start(int columns, int rows) {
        dir_ = scratch_dir();
        // The program is started inside the scratch folder, so its data files are copied there
        // first.
        for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
            copy_file(std::string(SARVEL_BINARY_DIR) + "/" + name, dir_ + "/" + name);
        }
        // The whole command stands in double quotes for the outer shell. The backslash keeps that
        // shell from expanding $?, so the shell inside tmux does it after the program has ended.
        // The sleep keeps the pane open so that its last text can still be captured.
        const std::string command =
            "cd '" + dir_ + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TERM=xterm '" +
            SARVEL_BINARY_DIR + "/sarvel'; echo exit=\\$?; sleep 30";
        // The session is detached and has no real terminal to take a size from, so the size is
        // given here. True means that tmux started the session, not that the program is already
        // showing anything.
        return tmux("new-session -d -s show -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " \"" + command + "\"") == 0;
    }
    void resize(int columns, int rows) {
        tmux("resize-window -t show -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    // Takes tmux's own key names separated by spaces, such as "Down Right", not the raw sequences
    // used above.
    void keys(const std::string& names) { tmux("send-keys -t show " + names); }
    // The screen once it shows `text` (or after a few seconds, as it is then).
    std::vector<std::string> screen_with(const std::string& text) {
        std::vector<std::string> lines;
        // Looks up to a hundred times, 50 ms apart, so about five seconds. It returns at the first
        // match, even if the text was already there before the last key.
        for (int i = 0; i < 100; ++i) {
            lines = capture();
            for (const std::string& l : lines) {
                if (l.find(text) != std::string::npos) return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    static bool available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

private:
    int tmux(const std::string& args) {
        return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    // The pane's text goes through a file, since std::system gives back only a status. The file
    // lies in the scratch folder, so start must have run. If tmux fails, the result is empty.
    std::vector<std::string> capture() {
        const std::string file = dir_ + "/pane.txt";
        std::vector<std::string> lines;
        if (std::system(
                ("tmux -L " + socket_ + " capture-pane -p -t show > '" + file + "' 2>/dev/null")
                    .c_str()) != 0) {
            return lines;
        }
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    std::string socket_;
    std::string dir_;
};

// Gives the first matching line, or -1. Comparing two results tells whether two texts share a
// line.
int line_with(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

TEST(SetupScreenSize, AtFortyByTwelveEveryChoiceCanBeReachedInView) {
    if (!SizedTerminal::available()) GTEST_SKIP() << "no tmux";
    SizedTerminal terminal;
    ASSERT_TRUE(terminal.start(40, 12));
    std::vector<std::string> lines = terminal.screen_with("sound setup");
    ASSERT_NE(line_with(lines, "Sarvel - sound setup"), -1) << joined(lines);
    // The keys' help is whole, on lines of its own: nothing wraps.
    EXPECT_NE(line_with(lines, "Enter starts, Esc quits"), -1) << joined(lines);
    const char* const labels[] = {"Output device", "Mixing rate", "Output",       "Interpolation",
                                  "Display",       "Scaling",     "Visual offset"};
    // The cursor starts on the first label, so the loop begins at 1 and each Down should bring the
    // next label into view.
    for (int i = 1; i < 7; ++i) {
        terminal.keys("Down");
        lines = terminal.screen_with(labels[i]);
        EXPECT_NE(line_with(lines, labels[i]), -1) << labels[i] << " is out of view:\n"
                                                   << joined(lines);
    }
    // The display part has a heading of its own, in view with its first choice.
    EXPECT_NE(line_with(lines, "Display and timing"), -1) << joined(lines);
    // The current choice changes where it is seen: Visual offset, 0 ms -> 5 ms.
    terminal.keys("Right");
    lines = terminal.screen_with("< 5 ms >");
    EXPECT_EQ(line_with(lines, "< 5 ms >"), line_with(lines, "Visual offset")) << joined(lines);
    // Its help is the last line.
    EXPECT_NE(lines.back().find("picture later"), std::string::npos) << joined(lines);
    terminal.keys("Escape");
    // The shell prints the exit code after the program has ended, so once it shows, the program's
    // own last message is there too.
    lines = terminal.screen_with("exit=1");
    EXPECT_NE(line_with(lines, "User exit!"), -1) << joined(lines);
}

TEST(SetupScreenSize, ATooSmallTerminalIsToldSoAndNothingIsChosenUnseen) {
    if (!SizedTerminal::available()) GTEST_SKIP() << "no tmux";
    SizedTerminal terminal;
    // Both sides are below the 40 by 12 that the message asks for.
    ASSERT_TRUE(terminal.start(20, 5));
    std::vector<std::string> lines = terminal.screen_with("too small");
    ASSERT_NE(line_with(lines, "Terminal too small"), -1) << joined(lines);
    EXPECT_NE(line_with(lines, "needs 40x12"), -1) << joined(lines);
    // Keys that would change a choice do nothing while it cannot be seen.
    terminal.keys("Down Down Right Right");
    // The enlarged window makes the choices visible, so the test can see whether the keys had any
    // effect.
    terminal.resize(80, 24);
    lines = terminal.screen_with("sound setup");
    const int rate = line_with(lines, "Mixing rate");
    // The two spaces keep this from matching the "Output device" line, which comes earlier.
    const int channels = line_with(lines, "Output  ");
    // Must stop the test when the line is missing: -1 turned into an index would read far outside
    // the vector.
    ASSERT_NE(rate, -1) << joined(lines);
    EXPECT_NE(lines[static_cast<std::size_t>(rate)].find("< 48000 Hz >"), std::string::npos)
        << joined(lines);
    ASSERT_NE(channels, -1) << joined(lines);
    EXPECT_NE(lines[static_cast<std::size_t>(channels)].find("< Stereo >"), std::string::npos)
        << joined(lines);
    EXPECT_EQ(line_with(lines, "too small"), -1) << joined(lines);
    terminal.keys("Escape");
    lines = terminal.screen_with("exit=1");
    EXPECT_NE(line_with(lines, "exit=1"), -1) << joined(lines);
}

}  // namespace
