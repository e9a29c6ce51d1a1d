// The live window where OpenGL could only draw on the CPU (Xvfb; SDL's offscreen driver on a
// machine without a GPU): the picture is drawn into the window's own memory and no OpenGL
// library is loaded, which would take some 70 MB for nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sdl/sdl_window.h"
#include "tests/support/xserver.h"

namespace {

// The OpenGL and rasterizer libraries mapped into this process.
std::set<std::string> gl_libraries_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        for (const char* name :
             {"libGL.", "libGLX", "libEGL", "libLLVM", "swrast_dri", "libgallium"}) {
            if (line.find(name) != std::string::npos)
                found.insert(line.substr(line.rfind(' ') + 1));
        }
    }
    return found;
}

bool has_gpu_device() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("render", 0) == 0 || name.rfind("card", 0) == 0) return true;
    }
    return std::filesystem::exists("/dev/nvidiactl", error);
}

// Opens the window, shows one grey frame and reads it back from the window; then lists the
// OpenGL libraries loaded. Returns what went wrong, or an empty text.
std::string show_a_frame_without_opengl() {
    SdlWindow window;
    std::string error;
    if (!window.open(false, error)) return "the window does not open: " + error;
    window.submit([](uint8_t* rgb) { std::memset(rgb, 200, kScreenBytes * 3); },
                  ScaleMode::Nearest43, 0, false);
    std::vector<uint8_t> rgb;
    int w = 0;
    int h = 0;
    if (!window.read_frame(rgb, w, h) || w <= 0 || h <= 0) return "no frame to read back";
    const std::size_t centre = (static_cast<std::size_t>(h / 2) * w + w / 2) * 3;
    if (rgb[centre] != 200 || rgb[centre + 2] != 200) return "the frame is not on the window";
    window.close();
    std::string loaded;
    for (const std::string& library : gl_libraries_loaded()) loaded += " " + library;
    return loaded.empty() ? "" : "OpenGL loaded:" + loaded;
}

// Runs it in a child process with the given video driver, so that SDL starts afresh and the X
// client libraries' blocks, which SDL leaves behind when it unloads them, end with the child
// (it leaves by _exit, before any leak check).
std::string in_child_with_driver(const char* driver) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("SDL_VIDEODRIVER", driver, 1);
        const std::string fault = show_a_frame_without_opengl();
        const ssize_t written = write(fds[1], fault.data(), fault.size());
        _exit(written == static_cast<ssize_t>(fault.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string fault;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        fault.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fault += " (the child failed)";
    return fault;
}

TEST(SdlGlProbe, XvfbWindowIsDrawnWithoutOpenGL) {
    XServer server;
    if (!server.start()) GTEST_SKIP() << "Xvfb could not start a display";
    setenv("DISPLAY", server.display().c_str(), 1);
    EXPECT_EQ(in_child_with_driver("x11"), "");
}

TEST(SdlGlProbe, OffscreenWindowWithoutAGpuIsDrawnWithoutOpenGL) {
    if (has_gpu_device()) GTEST_SKIP() << "this machine has a GPU device: OpenGL may use it";
    EXPECT_EQ(in_child_with_driver("offscreen"), "");
}

}  // namespace
