// Time control of the backends on a real clock: pause, seeks to a refresh, steps, the overlay
// and screenshots. The show never knows: a pause stops its clock inside the platform calls, and
// a seek runs it again on a virtual clock, without output, from the last checkpoint before the
// refresh asked for (or from its start) up to that refresh (the state the uninterrupted show has
// there), then hands over to the real clock.
//
// How a backend uses it (LiveBackend does the work; a backend derived from it adds only):
//  - every PC key code it reads goes through LiveBackend::key_pressed(): the keys of time
//    control (time_action_for_key) are taken there and never reach the key buffer;
//  - its sound output implements LiveBackend's output_open() with a start held, output_hold()
//    and output_resume(): held, it asks the renderer for nothing and its heard count stands;
//    resumed, it plays the samples it is handed first and counts on from the frame given;
//  - wait_for_input() sleeps until input comes (or the time passes), so a pause costs no CPU;
//  - present_frame() draws time_overlay_text() over its copy when time_overlay_shown(), and
//    time_notice_text() while one is due (never into Screen).
// A front end with controls of its own (the page's buttons) calls the time_control_* functions.
#pragma once

#include <cstdint>
#include <string>

// Deviation: Time control
// What a key of time control asks for.
enum class TimeAction {
    None,
    Pause,        // Space: pause or resume
    Back,         // Left: 5 s back
    Forward,      // Right: 5 s on
    PrevScene,    // Page Up: the start of the scene before the one on screen
    NextScene,    // Page Down: the start of the next scene
    Start,        // Home: refresh 1, the show's first picture
    StepForward,  // '.' while paused: one refresh on
    StepBack,     // ',' while paused: one refresh back
    Overlay,      // F1: the overlay on or off
    Screenshot,   // F12: the picture on screen saved as PNG
};

// The action of a PC key code (scan code high, character low); None for every other key,
// which goes to the show as it is.
TimeAction time_action_for_key(uint16_t code);

// What the layers above tell time control of the show (installed by the front end).
struct ShowTimeline {
    // Start refreshes of the scenes, rising; Page Up and Page Down go to these.
    const uint64_t* scene_starts = nullptr;
    int scene_count = 0;
    // The last refresh that the show presents: no seek goes past it.
    uint64_t last_refresh = 0;
    // The overlay's text for the picture of this refresh (time, scene, song position and row).
    std::string (*describe)(uint64_t refresh) = nullptr;
    // Saves a 320x200 RGB picture of this refresh; false with a one-line message on a fault,
    // else the message names what was written.
    bool (*save_screenshot)(const uint8_t* rgb, uint64_t refresh, std::string& message) = nullptr;
};
void time_control_install(const ShowTimeline& timeline);
const ShowTimeline& time_control_timeline();

// Refreshes that Left and Right move: 5 s.
inline constexpr uint64_t kSeekStepRefreshes = 350;

// The refresh an action seeks to from the picture of refresh `on_screen`, within
// [1, last_refresh]; `on_screen` itself for the actions that do not seek.
uint64_t time_action_target(TimeAction action, uint64_t on_screen);

// For the front ends and tests: forwarded to the installed live backend (no effect without).
// A seek lands on refresh n in the uninterrupted show's state; `paused` holds it there.
void time_control_seek(uint64_t refresh, bool paused);
void time_control_set_paused(bool paused);
bool time_control_paused();
bool time_control_seeking();
// Refresh of the picture on screen (the last one taken).
uint64_t time_control_refresh();
// Runs the action as its key would.
void time_control_act(TimeAction action);

// The overlay (off at start) and the short notice after a screenshot.
bool time_overlay_shown();
void time_control_toggle_overlay();
std::string time_overlay_text(uint64_t refresh);
// The notice's text while it is due (a few seconds of the real clock), else "".
std::string time_notice_text();
void time_notice_show(const std::string& text);
// How long the notice stays due (0: none is).
uint64_t time_notice_remaining_ns();
