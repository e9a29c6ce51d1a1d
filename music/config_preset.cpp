// The sound-setup screen of builds without a terminal (the WebAssembly programs run under node):
// nothing is asked and the defaults stand. The page has a screen of its own (platform/web).
#include "music/music.h"
#include "music/music_internal.h"
#include "platform/virtual/virtual_backend.h"

bool music_config_screen() {
    // Leaving the screen is reported as false with no error.
    music_clear_error();
    // Runs on the virtual platform never draw; the options say whether the user leaves.
    if (virtual_backend_active()) {
        if (virtual_options().leave_setup) return false;
        if (virtual_options().setup_rate_hz != 0)
            MusicConfig.rate_hz = virtual_options().setup_rate_hz;
        return true;
    }
    return true;
}
