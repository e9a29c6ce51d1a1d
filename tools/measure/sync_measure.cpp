// Measures sound against picture: when each row of a probe module is heard and when the first
// frame showing it is presented, on the virtual backend (as recorded) or live (SDL window).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tools/measure/sync_probe.h"

namespace {

// Ends with status 2 while arguments are still being parsed, before a backend is installed; after
// that point main leaves through platform_exit instead.
[[noreturn]] void usage() {
    std::fputs(
        "usage: sarvel_sync_measure [--live] [--shape animation|still] [--offset-ms MS]\n"
        "                           [--positions N] [--device NAME] [--module FILE] [--verbose]\n"
        "  --live        the SDL window and audio output (default: the virtual backend)\n"
        "  --device NAME play through this SDL device (\"\" the default one); without it the\n"
        "                output runs against the clock with no device\n",
        stderr);
    std::exit(2);
}

// Offsets are shown time minus heard time, so a positive value means the picture came after the
// sound. An empty list prints as 0 changes with zero offsets, because summarise returns its
// defaults.
void print(const char* what, const sync_probe::Summary& s) {
    std::printf("%-7s %4zu changes: offset mean %6.2f ms, min %6.2f ms, max %6.2f ms\n", what,
                s.count, s.mean_ms, s.min_ms, s.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
    sync_probe::Options options;
    options.module_path = "sync_probe.xm";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference: taking the value advances the loop past it, and an option given
        // last without a value ends in usage().
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--live") {
            options.live = true;
        } else if (arg == "--shape") {
            const std::string shape = value();
            if (shape == "animation") {
                options.shape = sync_probe::LoopShape::Animation;
            } else if (shape == "still") {
                options.shape = sync_probe::LoopShape::Still;
            } else {
                usage();
            }
        } else if (arg == "--offset-ms") {
            // Goes straight into the global Display rather than into options. Negative values
            // pass, and text that is not a number counts as 0.
            Display.visual_offset_ms = std::atoi(value().c_str());
        } else if (arg == "--positions") {
            options.positions = std::atoi(value().c_str());
            // run() stops on reaching position N - 1, so with N = 1 its loop would end at once and
            // measure nothing. The upper limit keeps position numbers within the single byte used
            // for orders and marker pixels.
            if (options.positions < 2 || options.positions > 200) usage();
        } else if (arg == "--device") {
            options.device = value();
            // An empty name is a valid choice (the default device), so a separate flag has to say
            // that a device is wanted.
            options.no_sound = false;
        } else if (arg == "--module") {
            options.module_path = value();
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            usage();
        }
    }
    // The backend must be in place before run(), which reads its clock and picks the present hook
    // by options.live.
    if (options.live) {
        sdl_backend_install();
    } else {
        VirtualOptions v;
        v.echo_console = false;
        virtual_backend_install(v);
    }
    const sync_probe::Result r = sync_probe::run(options);
    if (!r.ok) {
        std::fprintf(stderr, "sarvel_sync_measure: %s\n", r.error.c_str());
        platform_exit(1);
    }
    if (verbose) {
        // All rows come first, then all flashes, so the listing as a whole is not in time order.
        for (const auto* list : {&r.rows, &r.flashes}) {
            for (const sync_probe::Match& m : *list) {
                // In a live run the frame column is -1, since on_live_present records no refresh
                // index.
                std::printf(
                    "%s %2u:%02u heard %10.3f shown %10.3f offset %7.3f frame %lld want %lld\n",
                    m.flash ? "flash" : "row  ", m.position, m.row, m.heard_ms, m.shown_ms,
                    m.shown_ms - m.heard_ms, static_cast<long long>(m.refresh),
                    static_cast<long long>(m.expected));
            }
        }
    }
    std::printf("%s, %s loop, visual offset %d ms, %llu frames presented\n",
                options.live ? "live" : "virtual",
                options.shape == sync_probe::LoopShape::Animation ? "animation" : "still",
                Display.visual_offset_ms, static_cast<unsigned long long>(r.presents));
    print("rows", sync_probe::summarise(r.rows));
    print("flashes", sync_probe::summarise(r.flashes));
    // A gap between the two counts is the number of flash rows with no flash frame presented
    // within 100 ms of being heard.
    std::printf("flash rows heard: %d, flash frames presented: %zu\n", r.flash_rows,
                r.flashes.size());
    if (options.live) {
        const SdlPresentStats stats = sdl_present_stats();
        std::printf("refreshes %llu, taken %llu, presented %llu, unchanged %llu\n",
                    static_cast<unsigned long long>(stats.refreshes),
                    static_cast<unsigned long long>(stats.taken),
                    static_cast<unsigned long long>(stats.presented),
                    static_cast<unsigned long long>(stats.unchanged));
    }
    if (!options.live) {
        int exact = 0;
        // For example, a row heard 54.7 ms into the output gives 0.0547 * 70 = 3.83, so frame 4 is
        // expected. Live matches all hold refresh -1, which is why this count is limited to the
        // virtual backend.
        for (const sync_probe::Match& m : r.rows) exact += m.refresh == m.expected ? 1 : 0;
        std::printf("recorded frame == round(row time * 70): %d of %zu rows\n", exact,
                    r.rows.size());
    }
    std::fflush(stdout);
    platform_exit(0);
}
