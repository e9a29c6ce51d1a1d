// Entry point of the browser program: the show on the browser backend. The page starts the
// program as soon as it and the data files are loaded; while the start screen is up the show is
// played through once without output, so that its checkpoints are there before the viewer
// starts it and the first seeks do not replay from the start. Start ends that at once.
#include <emscripten/emscripten.h>

#include "app/web/page_choices.h"
#include "app/web/page_timeline.h"
#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "driver/show_state.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/time_control.h"
#include "platform/web/web_backend.h"

namespace {

enum class Ahead { NotBegun, Making, Done, Stopped };
Ahead ahead = Ahead::NotBegun;

// With the choices the start screen shows now; a show started with others has other
// checkpoints, and these are dropped at its first.
void make_checkpoints_ahead() {
    if (!web_ahead_begin()) return;
    ahead = Ahead::Making;
    bool played_through = false;
    platform_set_exit_throws(true);
    try {
        run_show();
        played_through = !platform_restart_pending();
    } catch (const RestartRequested&) {
    } catch (const ExitRequested&) {
        // The show itself would end so (a data fault): it does, once started, with its line.
        checkpoints_clear();
    }
    platform_set_exit_throws(false);
    web_ahead_end();
    show_state_reset_keeping_checkpoints();
    ahead = played_through ? Ahead::Done : Ahead::Stopped;
}

}  // namespace

int main() {
    music_install_setup(web_page_setup);
    web_backend_install();
    install_page_timeline();
    make_checkpoints_ahead();
    web_wait_for_start();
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

// For the page: how the checkpoints made ahead stand (0 not begun, 1 being made, 2 made to the
// show's end, 3 stopped by Start), and how many there are.
extern "C" EMSCRIPTEN_KEEPALIVE int sarvel_web_ahead_state() { return static_cast<int>(ahead); }
extern "C" EMSCRIPTEN_KEEPALIVE int sarvel_web_checkpoint_count() {
    return static_cast<int>(checkpoint_count());
}
