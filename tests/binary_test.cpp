// The real program, started as a user would: with SDL's dummy drivers, without a display,
// with its data elsewhere or missing, and at a terminal whose output goes to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"
#include "tests/support/terminal.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kSarvel = kBinaryDir + "/sarvel";
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
constexpr int kStartUpLimitMs = 30000;

// A copy of the program in dir/bin: beside it, and in its installed data folder, there is only
// what a test puts there (the build's own data files sit beside build/sarvel).
struct ProgramCopy {
    std::string dir;       // the scratch folder, run from
    std::string program;   // dir/bin/sarvel
    std::string data_dir;  // the installed data folder as the copy sees it
};

ProgramCopy program_copy() {
    ProgramCopy c;
    c.dir = fs::canonical(scratch_dir()).string();
    fs::create_directories(c.dir + "/bin");
    c.program = c.dir + "/bin/sarvel";
    copy_file(kSarvel, c.program);
    c.data_dir = (fs::path(c.dir) / "bin" / SARVEL_DATA_FROM_BIN).lexically_normal().string();
    fs::create_directories(c.data_dir);
    return c;
}

std::string last_line(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(Binary, HelpAndVersion) {
    const std::string dir = scratch_dir();
    ProcessResult r = run_process(dir, kSarvel, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Usage: sarvel"), std::string::npos);
    // Both rules of the Esc key.
    EXPECT_NE(r.output.find("Esc skips every scene not yet begun"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a second Esc, or closing the window, ends the show at once"),
              std::string::npos)
        << r.output;
    r = run_process(dir, kSarvel, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("sarvel ", 0), 0u);
    r = run_process(dir, kSarvel, {"--bogus"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("unknown option '--bogus'"), std::string::npos);
}

TEST(Binary, WholeFixtureShowWithDummyDrivers) {
    const std::string dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_fixture_song(dir + "/sarvel.xm", {});
    const ProcessResult r = run_process(dir, kSarvel, {}, kDummyDrivers);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind("-- Sarvel --\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\nThank you for watching this demo...see ya! \n"), std::string::npos)
        << r.output;
}

// ---- no display ----

// SDL shows a picture on a Linux console through KMS when it may open a graphics card; such a
// machine has a display after all.
bool kms_card_usable() {
    for (int i = 0; i < 8; ++i) {
        const int fd = open(("/dev/dri/card" + std::to_string(i)).c_str(), O_RDWR);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    return false;
}

std::string unused_x_display() {
    for (int n = 97;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number)) return std::string(":").append(number);
    }
}

TEST(Binary, WithoutADisplayItSaysSoAndHowToRecordInstead) {
    if (kms_card_usable()) GTEST_SKIP() << "a KMS graphics card can show the picture here";
    const std::string dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_fixture_song(dir + "/sarvel.xm", {});
    const std::string x_display = unused_x_display();
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string reason;
    };
    // The test environment names SDL's dummy video driver: each case removes it, as a user's
    // environment does not have it. XDG_RUNTIME_DIR removed makes Wayland's library complain.
    const Case cases[] = {
        {"nothing set",
         {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
         "no display to show the picture on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"a display that is not there",
         {"SDL_VIDEODRIVER", "DISPLAY=" + x_display, "WAYLAND_DISPLAY"},
         "the display DISPLAY=" + x_display + " cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        // Under AddressSanitizer: the X and Wayland client libraries that SDL tries and unloads
        // leave blocks behind that no suppression can name (their module is gone).
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":detect_leaks=0");
        const ProcessResult r = run_process(dir, kSarvel, {}, env, kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        // One line and nothing else: no setup screen, no banner, no library's own messages.
        EXPECT_EQ(r.output,
                  "sarvel: " + c.reason + "; to record the show instead: sarvel --record FILE\n");
    }
}

TEST(Binary, AnExplicitVideoDriverIsObeyedWithoutADisplay) {
    const std::string dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_text(dir + "/sarvel.xm", "");  // ends the run at the data checks, after the display check
    for (const char* driver : {"dummy", "offscreen"}) {
        SCOPED_TRACE(driver);
        const ProcessResult r = run_process(dir, kSarvel, {},
                                            {std::string("SDL_VIDEODRIVER=") + driver, "DISPLAY",
                                             "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy"},
                                            kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.output, "MIDAS error: sarvel.xm: file is empty\n");
    }
}

// ---- the data files: where they are looked for, and missing ones ----

TEST(Binary, AMissingDataFileIsFoundBeforeTheSetupScreen) {
    struct Case {
        const char* what;
        bool archive;
        bool song;
        std::string missing;
    };
    const Case cases[] = {
        {"neither", false, false, "sarvel.dat"},
        {"no song", true, false, "sarvel.xm"},
        {"no archive", false, true, "sarvel.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramCopy copy = program_copy();
        if (c.archive) copy_file(kBinaryDir + "/sarvel.dat", copy.dir + "/sarvel.dat");
        if (c.song) write_fixture_song(copy.dir + "/sarvel.xm", {});
        const ProcessResult r =
            run_process(copy.dir, copy.program, {}, kDummyDrivers, kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.output, c.missing + ": not found; looked in " + copy.dir + ", " + copy.dir +
                                "/bin and " + copy.data_dir + "\n");
    }
    // Run from its own folder: that folder is looked in once.
    {
        const ProgramCopy copy = program_copy();
        const ProcessResult r =
            run_process(copy.dir + "/bin", copy.program, {}, kDummyDrivers, kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.output, "sarvel.dat: not found; looked in " + copy.dir + "/bin and " +
                                copy.data_dir + "\n");
    }
    // Recording: the same line, and no video begun.
    {
        const ProgramCopy copy = program_copy();
        copy_file(kBinaryDir + "/sarvel.dat", copy.dir + "/sarvel.dat");
        const ProcessResult r =
            run_process(copy.dir, copy.program, {"--record", "show.mp4"}, {}, kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.output, "sarvel.xm: not found; looked in " + copy.dir + ", " + copy.dir +
                                "/bin and " + copy.data_dir + "\n");
        EXPECT_FALSE(fs::exists(copy.dir + "/show.mp4"));
    }
    // There, but it cannot be opened: said with the path, and no other folder is tried.
    const ProgramCopy copy = program_copy();
    copy_file(kBinaryDir + "/sarvel.dat", copy.data_dir + "/sarvel.dat");
    fs::create_symlink("sarvel.dat", copy.dir + "/sarvel.dat");  // a link to itself
    const ProcessResult r = run_process(copy.dir, copy.program, {}, kDummyDrivers, kStartUpLimitMs);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.output, "sarvel.dat: cannot be opened (Too many levels of symbolic links)\n");
}

TEST(Binary, DataFilesAreTakenFromHereThenBesideTheProgramThenTheDataFolder) {
    // Each file is found in the first place that has it. The song in each place is empty, so
    // the run ends at the song's check with the path of the one it took; where an empty archive
    // is to be found, the song is the real one and the archive's line ends the run.
    enum Place { kHere = 1, kBeside = 2, kData = 4 };
    struct Case {
        const char* what;
        int good_archive;
        int empty_archive;
        int song;
        std::string last_line;  // start of it; {here}, {bin} and {data} stand for the folders
    };
    const Case cases[] = {
        {"all here", kHere, 0, kHere | kBeside | kData, "MIDAS error: sarvel.xm: "},
        {"song beside the program", kHere, 0, kBeside | kData, "MIDAS error: {bin}/sarvel.xm: "},
        {"song in the data folder", kHere, 0, kData, "MIDAS error: {data}/sarvel.xm: "},
        {"archive from the data folder", kData, 0, kHere, "MIDAS error: sarvel.xm: "},
        {"archive beside the program first", kData, kBeside, kHere, "{bin}/sarvel.dat: "},
        {"archive here first", kBeside, kHere, kData, "sarvel.dat: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramCopy copy = program_copy();
        const std::pair<Place, std::string> places[] = {
            {kHere, copy.dir}, {kBeside, copy.dir + "/bin"}, {kData, copy.data_dir}};
        for (const auto& [place, folder] : places) {
            if ((c.good_archive & place) != 0)
                copy_file(kBinaryDir + "/sarvel.dat", folder + "/sarvel.dat");
            if ((c.empty_archive & place) != 0) write_text(folder + "/sarvel.dat", "");
            if ((c.song & place) != 0) {
                if (c.empty_archive != 0) {
                    copy_file(kBinaryDir + "/sarvel.xm", folder + "/sarvel.xm");
                } else {
                    write_text(folder + "/sarvel.xm", "");
                }
            }
        }
        std::string expected = c.last_line;
        for (const auto& [key, folder] :
             {std::pair<std::string, std::string>{"{bin}", copy.dir + "/bin"},
              {"{data}", copy.data_dir}}) {
            const std::size_t at = expected.find(key);
            if (at != std::string::npos) expected.replace(at, key.size(), folder);
        }
        const ProcessResult r =
            run_process(copy.dir, copy.program, {}, kDummyDrivers, kStartUpLimitMs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(last_line(r.output).rfind(expected, 0), 0u) << r.output;
    }
}

// ---- at a terminal ----

const std::vector<std::string> kTerminalEnv = {"TERM=xterm", "SDL_VIDEODRIVER=dummy",
                                               "SDL_AUDIODRIVER=dummy"};

TEST(Binary, WithOutputToAFileTheSetupScreenIsDrawnOnTheTerminal) {
    const std::string dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_fixture_song(dir + "/sarvel.xm", {});
    Terminal terminal;
    ASSERT_TRUE(terminal.start(dir, kSarvel, {}, kTerminalEnv, dir + "/out.txt"));
    ASSERT_TRUE(terminal.wait_for("Sarvel - sound setup", kStartUpLimitMs)) << terminal.screen();
    EXPECT_TRUE(terminal.wait_for("This show has bright full-screen flashes.", kStartUpLimitMs))
        << terminal.screen();
    terminal.type("\x1b");  // Esc leaves it
    int code = -1;
    ASSERT_TRUE(terminal.finish(kStartUpLimitMs, code)) << terminal.screen();
    EXPECT_EQ(code, 1);
    // The file holds the program's text alone, the terminal the screen alone.
    EXPECT_EQ(read_text(dir + "/out.txt"), "User exit!\n");
    EXPECT_EQ(terminal.screen().find("User exit!"), std::string::npos);
}

// Ctrl-C at the terminal, or SIGTERM or SIGHUP, during the show: it ends through its normal
// shutdown with its end text and 130. What was typed meanwhile was never echoed, and the
// terminal echoes again afterwards.
TEST(Binary, ASignalDuringTheShowEndsItThroughTheNormalShutdown) {
    struct Case {
        const char* name;
        int signal;  // 0: Ctrl-C typed at the terminal
    };
    for (const Case c : {Case{"Ctrl-C", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
        write_fixture_song(dir + "/sarvel.xm", {});
        Terminal terminal;
        ASSERT_TRUE(terminal.start(dir, kSarvel, {}, kTerminalEnv));
        ASSERT_TRUE(terminal.wait_for("Sarvel - sound setup", kStartUpLimitMs))
            << terminal.screen();
        terminal.type("\r");
        ASSERT_TRUE(terminal.wait_for("Loading music...", kStartUpLimitMs)) << terminal.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        terminal.type("typed-in-the-show");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.signal == 0) {
            terminal.type("\x03");
        } else {
            terminal.signal(c.signal);
        }
        int code = -1;
        ASSERT_TRUE(terminal.finish(kStartUpLimitMs, code)) << terminal.screen();
        EXPECT_EQ(code, 130) << terminal.screen();
        EXPECT_NE(terminal.screen().find("Thank you for watching this demo...see ya!"),
                  std::string::npos)
            << terminal.screen();
        EXPECT_EQ(terminal.screen().find("typed-in-the-show"), std::string::npos)
            << terminal.screen();
        EXPECT_TRUE(terminal.echoes());
        EXPECT_FALSE(terminal.input_pending());
    }
}

TEST(Binary, AtATerminalAMissingFileIsSaidBeforeAnySetupScreen) {
    const ProgramCopy copy = program_copy();
    Terminal terminal;
    ASSERT_TRUE(terminal.start(copy.dir, copy.program, {}, kTerminalEnv));
    int code = -1;
    ASSERT_TRUE(terminal.finish(kStartUpLimitMs, code)) << terminal.screen();
    EXPECT_EQ(code, 255);
    // The terminal turns the line break into a carriage return and a line feed.
    EXPECT_EQ(terminal.screen(), "sarvel.dat: not found; looked in " + copy.dir + ", " + copy.dir +
                                     "/bin and " + copy.data_dir + "\r\n");
}

}  // namespace
