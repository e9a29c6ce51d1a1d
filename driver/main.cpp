// Entry point of the live program: the show on the SDL backend.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/recorder.h"

namespace {

void print_help() {
    std::printf(
        "Usage: sarvel [--record FILE] [--frames DIR] [--help] [--version]\n"
        "Plays the Sarvel demo. sarvel.dat and sarvel.xm are taken from the current folder,\n"
        "else from the program's own folder, else from the installed data folder.\n"
        "The sound-setup screen comes first (arrow keys, Enter to start, Esc to leave).\n"
        "During the show: Esc skips every scene not yet begun (the one running plays to its\n"
        "end); a second Esc, or closing the window, ends the show at once.\n"
        "Alt+Enter or F11 toggles full screen.\n"
        "\n"
        "  --record FILE  record the whole show, frame-exact, as a video with sound\n"
        "                 (1600x1200 at 70 frames a second, made with ffmpeg)\n"
        "  --frames DIR   record it as 320x200 PNG frames and sound.wav in DIR\n"
        "  --help         this text\n"
        "  --version      the program's version\n");
}

// The show on the virtual backend: no window and no setup screen, every refresh written out.
int record(const RecordOptions& record_options) {
    VirtualOptions options;
    std::string error;
    // A missing data file ends the run before a recording is begun that could never be whole.
    for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
        std::string path;
        if (!find_data_file(name, path, error)) {
            std::printf("%s\n", error.c_str());
            return 255;
        }
    }
    if (!recorder_start(record_options, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    virtual_backend_install(std::move(options));
    const int code = run_show();
    if (!recorder_finish(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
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
    RecordOptions record_options;
    record_options.progress = isatty(STDERR_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--record") == 0 || std::strcmp(argv[i], "--frames") == 0) {
            if (!has_value) {
                std::fprintf(stderr, "sarvel: %s needs a path (try --help)\n", argv[i]);
                return 2;
            }
            (std::strcmp(argv[i], "--record") == 0 ? record_options.video_path
                                                   : record_options.frames_dir) = argv[i + 1];
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_help();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("sarvel %s\n", SARVEL_VERSION);
            return 0;
        }
        std::fprintf(stderr, "sarvel: unknown option '%s' (try --help)\n", argv[i]);
        return 2;
    }
    add_data_folders();
    if (!record_options.video_path.empty() || !record_options.frames_dir.empty()) {
        return record(record_options);
    }
    std::string no_display;
    if (!sdl_display_available(no_display)) {
        std::fprintf(stderr, "sarvel: %s; to record the show instead: sarvel --record FILE\n",
                     no_display.c_str());
        return 255;
    }
    sdl_backend_install();
    platform_exit(run_show());
}
