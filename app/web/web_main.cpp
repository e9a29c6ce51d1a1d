// Entry point of the browser program: the show on the browser backend. The page starts it
// after its start screen, with the data files already in the program's file system.
#include "app/web/page_choices.h"
#include "app/web/page_timeline.h"
#include "driver/driver.h"
#include "driver/show_state.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/time_control.h"
#include "platform/web/web_backend.h"

int main() {
    music_install_setup(web_page_setup);
    web_backend_install();
    install_page_timeline();
    // A link to a moment (#t=, #scene=): the page has read it with sarvel_web_parse_time.
    const int start = web_page_choice("start", 0);
    if (start > 0) time_control_seek(static_cast<uint64_t>(start), false);
    platform_exit(run_show_with_seeks());
}

// For the page's tests: the song position and row the show last polled, as position * 256 + row
// (exported by the link's list of functions).
extern "C" int sarvel_web_music_position() {
    return static_cast<int>(MusicPosition.position * 256 + MusicPosition.row);
}
