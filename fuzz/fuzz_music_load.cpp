// Fuzzes the music loader on the virtual backend: the input is loaded from memory, through the
// same path a file takes after it is read; a module that loads is checked against the show's
// needs and played for a little virtual time with the status polled, a position jump and a
// volume change, then stopped and freed.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "music/music.h"
#include "music/xm_sync.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"

namespace {

constexpr uint64_t kStepNs = 5'000'000;
constexpr int kSteps = 40;  // 200 ms of the song

void start_kit() {
    VirtualOptions options;
    options.echo_console = false;
    virtual_backend_install(options);
    FUZZ_CHECK(music_startup(), "music_startup");
    FUZZ_CHECK(music_config_screen(), "music_config_screen");
    FUZZ_CHECK(music_init(), "music_init: %s", music_error_text(music_last_error()));
    FUZZ_CHECK(music_start_timer(kRefreshRateMhz, true), "music_start_timer");
}

uint32_t played = 0;

void count_sync(uint32_t, uint32_t, uint32_t) { ++played; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static bool started = false;
    if (!started) {
        start_kit();
        started = true;
    }
    MusicModuleHandle module =
        music_load_module_bytes("fuzz.xm", std::vector<uint8_t>(data, data + size));
    if (module == nullptr) {
        FUZZ_CHECK(music_last_error() != kMusicOk, "no module and no error");
        const std::string text = music_error_text(music_last_error());
        FUZZ_CHECK(!text.empty() && is_one_printable_line(text), "error text \"%s\"", text.c_str());
        return 0;
    }
    // What the loader accepted, its own structure reader accepts as well.
    XmSongInfo info;
    std::string error;
    FUZZ_CHECK(read_xm_song_info(data, size, info, error), "loaded but refused: %s", error.c_str());
    // The show's check answers either way with one line of its own.
    if (!music_check_song(module, {46, 49, {15, 16}})) {
        FUZZ_CHECK(music_last_error() == kMusicSongTooShort, "song check error %d",
                   music_last_error());
        const std::string text = music_error_text(music_last_error());
        FUZZ_CHECK(is_one_printable_line(text), "song check text \"%s\"", text.c_str());
    }

    const uint32_t handle = music_play_module(module, (size & 1) == 0);
    if (handle != 0) {
        FUZZ_CHECK(music_set_sync_callback(handle, count_sync), "music_set_sync_callback");
        MusicStatus status{};
        for (int step = 0; step < kSteps; ++step) {
            virtual_advance_to(platform_now_ns() + kStepNs);
            FUZZ_CHECK(music_get_status(handle, &status), "music_get_status");
            FUZZ_CHECK(status.sync_value >= -1 && status.sync_value <= 255, "sync value %d",
                       status.sync_value);
            if (step == kSteps / 2) {
                FUZZ_CHECK(
                    music_set_position(handle, static_cast<uint32_t>(info.orders.size() - 1)),
                    "music_set_position: %s", music_error_text(music_last_error()));
                FUZZ_CHECK(!music_set_position(handle, static_cast<uint32_t>(info.orders.size())),
                           "a position past the order list was taken");
                FUZZ_CHECK(music_set_volume(handle, 32), "music_set_volume");
            }
        }
        FUZZ_CHECK(music_set_sync_callback(handle, nullptr), "clearing the callback");
        FUZZ_CHECK(music_stop_module(handle), "music_stop_module");
    } else {
        FUZZ_CHECK(music_last_error() != kMusicOk, "no play handle and no error");
    }
    FUZZ_CHECK(music_free_module(module), "music_free_module");
    return 0;
}
