// The recording session: the data files checked first, the recorder started, the show run, the
// files finished and named.
#include "app/record/record_show.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/record/recorder.h"
#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "music/music.h"
#include "platform/terminal.h"
#include "platform/virtual/virtual_backend.h"
#include "settings/settings.h"

namespace {

// The mixing rate a recording asks for (0: the setup's default).
int record_rate_hz = 0;

// A recording asks nothing: the sound choices given stand (the mixing rate the recording asks
// for first); the visual offset, which moves what the show sees of the song, is the default, so
// that the frames are those of the show as it is.
bool recording_setup(Settings& chosen) {
    if (record_rate_hz != 0) chosen.set(SettingId::Rate, record_rate_hz);
    chosen.set(SettingId::VisualOffset, setting_info(SettingId::VisualOffset).default_value);
    return true;
}

}  // namespace

int record_show(RecordOptions options) {
    // Nothing reads the terminal while a recording runs: what is typed there is dropped at the
    // end, however the run ends, as after the live show.
    std::atexit(discard_terminal_input);
    VirtualOptions backend;
    std::string error;
    // A missing data file ends the run before a recording is begun that could never be whole.
    for (const char* name : {"sarvel.dat", "sarvel.xm"}) {
        std::string path;
        if (!find_data_file(name, path, error)) {
            std::printf("%s\n", error.c_str());
            return 255;
        }
        // The show's length with this song gives the progress line its time left.
        if (std::strcmp(name, "sarvel.xm") == 0 && options.expected_show_ms == 0) {
            options.expected_show_ms = timeline_length_ms(path.c_str());
        }
    }
    // The progress line's time left is the clip's.
    const uint64_t from_ms = options.from_refresh * 1000 / 70;
    if (options.to_refresh != 0) {
        options.expected_show_ms = (options.to_refresh - options.from_refresh) * 1000 / 70;
    } else if (options.expected_show_ms > from_ms) {
        options.expected_show_ms -= from_ms;
    }
    if (!recorder_start(options, backend, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    record_rate_hz = options.rate_hz;
    music_install_setup(recording_setup);
    virtual_backend_install(std::move(backend));
    // A clip runs the show without output up to its first refresh; its last refresh ends the run.
    // A recording never seeks back: it takes no checkpoints.
    checkpoints_set_enabled(false);
    if (options.from_refresh > 0) virtual_seek(options.from_refresh);
    const int code = run_show();
    if (const int failed = recorder_complete(); failed != 0) return failed;
    return code;
}
