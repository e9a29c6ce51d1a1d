// Entry point of the desktop program: the show on the SDL backend, with the setup screen in the
// terminal, or recorded on the virtual backend.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/desktop/command_line.h"
#include "app/desktop/setup_screen.h"
#include "app/desktop/show_timeline.h"
#include "app/record/record_show.h"
#include "driver/driver.h"
#include "driver/show_state.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/time_control.h"

namespace {

// After the current folder: the executable's own folder (a build tree, an unpacked copy), then
// the data folder of an installation, found relative to the executable so that any prefix or
// package location works.
void add_data_folders() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const std::filesystem::path folder = program.parent_path();
    DataFolders.push_back(folder.string());
    DataFolders.push_back((folder / SARVEL_DATA_FROM_BIN).lexically_normal().string());
}

// The setup screen is asked once: a seek runs the show again from its start, and the run
// takes the choices already made.
bool setup_once(Settings& chosen) {
    static bool asked = false;
    if (asked) return true;
    asked = true;
    return desktop_setup_screen(chosen);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    line.record.progress = isatty(STDERR_FILENO) != 0;
    if (const int code = read_command_line(argc, argv, line, stdout, stderr); code >= 0) {
        return code;
    }
    RecordOptions& record_options = line.record;
    add_data_folders();
    ChosenSettings = line.settings;
    if (line.recording) return record_show(std::move(record_options));
    // Deviation: No display
    std::string no_display;
    if (!sdl_display_available(no_display)) {
        std::fprintf(stderr, "sarvel: %s; to record the show instead: sarvel --record FILE\n",
                     no_display.c_str());
        return 255;
    }
    music_install_setup(setup_once);
    sdl_backend_install();
    install_show_timeline();
    if (line.start_refresh > 0) time_control_seek(line.start_refresh, false);
    const int code = run_show_with_seeks();
    platform_exit(sdl_exit_code(code));
}
