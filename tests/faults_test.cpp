// Faults from outside the program: no sound device, a device lost during the show, the window
// closed, Esc held down and a full key buffer. Whatever happens, the show ends through its
// normal shutdown: the end text and exit code 0.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"
#include "tests/support/step_trace.h"
#include "tests/support/terminal.h"
#include "tests/support/xserver.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kSarvel = kBinaryDir + "/sarvel";
const std::string kVrun = kBinaryDir + "/sarvel_vrun";
const std::string kEndText = "\nThank you for watching this demo...see ya! \n";
const std::string kDeviceLost = "the audio device was lost";
// Longer than any run here may take; a run still going then has hung.
constexpr auto kHangLimit = std::chrono::seconds(240);

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string whole_end_text() {
    std::string text;
    for (const char* part : texts::kEndText) text += part;
    return text;
}

// The whole end text, once, and last: a vrun line on the end time may follow it.
void expect_normal_end(const ProcessResult& r, const std::string& what) {
    EXPECT_EQ(r.exit_code, 0) << what << ":\n" << r.output;
    EXPECT_EQ(r.output.rfind("-- Sarvel --\n", 0), 0u) << what << ":\n" << r.output;
    const std::string end_text = whole_end_text();
    EXPECT_EQ(count_of(r.output, kEndText), 1u) << what << ":\n" << r.output;
    const std::size_t end = r.output.find(end_text);
    ASSERT_NE(end, std::string::npos) << what << ": no whole end text:\n" << r.output;
    const std::string after = r.output.substr(end + end_text.size());
    EXPECT_TRUE(after.empty() || after.rfind("sarvel_vrun: ended at virtual time ", 0) == 0)
        << what << ": printed after the end text: " << after;
}

std::string fixture_show_dir(const FixtureSongOptions& song = {}) {
    const std::string dir = scratch_dir();
    copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
    write_fixture_song(dir + "/sarvel.xm", song);
    return dir;
}

struct ChildLimits {
    long file_size_bytes = -1;  // RLIMIT_FSIZE for the files it writes; -1: none
};

// A program running beside the test: its output is collected when it ends, and it is killed
// (and the test fails) if it does not end within kHangLimit.
class Child {
public:
    Child(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, ChildLimits limits = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        started_at_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            const int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd >= 0) dup2(null_fd, 0);
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
            if (limits.file_size_bytes >= 0) {
                // A write past the limit then fails with EFBIG instead of killing the process.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{static_cast<rlim_t>(limits.file_size_bytes),
                                   static_cast<rlim_t>(limits.file_size_bytes)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_fd_ = fds[0];
    }

    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    bool started() const { return pid_ > 0 && out_fd_ >= 0; }
    // True while the program has not ended (it stays to be collected by finish).
    bool running() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Wall-clock seconds from the start to the end (valid after finish).
    double seconds() const {
        return std::chrono::duration<double>(ended_at_ - started_at_).count();
    }
    std::chrono::steady_clock::time_point ended_at() const { return ended_at_; }

    // Reads until the program ends; true when it ended by itself in time.
    bool finish(ProcessResult& result) {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                reaped_ = true;
                result.output = output_;
                return false;
            }
            pollfd p{out_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0)
                continue;
            const ssize_t n = read(out_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_at_ = std::chrono::steady_clock::now();
        reaped_ = true;
        result.output = output_;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    std::string output_;
    std::chrono::steady_clock::time_point started_at_{};
    std::chrono::steady_clock::time_point ended_at_{};
};

ProcessResult run_to_end(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& args, const std::vector<std::string>& env,
                         ChildLimits limits = {}, double* seconds = nullptr) {
    Child child(dir, program, args, env, limits);
    ProcessResult r;
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(child.finish(r)) << program << " did not end:\n" << r.output;
    if (seconds != nullptr) *seconds = child.seconds();
    return r;
}

// Length of the show in dir as the music times it, from a run on the virtual backend.
double show_seconds(const std::string& dir) {
    const ProcessResult r = run_process(dir, kVrun, {"--print-end-time", "--time-limit-s", "300"});
    const std::string line = "ended at virtual time ";
    const std::size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << r.output;
    return at == std::string::npos ? 0.0 : std::stod(r.output.substr(at + line.size())) / 1000.0;
}

// ---- no sound device at start ----

const std::string kNoSound = "; the show plays without sound\n";

struct NoDeviceCase {
    const char* name;
    std::vector<std::string> env;
    std::string why;              // part of the line that says why there is no sound
    bool may_have_sound = false;  // a machine with sound may route ALSA's default elsewhere
};

void PrintTo(const NoDeviceCase& c, std::ostream* os) { *os << c.name; }

class NoDeviceAtStart : public ::testing::TestWithParam<NoDeviceCase> {};

TEST_P(NoDeviceAtStart, TheWholeShowRunsWithoutSoundAndSaysWhyOnce) {
    const std::string dir = fixture_show_dir();
    std::vector<std::string> env = GetParam().env;
    env.push_back("SDL_VIDEODRIVER=dummy");
    double seconds = 0;
    const ProcessResult r = run_to_end(dir, kSarvel, {}, env, {}, &seconds);
    if (GetParam().may_have_sound && count_of(r.output, kNoSound) == 0) {
        GTEST_SKIP() << "ALSA opened a device here after all:\n" << r.output;
    }
    expect_normal_end(r, GetParam().name);
    // One line of the program's own, after the banner's line on the music system; none of the
    // audio library's.
    EXPECT_EQ(count_of(r.output, kNoSound), 1u) << r.output;
    EXPECT_NE(r.output.find("Initializing MIDAS Digital Audio System...\nsarvel: "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(GetParam().why), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ALSA lib"), std::string::npos) << r.output;
    // Timed by the music against the clock: as long as the song says, not faster.
    EXPECT_GE(seconds, 0.9 * show_seconds(dir)) << r.output;
    // Nothing was lost during the show: there was never a device.
    EXPECT_EQ(r.output.find(kDeviceLost), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoDeviceAtStart,
    ::testing::Values(
        // SDL's audio cannot start at all: the setup's defaults fall on "No sound".
        NoDeviceCase{"no audio driver",
                     {"SDL_AUDIODRIVER=sarvel-no-such-driver"},
                     "sarvel: no sound device was found"},
        // A default device is listed but cannot be opened: the music falls back to the clock.
        NoDeviceCase{"device fails to open",
                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/nonexistent-dir/sound.raw"},
                     "sarvel: the sound device cannot be opened ("},
        // A machine without a sound card: ALSA finds none (its card named by ALSA_CARD, so
        // that a machine with cards finds none as well) and would print its own lines.
        NoDeviceCase{"no sound card",
                     {"SDL_AUDIODRIVER=alsa", "ALSA_CARD=sarvel-no-such-card"},
                     "sarvel: ",
                     true}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& info) {
        return std::string(info.index == 0   ? "NoDriver"
                           : info.index == 1 ? "DeviceFailsToOpen"
                                             : "NoSoundCard");
    });

// ---- the device lost during the show ----

TEST(DeviceLost, TheShowGoesOnTimedByTheMusicAndSaysSoOnce) {
    const std::string dir = fixture_show_dir();
    // SDL's disk driver is a device with its own thread; once its file reaches the size limit
    // a write fails and SDL reports the device as removed, a few seconds into the show
    // (48 kHz stereo writes 192000 bytes a second).
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                          "SDL_DISKAUDIOFILE=" + dir + "/sound.raw"};
    double seconds = 0;
    const ProcessResult r =
        run_to_end(dir, kSarvel, {}, env, {.file_size_bytes = 1000000}, &seconds);
    if (r.output.find(kDeviceLost) == std::string::npos) {
        std::ifstream sound(dir + "/sound.raw", std::ios::binary | std::ios::ate);
        if (!sound.good())
            GTEST_SKIP() << "SDL's disk audio driver is not available:\n" << r.output;
    }
    expect_normal_end(r, "device lost");
    EXPECT_EQ(count_of(r.output, kDeviceLost), 1u) << r.output;
    // After the loss the music goes on against the clock from where it was heard: the show
    // keeps its length.
    EXPECT_GE(seconds, 0.9 * show_seconds(dir)) << r.output;
    // Lost during the show, after the music had started.
    const std::size_t loading = r.output.find("Loading music...");
    const std::size_t lost = r.output.find(kDeviceLost);
    ASSERT_NE(loading, std::string::npos);
    EXPECT_LT(loading, lost) << r.output;
    EXPECT_LT(lost, r.output.find(kEndText)) << r.output;
    // The device wrote up to the limit, and no further.
    std::ifstream sound(dir + "/sound.raw", std::ios::binary | std::ios::ate);
    EXPECT_LE(static_cast<long>(sound.tellg()), 1000000);
    EXPECT_GT(static_cast<long>(sound.tellg()), 500000);
}

// ---- a real X display for the window ----

// The few Xlib calls a window manager makes to close a window, taken from the library at run
// time: the tests need no X development files, and Xlib's macros stay out of the test code.
using XDisplay = void;
using XWindow = unsigned long;
using XAtom = unsigned long;
constexpr int kClientMessage = 33;

// XClientMessageEvent inside the XEvent union (24 longs).
union XEventBytes {
    struct {
        int type;
        unsigned long serial;
        int send_event;
        XDisplay* display;
        XWindow window;
        XAtom message_type;
        int format;
        long l[5];
    } client;
    long pad[24];
};

struct Xlib {
    void* lib = nullptr;
    XDisplay* (*open_display)(const char*) = nullptr;
    int (*close_display)(XDisplay*) = nullptr;
    XWindow (*default_root_window)(XDisplay*) = nullptr;
    XAtom (*intern_atom)(XDisplay*, const char*, int) = nullptr;
    int (*query_tree)(XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned*) = nullptr;
    int (*fetch_name)(XDisplay*, XWindow, char**) = nullptr;
    int (*free)(void*) = nullptr;
    int (*send_event)(XDisplay*, XWindow, int, long, XEventBytes*) = nullptr;
    int (*flush)(XDisplay*) = nullptr;
    int (*destroy_window)(XDisplay*, XWindow) = nullptr;
    int (*kill_client)(XDisplay*, XWindow) = nullptr;
    using ErrorHandler = int (*)(XDisplay*, void*);
    ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
    using IoErrorHandler = int (*)(XDisplay*);
    IoErrorHandler (*set_io_error_handler)(IoErrorHandler) = nullptr;
    using IoErrorExitHandler = void (*)(XDisplay*, void*);
    // libX11 1.8 and later; nullptr before.
    void (*set_io_error_exit_handler)(XDisplay*, IoErrorExitHandler, void*) = nullptr;

    bool load() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return get(open_display, "XOpenDisplay") && get(close_display, "XCloseDisplay") &&
               get(default_root_window, "XDefaultRootWindow") && get(intern_atom, "XInternAtom") &&
               get(query_tree, "XQueryTree") && get(fetch_name, "XFetchName") &&
               get(free, "XFree") && get(send_event, "XSendEvent") && get(flush, "XFlush") &&
               get(destroy_window, "XDestroyWindow") && get(kill_client, "XKillClient") &&
               get(set_error_handler, "XSetErrorHandler") &&
               get(set_io_error_handler, "XSetIOErrorHandler") &&
               (get(set_io_error_exit_handler, "XSetIOErrorExitHandler") || true);
    }
};

class WindowFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xlib_.load()) GTEST_SKIP() << "libX11 is not available";
        // A window may go away between listing it and reading its name (SDL makes and drops
        // helper windows): such errors are expected here, and Xlib's default would end the test.
        xlib_.set_error_handler([](XDisplay*, void*) { return 0; });
        if (!server_.start()) GTEST_SKIP() << "Xvfb could not start a display";
        display_ = xlib_.open_display(server_.display().c_str());
        if (display_ == nullptr) GTEST_SKIP() << "cannot connect to " << server_.display();
        // A test may take the server down: this side's connection then fails quietly instead of
        // ending the test, and can still be closed.
        if (xlib_.set_io_error_exit_handler != nullptr) {
            xlib_.set_io_error_handler([](XDisplay*) { return 0; });
            xlib_.set_io_error_exit_handler(
                display_, [](XDisplay*, void*) {}, nullptr);
        }
    }
    void TearDown() override {
        if (display_ != nullptr) xlib_.close_display(display_);
    }

    std::vector<std::string> env() const {
        std::vector<std::string> entries = {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server_.display(),
                                            "SDL_AUDIODRIVER=dummy"};
        // Under AddressSanitizer: the X client libraries that SDL loads leave blocks behind when
        // SDL unloads them at exit, which no suppression can name (their module is gone). Leak
        // checking stays on for the same program on the dummy drivers; every other check here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        entries.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":detect_leaks=0");
        return entries;
    }

    XWindow find_named(XWindow w, const char* name) {
        char* title = nullptr;
        if (xlib_.fetch_name(display_, w, &title) != 0 && title != nullptr) {
            const bool match = std::string(title) == name;
            xlib_.free(title);
            if (match) return w;
        }
        XWindow root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (xlib_.query_tree(display_, w, &root, &parent, &children, &count) == 0) return 0;
        XWindow found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i) found = find_named(children[i], name);
        if (children != nullptr) xlib_.free(children);
        return found;
    }

    XWindow current_window() { return find_named(xlib_.default_root_window(display_), "Sarvel"); }

    // The xdotool command that focuses window w and types keys (xdotool's key arguments) there.
    std::string key_command(XWindow w, const std::string& keys) const {
        return "DISPLAY=" + server_.display() + " xdotool windowfocus --sync " + std::to_string(w) +
               " key " + keys;
    }

    // Waits for the show's window; 0 when it never came. SDL may make the window again when
    // its renderer needs other flags, so a window counts once it has stayed for a while.
    XWindow wait_for_window() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        XWindow seen = 0;
        auto seen_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            const XWindow w = current_window();
            if (w != seen) {
                seen = w;
                seen_since = std::chrono::steady_clock::now();
            } else if (w != 0 && std::chrono::steady_clock::now() - seen_since >
                                     std::chrono::milliseconds(500)) {
                return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // What a window manager sends when the user clicks the window's close button.
    void close_window(XWindow w) {
        XEventBytes event{};
        event.client.type = kClientMessage;
        event.client.window = w;
        event.client.message_type = xlib_.intern_atom(display_, "WM_PROTOCOLS", 0);
        event.client.format = 32;
        event.client.l[0] = static_cast<long>(xlib_.intern_atom(display_, "WM_DELETE_WINDOW", 0));
        event.client.l[1] = 0;  // CurrentTime
        xlib_.send_event(display_, w, 0, 0, &event);
        xlib_.flush(display_);
    }

    Xlib xlib_;
    XServer server_;
    XDisplay* display_ = nullptr;
};

// Closed as soon as it is there, during the credits, and in a later scene.
class WindowClosed : public WindowFaults, public ::testing::WithParamInterface<int> {};

TEST_P(WindowClosed, EndsThroughTheNormalShutdown) {
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    const XWindow now_shown = current_window();
    close_window(now_shown != 0 ? now_shown : w);
    const auto closed_at = std::chrono::steady_clock::now();
    // When the window went away (the shutdown's return to text mode closes it).
    double gone_s = -1;
    while (std::chrono::steady_clock::now() - closed_at < std::chrono::seconds(10)) {
        if (current_window() == 0) {
            gone_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << "the show did not end after its window was closed:\n"
                                 << r.output;
    // It ended because of the close: within the longest wait (2 s) and the shutdown, while the
    // show had more than 25 s to go.
    EXPECT_LT(std::chrono::duration<double>(child.ended_at() - closed_at).count(), 10.0)
        << "window " << now_shown
        << (gone_s < 0 ? " still open 10 s after the close"
                       : " closed after " + std::to_string(gone_s) + " s");
    expect_normal_end(r, "window closed after " + std::to_string(GetParam()) + " ms");
    EXPECT_EQ(r.output.find("X Error"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowClosed, ::testing::Values(0, 2500, 13000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "After" + std::to_string(info.param) + "ms";
                         });

// Destroyed from outside, as `xdotool windowclose` does or a window manager that takes its
// windows down with it: the same as closing it.
class WindowDestroyed : public WindowFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowDestroyed, EndsThroughTheNormalShutdown) {
    const bool by_xdotool = GetParam();
    if (by_xdotool && std::system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xdotool";
    }
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (by_xdotool) {
        const std::string command =
            "DISPLAY=" + server_.display() + " xdotool windowclose " + std::to_string(w);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    } else {
        xlib_.destroy_window(display_, w);
        xlib_.flush(display_);
    }
    const auto destroyed_at = std::chrono::steady_clock::now();
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << "the show did not end after its window was destroyed:\n"
                                 << r.output;
    EXPECT_LT(std::chrono::duration<double>(child.ended_at() - destroyed_at).count(), 10.0);
    expect_normal_end(r, "window destroyed");
    EXPECT_EQ(r.output.find("X Error"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowDestroyed, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByXdotool" : "ByXlib");
                         });

// The connection to the display goes away mid-show: the X server shut down or killed, or the
// server cutting the show off (what `xkill` does). The show ends as with a closed window, with
// one line of its own and none of Xlib's.
class DisplayLost : public WindowFaults, public ::testing::WithParamInterface<int> {};

TEST_P(DisplayLost, EndsThroughTheNormalShutdown) {
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (GetParam() == 0) {
        xlib_.kill_client(display_, w);
        xlib_.flush(display_);
    } else {
        // This side's own connection is closed while the server still answers: a connection
        // used after its server is gone would end the test, or trip Xlib's own locking.
        xlib_.close_display(display_);
        display_ = nullptr;
        server_.stop(GetParam());
    }
    const auto lost_at = std::chrono::steady_clock::now();
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << "the show did not end after its display went away:\n"
                                 << r.output;
    // The show had more than 25 s to go.
    EXPECT_LT(std::chrono::duration<double>(child.ended_at() - lost_at).count(), 10.0);
    expect_normal_end(r, "display lost");
    EXPECT_EQ(
        count_of(r.output, "sarvel: lost the connection to the display; the show ends here\n"), 1u)
        << r.output;
    for (const char* xlib : {"X connection to", "XIO:", "X Error"}) {
        EXPECT_EQ(r.output.find(xlib), std::string::npos) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DisplayLost, ::testing::Values(SIGTERM, SIGKILL, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0         ? "ClientKilled"
                                                : info.param == SIGKILL ? "ServerKilled"
                                                                        : "ServerShutDown");
                         });

// A window manager killed while the show runs: the server hands the window back to the root,
// its frame goes away, and the show plays on without an X error until it is closed.
TEST_F(WindowFaults, AWindowManagerKilledLeavesTheShowRunning) {
    if (std::system("command -v twm >/dev/null 2>&1") != 0) GTEST_SKIP() << "no twm";
    const pid_t manager = fork();
    if (manager == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        setenv("DISPLAY", server_.display().c_str(), 1);
        execlp("twm", "twm", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(manager, 0);
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    kill(manager, SIGKILL);
    waitpid(manager, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(child.running()) << "the show ended when its window manager went away";
    const XWindow now_shown = current_window();
    close_window(now_shown != 0 ? now_shown : w);
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << r.output;
    expect_normal_end(r, "window manager killed");
    EXPECT_EQ(r.output.find("X Error"), std::string::npos) << r.output;
}

// The first Esc is left to the next scene gate (the credits run to 12 s); the second ends the
// show at once.
TEST_F(WindowFaults, ASecondEscInTheWindowEndsTheShowAtOnce) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    const std::string press = key_command(w, "Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(std::system(press.c_str()), 0) << press;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(child.running()) << "one Esc ended the show before the next scene's gate";
    ASSERT_EQ(std::system(press.c_str()), 0) << press;
    const auto pressed_at = std::chrono::steady_clock::now();
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << "the show did not end after the second Esc:\n" << r.output;
    // At once: the gate after the credits is still more than 8 s away.
    EXPECT_LT(std::chrono::duration<double>(child.ended_at() - pressed_at).count(), 3.0);
    expect_normal_end(r, "Esc twice");
}

// Keys typed into the terminal while the show runs are not echoed and never reach the shell
// after it.
TEST_F(WindowFaults, KeysTypedInTheTerminalDuringTheShowAreDiscarded) {
    const std::string dir = fixture_show_dir();
    // As a user's environment has it: no SDL_VIDEODRIVER, so the program looks for a display
    // itself before it opens the window.
    std::vector<std::string> entries = env();
    std::replace(entries.begin(), entries.end(), std::string("SDL_VIDEODRIVER=x11"),
                 std::string("SDL_VIDEODRIVER"));
    entries.push_back("TERM=xterm");
    Terminal terminal;
    ASSERT_TRUE(terminal.start(dir, kSarvel, {}, entries));
    ASSERT_TRUE(terminal.wait_for("Sarvel - sound setup", 30000)) << terminal.screen();
    terminal.type("\r");  // Enter starts the show
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared:\n" << terminal.screen();
    terminal.type("echo typed during the show\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close_window(w);
    int code = -1;
    ASSERT_TRUE(terminal.finish(240000, code)) << terminal.screen();
    EXPECT_EQ(code, 0) << terminal.screen();
    EXPECT_NE(terminal.screen().find("see ya!"), std::string::npos) << terminal.screen();
    EXPECT_FALSE(terminal.input_pending()) << "the typed line is still waiting for the shell";
    // Nor was it echoed while the show ran; the terminal echoes again after it.
    EXPECT_EQ(terminal.screen().find("typed during the show"), std::string::npos)
        << terminal.screen();
    EXPECT_TRUE(terminal.echoes());
}

// Esc pressed 200 times, a millisecond apart, into the real window through the X server.
TEST_F(WindowFaults, EscHeldDownInTheWindowEndsTheShow) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    const std::string dir = fixture_show_dir();
    Child child(dir, kSarvel, {}, env());
    ASSERT_TRUE(child.started());
    const XWindow w = wait_for_window();
    ASSERT_NE(w, 0u) << "the show's window never appeared";
    const std::string command = key_command(w, "--delay 1 --repeat 200 Escape");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const auto pressed_at = std::chrono::steady_clock::now();
    ProcessResult r;
    ASSERT_TRUE(child.finish(r)) << "the show did not end after Esc:\n" << r.output;
    // Read at the first gate, at the latest after the credits (12 s): long before the show's
    // own end, 40 s on.
    EXPECT_LT(std::chrono::duration<double>(child.ended_at() - pressed_at).count(), 20.0);
    expect_normal_end(r, "Esc held down");
}

// ---- keys on the virtual backend, where their times are exact ----

std::string key_run(uint64_t from_ms, int count, int apart_ms, const char* code) {
    std::string keys;
    for (int i = 0; i < count; ++i) {
        if (!keys.empty()) keys += ',';
        keys += std::to_string(from_ms + static_cast<uint64_t>(i * apart_ms)) + ":" + code;
    }
    return keys;
}

class VirtualFaults : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureSongOptions song;
        // Flashes early and late, so that some closes and keys land while one is drawn.
        song.syncs = {{1, 3, 66}, {2, 1, 66}, {9, 3, 66}, {20, 0, 66}, {30, 2, 66}};
        dir_ = fixture_show_dir(song);
    }

    ProcessResult run(std::vector<std::string> args, const std::string& trace) {
        args.insert(args.end(), {"--trace", dir_ + "/" + trace, "--time-limit-s", "300"});
        return run_to_end(dir_, kVrun, args, {});
    }

    std::string dir_;
};

TEST_F(VirtualFaults, EscHeldDownFillsTheBufferAndEndsTheShow) {
    // Held from the start, during the credits (no gate for 12 s), in the water, in a paced scene.
    for (const uint64_t at_ms : {0ull, 3000ull, 12500ull, 20000ull}) {
        const std::string name = "esc-" + std::to_string(at_ms);
        const ProcessResult r = run({"--keys", key_run(at_ms, 200, 1, "0x011B")}, name);
        expect_normal_end(r, name);
        const std::vector<TraceStep> trace = read_step_trace(dir_ + "/" + name);
        ASSERT_FALSE(trace.empty()) << name;
        // No gate passes once the Esc has been read: the steps stop before the show's end,
        // and none begins after the key run but the two set-up steps that always run.
        EXPECT_LT(trace.size(), 22u) << name;
        for (const TraceStep& t : trace) {
            if (t.step != 2 && t.step != 8) {
                EXPECT_LE(t.time_ms, at_ms + 200 + 12100) << name;
            }
        }
    }
}

TEST_F(VirtualFaults, FullKeyBufferDropsTheKeysThatDoNotFitAndNothingElse) {
    // 40 'a' keys during the credits fill the 15-key buffer; the Esc right after them is lost
    // as on the PC. The gate after the credits empties the buffer, and the next Esc counts.
    const std::string keys = key_run(1000, 40, 1, "0x1E61") + ",1100:0x011B,12500:0x011B";
    const ProcessResult r = run({"--keys", keys}, "full");
    expect_normal_end(r, "full buffer");
    EXPECT_EQ(step_numbers(read_step_trace(dir_ + "/full")), (std::vector<int>{1, 2, 3, 8}));

    // Without any Esc, a full buffer at every scene only costs the keys: all 22 steps run.
    std::string many;
    for (uint64_t at = 500; at < 45000; at += 1500) {
        if (!many.empty()) many += ',';
        many += key_run(at, 20, 2, "0x1E61");
    }
    const ProcessResult all = run({"--keys", many}, "many");
    expect_normal_end(all, "full buffer at every scene");
    EXPECT_EQ(read_step_trace(dir_ + "/many").size(), 22u);
}

TEST_F(VirtualFaults, WindowClosedAtAnyMomentEndsThroughTheNormalShutdown) {
    const ProcessResult whole = run({"--print-end-time"}, "whole");
    expect_normal_end(whole, "whole show");
    const std::size_t at = whole.output.find("ended at virtual time ");
    ASSERT_NE(at, std::string::npos) << whole.output;
    const unsigned long long show_ms = std::stoull(whole.output.substr(at + 22));
    const std::vector<TraceStep> all = read_step_trace(dir_ + "/whole");
    ASSERT_EQ(all.size(), 22u);
    // Every 700 ms over the whole show and past its end.
    for (unsigned long long close_ms = 0; close_ms <= show_ms + 1000; close_ms += 700) {
        const std::string name = "close-" + std::to_string(close_ms);
        const ProcessResult r = run({"--close-window-ms", std::to_string(close_ms)}, name);
        expect_normal_end(r, name);
        // Until the close the run is the whole show's; a step in progress ends at its next
        // platform call, within the longest wait (2 s), and no later step begins.
        const std::vector<TraceStep> trace = read_step_trace(dir_ + "/" + name);
        ASSERT_LE(trace.size(), all.size()) << name;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            EXPECT_EQ(trace[i].step, all[i].step) << name;
            EXPECT_EQ(trace[i].time_ms, all[i].time_ms) << name;
            EXPECT_LE(trace[i].time_ms, close_ms + 2100) << name;
        }
        if (trace.size() < all.size()) {
            EXPECT_GT(all[trace.size()].time_ms, close_ms) << name;
        }
    }
}

}  // namespace
