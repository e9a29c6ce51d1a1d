// Entry point of the browser program: the show on the browser backend. The page starts it
// after its start screen, with the data files already in the program's file system.
#include <emscripten/emscripten.h>

#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/web/web_backend.h"

int main() {
    web_backend_install();
    platform_exit(run_show());
}

// For the page's tests: the song position and row the show last polled, as position * 256 + row.
extern "C" EMSCRIPTEN_KEEPALIVE int sarvel_web_music_position() {
    return static_cast<int>(MusicPosition.position * 256 + MusicPosition.row);
}
