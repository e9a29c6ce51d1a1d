// Writes sarvel.xm, the show's music, to the path given on the command line.
#include <cstdio>
#include <exception>

#include "tools/song/score.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.xm\n", argv[0]);
        return 2;
    }
    try {
        std::string error;
        if (!xm::save_module(song::make_song(), argv[1], error)) {
            std::fprintf(stderr, "make_song: %s\n", error.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_song: %s\n", e.what());
        return 1;
    }
    return 0;
}
