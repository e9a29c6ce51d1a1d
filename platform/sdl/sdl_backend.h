// The live backend: a window through SDL for mode 13h, SDL keyboard events into the key buffer,
// the steady clock, the terminal for the console and an SDL audio device (or the clock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Creates the live backend and installs it (lives until the process ends). SDL itself starts
// lazily: video when the graphics window first opens, audio when an output is opened. From here
// on Ctrl-C, SIGTERM and SIGHUP end the show through its normal shutdown, as a second Esc does.
void sdl_backend_install();
// The program's exit code for a show that returned `code`: 130 once a signal ended it.
int sdl_exit_code(int code);

// True when there is a display for the window. An explicit SDL_VIDEODRIVER (dummy, offscreen:
// the tests' choice) is obeyed without a look. Otherwise false, with the reason, when SDL finds
// only its drivers that show nothing: no X or Wayland display to open.
bool sdl_display_available(std::string& reason);

// Refreshes of the show and what became of them, since the window opened.
struct SdlPresentStats {
    uint64_t refreshes = 0;  // retrace starts since the window opened
    uint64_t taken = 0;      // frames taken from Screen at a retrace start
    uint64_t late = 0;       // of them, taken more than 2 ms after their picture start
    uint64_t presented = 0;  // frames handed to the display
    uint64_t unchanged = 0;  // frames equal to the one on screen, not presented again
    uint64_t left_out = 0;   // frames taken that a display slower than the show never showed
    uint64_t must_show_left_out = 0;  // of them, flashes and scene starts (marks too dense)
};
SdlPresentStats sdl_present_stats();
// For tests: times the window's thread woke from its sleep between frames since the window
// opened (any thread may ask), and the waits for input while paused since frames began (the
// main thread only).
uint64_t sdl_window_wakes();
uint64_t sdl_paused_waits();

// For tests: draws the last frame taken from Screen as it is presented and reads the window's
// pixels back (RGB, 3 bytes a pixel, w x h). False when no window is open.
bool sdl_read_presented_frame(std::vector<uint8_t>& rgb, int& w, int& h);
// For tests: sets the window's size as a user dragging its border would.
bool sdl_resize_window(int w, int h);

// For measurements: called on the window thread right after each new frame has been presented,
// with that frame (320x200 RGB); the observer reads the clock itself. nullptr removes it.
using SdlPresentObserver = void (*)(const uint8_t* rgb);
void sdl_set_present_observer(SdlPresentObserver observer);
// For measurements: sample frames the audio output has asked its renderer for since it opened;
// steady while audio_lock() is held.
uint64_t sdl_audio_rendered_frames();
// For tests: called on the main thread as each frame is taken from Screen (Screen and the
// colour table as presented), with its refresh.
void sdl_set_take_hook(void (*hook)(uint64_t refresh));
