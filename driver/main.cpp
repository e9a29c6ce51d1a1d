// Entry point of the live program: the show on the SDL backend.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

namespace {

void print_help() {
    std::printf(
        "Usage: sarvel [--help] [--version]\n"
        "Plays the Sarvel demo: run it in the folder that holds sarvel.dat and sarvel.xm.\n"
        "The sound-setup screen comes first (arrow keys, Enter to start, Esc to leave).\n"
        "During the show: Esc skips to the end, Alt+Enter or F11 toggles full screen.\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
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
    sdl_backend_install();
    platform_exit(run_show());
}
