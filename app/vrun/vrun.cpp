// The show on the virtual backend, driven from the command line: scripted keys, the refresh
// measurement, the setup screen's answer, and a hash of every presented frame. End-to-end tests
// run it as a separate process, as a user runs the real program (its WebAssembly build under node).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "music/music.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"

namespace {

// The setup screen's answer: the user left it (--leave-setup), or started with the choices.
bool LeaveSetup = false;
bool answer_setup(Settings&) { return !LeaveSetup; }

[[noreturn]] void usage() {
    std::fputs(
        "usage: sarvel_vrun [--keys MS:CODE,...] [--console-keys CODE,...] [--refresh MHZ]\n"
        "                   [--leave-setup] [--hashes FILE] [--trace FILE] [--time-limit-s S]\n"
        "                   [--close-window-ms MS] [--print-end-time] [--sound-hash FILE]\n"
        "                   [--start SECONDS|M:SS.S|scene:N] [--scenes]\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    VirtualOptions options;
    FILE* hashes = nullptr;
    FILE* sound = nullptr;
    static FILE* trace = nullptr;
    // The window is closed by the user at the first refresh at or after this time.
    uint64_t close_window_ns = UINT64_MAX;
    bool print_end_time = false;
    // The show starts at this refresh: played from the start without output until then.
    uint64_t start_refresh = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--keys") {
            const std::string list = value();
            std::size_t at = 0;
            while (at < list.size()) {
                std::size_t end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                const std::string item = list.substr(at, end - at);
                const std::size_t colon = item.find(':');
                if (colon == std::string::npos) usage();
                const uint64_t ms = std::strtoull(item.c_str(), nullptr, 10);
                const auto code =
                    static_cast<uint16_t>(std::strtoul(item.c_str() + colon + 1, nullptr, 0));
                options.key_script.emplace_back(ms * 1000000ull, code);
                at = end + 1;
            }
        } else if (arg == "--console-keys") {
            const std::string list = value();
            for (const char* p = list.c_str(); *p != 0;) {
                char* end = nullptr;
                options.console_keys.push_back(static_cast<int>(std::strtol(p, &end, 0)));
                p = (*end == ',') ? end + 1 : end;
                if (end == p && *p != 0) usage();
            }
        } else if (arg == "--refresh") {
            options.refresh_rate_mhz =
                static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--leave-setup") {
            LeaveSetup = true;
        } else if (arg == "--hashes") {
            hashes = std::fopen(value().c_str(), "w");
            if (hashes == nullptr) {
                std::perror("sarvel_vrun: --hashes");
                return 2;
            }
        } else if (arg == "--trace") {
            trace = std::fopen(value().c_str(), "w");
            if (trace == nullptr) {
                std::perror("sarvel_vrun: --trace");
                return 2;
            }
        } else if (arg == "--sound-hash") {
            sound = std::fopen(value().c_str(), "w");
            if (sound == nullptr) {
                std::perror("sarvel_vrun: --sound-hash");
                return 2;
            }
        } else if (arg == "--time-limit-s") {
            options.time_limit_ns = std::strtoull(value().c_str(), nullptr, 10) * 1000000000ull;
        } else if (arg == "--close-window-ms") {
            close_window_ns = std::strtoull(value().c_str(), nullptr, 10) * 1000000ull;
        } else if (arg == "--print-end-time") {
            print_end_time = true;
        } else if (arg == "--start") {
            std::string error;
            if (!parse_start_time(value(), start_refresh, error)) {
                std::fprintf(stderr, "sarvel_vrun: %s\n", error.c_str());
                return 2;
            }
        } else if (arg == "--scenes") {
            print_scenes(stdout);
            return 0;
        } else {
            usage();
        }
    }
    if (hashes != nullptr) {
        // Per presented frame: refresh number, hash of the Screen, hash of Screen and colours.
        options.on_present = [hashes](uint64_t refresh) {
            const uint64_t screen = fnv1a64(Screen, kScreenBytes);
            const uint64_t both = fnv1a64(&Dac.rgb[0][0], sizeof Dac.rgb, screen);
            std::fprintf(hashes, "%llu %016llx %016llx\n", static_cast<unsigned long long>(refresh),
                         static_cast<unsigned long long>(screen),
                         static_cast<unsigned long long>(both));
        };
    }
    // The whole rendered sound: its frame count and a hash of its 16-bit samples (little endian).
    static uint64_t sound_frames = 0;
    static uint64_t sound_hash = kFnv1a64Basis;
    if (sound != nullptr) {
        options.on_audio = [](const int16_t* samples, int frames, int channels) {
            for (int i = 0; i < frames * channels; ++i) {
                const auto v = static_cast<uint16_t>(samples[i]);
                const uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xFF),
                                          static_cast<uint8_t>(v >> 8)};
                sound_hash = fnv1a64(bytes, 2, sound_hash);
            }
            sound_frames += static_cast<uint64_t>(frames);
        };
    }
    if (close_window_ns != UINT64_MAX) {
        // Frames are presented only while the graphics window is open, as on the live backend.
        options.on_present = [close_window_ns, frame = std::move(options.on_present)](uint64_t n) {
            if (frame) frame(n);
            if (platform_now_ns() >= close_window_ns) platform_request_quit();
        };
    }
    if (trace != nullptr) {
        // Per step: its number, the last polled position and row, and the virtual time in ms.
        TimelineStepHook = [](int step) {
            std::fprintf(trace, "%d %u %u %llu\n", step, MusicPosition.position, MusicPosition.row,
                         static_cast<unsigned long long>(platform_now_ns() / 1000000));
            std::fflush(trace);
        };
    }
    music_install_setup(answer_setup);
    virtual_backend_install(std::move(options));
    if (start_refresh > 0) virtual_seek(start_refresh);
    const int code = run_show_with_seeks();
    if (hashes != nullptr) std::fclose(hashes);
    if (sound != nullptr) {
        std::fprintf(sound, "%llu %016llx\n", static_cast<unsigned long long>(sound_frames),
                     static_cast<unsigned long long>(sound_hash));
        std::fclose(sound);
    }
    if (print_end_time) {
        std::fprintf(stderr, "sarvel_vrun: ended at virtual time %llu ms\n",
                     static_cast<unsigned long long>(platform_now_ns() / 1000000));
    }
    platform_exit(code);
}
