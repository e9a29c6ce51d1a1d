// Entry point of the desktop program: the show on the SDL backend, with the setup screen in the
// terminal, or recorded on the virtual backend.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/desktop/command_line.h"
#include "app/desktop/setup_screen.h"
#include "driver/driver.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/recorder.h"

namespace {

// The show on the virtual backend: no window and no setup screen, every refresh written out.
int record(RecordOptions record_options) {
    // Nothing reads the terminal while a recording runs: what is typed there is dropped at the
    // end, however the run ends, as after the live show.
    std::atexit(discard_terminal_input);
    VirtualOptions options;
    std::string error;
    // A missing data file ends the run before a recording is begun that could never be whole.
    for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
        std::string path;
        if (!find_data_file(name, path, error)) {
            std::printf("%s\n", error.c_str());
            return 255;
        }
        // The song's length gives the progress line its time left.
        if (std::strcmp(name, "sarvel.xm") == 0) {
            record_options.expected_show_ms = music_file_length_ms(path.c_str());
        }
    }
    if (!recorder_start(record_options, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    virtual_backend_install(std::move(options));
    const int code = run_show();
    if (const int failed = recorder_finish(error); failed != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return failed;
    }
    std::fprintf(stderr, "recorded %llu frames\n",
                 static_cast<unsigned long long>(recorder_frames()));
    return code;
}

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

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    line.record.progress = isatty(STDERR_FILENO) != 0;
    if (const int code = read_command_line(argc, argv, line, stdout, stderr); code >= 0) {
        return code;
    }
    RecordOptions& record_options = line.record;
    add_data_folders();
    if (line.recording) return record(record_options);
    std::string no_display;
    if (!sdl_display_available(no_display)) {
        std::fprintf(stderr, "sarvel: %s; to record the show instead: sarvel --record FILE\n",
                     no_display.c_str());
        return 255;
    }
    ChosenSettings = line.settings;
    music_install_setup(desktop_setup_screen);
    sdl_backend_install();
    const int code = run_show();
    platform_exit(sdl_exit_code(code));
}
