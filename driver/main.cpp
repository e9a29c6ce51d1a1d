// Entry point of the live program: the show on the SDL backend.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/record/record_show.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// Turns the command line into either a recording or a live show. main gathers the options into a
// RecordOptions and keeps the quality and frame rate as raw text until the loop is done, so the
// options can come in any order. Usage errors return 2 before the data folders are added. A video
// path or a frames folder then leads to record; with neither, the display is checked, the SDL
// backend installed and run_show started.
void print_help() {
    std::printf(
        "Usage: sarvel [--record FILE [--quality archive|share] [--fps 70|60]] [--frames DIR]\n"
        "              [--help] [--version]\n"
        "Plays the Sarvel demo. sarvel.dat and sarvel.xm are taken from the current folder,\n"
        "else from the program's own folder, else from the installed data folder.\n"
        "The sound-setup screen comes first (arrow keys, Enter to start, Esc to leave).\n"
        "During the show: Esc skips every scene not yet begun (the one running plays to its\n"
        "end); a second Esc, or closing the window, ends the show at once.\n"
        "Alt+Enter or F11 toggles full screen.\n"
        "\n"
        "  --record FILE  record the whole show, frame-exact, as a video with sound (ffmpeg)\n"
        "  --quality archive  320x200 lossless, every frame as shown, FLAC sound, shown at\n"
        "                 4:3 (the default for FILE.mkv)\n"
        "  --quality share    1280x1200 H.264 with AAC sound for players and upload sites,\n"
        "                 shown at 4:3 (the default for FILE.mp4, .m4v and .mov)\n"
        "  --fps 60       the frames a 60 Hz display would show (one refresh in seven left\n"
        "                 out), for sites that take at most 60; the default is the show's 70\n"
        "  --frames DIR   record it as 320x200 PNG frames and sound.wav in DIR\n"
        "  --help         this text\n"
        "  --version      the program's version\n");
}

// The show on the virtual backend: no window and no setup screen, every refresh written out.
int record(RecordOptions record_options) { return record_show(std::move(record_options)); }

// After the current folder: the executable's own folder (a build tree, an unpacked copy), then
// the data folder of an installation, found relative to the executable so that any prefix or
// package location works.
void add_data_folders() {
    // The error_code overload returns an error where the plain one would throw. If the link cannot
    // be read, DataFolders stays as it is and the search still covers the current folder.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const std::filesystem::path folder = program.parent_path();
    DataFolders.push_back(folder.string());
    // find_data_file tries the folders in the order they are pushed, so files beside the
    // executable win over installed ones. The ".." parts are folded as text without touching the
    // disk: /usr/bin with ../share/x becomes /usr/share/x.
    DataFolders.push_back((folder / SARVEL_DATA_FROM_BIN).lexically_normal().string());
}

}  // namespace

int main(int argc, char** argv) {
    RecordOptions record_options;
    record_options.progress = isatty(STDERR_FILENO) != 0;
    // Null means the option was not given, which the checks after the loop depend on. A repeated
    // option overwrites the earlier value, so the last one counts.
    const char* quality = nullptr;
    const char* fps = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Whatever follows counts as the value, even another option: in "--quality --fps" the
        // quality becomes "--fps" and is refused after the loop.
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--quality") == 0 || std::strcmp(argv[i], "--fps") == 0) {
            if (!has_value) {
                std::fprintf(stderr, "sarvel: %s needs a value (try --help)\n", argv[i]);
                return 2;
            }
            (std::strcmp(argv[i], "--quality") == 0 ? quality : fps) = argv[i + 1];
            // Steps over the value, which would otherwise be read as an option of its own.
            ++i;
            continue;
        }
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
        // Takes effect at once, before the values are checked: "--fps 50 --help" prints the help
        // and returns 0.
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
    // An empty path counts as none, so --record "" with --fps 60 is refused here as well.
    if ((quality != nullptr || fps != nullptr) && record_options.video_path.empty() &&
        record_options.frames_dir.empty()) {
        std::fprintf(stderr,
                     "sarvel: --quality and --fps go with --record or --frames (try --help)\n");
        return 2;
    }
    if (fps != nullptr) {
        if (std::strcmp(fps, "70") != 0 && std::strcmp(fps, "60") != 0) {
            std::fprintf(stderr, "sarvel: --fps is 70 or 60, not '%s'\n", fps);
            return 2;
        }
        // The text is exactly "70" or "60" by now, so atoi has no bad input to turn into 0.
        record_options.fps = std::atoi(fps);
    }
    // A given quality decides the kind and the file's name is not looked at. Without one the name
    // must settle it, or the recording is refused before it starts. With --frames alone the kind
    // keeps its default.
    if (quality != nullptr) {
        if (std::strcmp(quality, "archive") == 0) {
            record_options.kind = RecordKind::Archive;
        } else if (std::strcmp(quality, "share") == 0) {
            record_options.kind = RecordKind::Share;
        } else {
            std::fprintf(stderr, "sarvel: --quality is archive or share, not '%s'\n", quality);
            return 2;
        }
    } else if (!record_options.video_path.empty() &&
               !record_kind_from_name(record_options.video_path, record_options.kind)) {
        std::fprintf(stderr,
                     "sarvel: name the recording .mkv (archive) or .mp4 (share), or give "
                     "--quality (try --help)\n");
        return 2;
    }
    add_data_folders();
    // Comes before the display check, so a recording also works on a machine without a display.
    if (!record_options.video_path.empty() || !record_options.frames_dir.empty()) {
        return record(record_options);
    }
    std::string no_display;
    if (!sdl_display_available(no_display)) {
        std::fprintf(stderr, "sarvel: %s; to record the show instead: sarvel --record FILE\n",
                     no_display.c_str());
        return 255;
    }
    // Has to come before run_show, which makes platform calls from its start-up on.
    sdl_backend_install();
    platform_exit(run_show());
}
