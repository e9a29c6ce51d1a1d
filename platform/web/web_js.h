// The functions of the project's JS library (library_sarvel.js) that the browser backend calls.
#pragma once

#include <cstdint>

extern "C" {
// performance.now(): milliseconds, fractional.
double sarvel_js_now_ms();
// performance.now() less the time the page has been hidden: it stands still while the page is
// hidden and goes on from there when it is shown again.
double sarvel_js_shown_ms();
// Whether the page is hidden (another tab in front, the window minimised).
int sarvel_js_page_hidden();
// Yields to the browser for ms milliseconds (an asynchronous import: the show's stack unwinds).
void sarvel_js_sleep(double ms);
// Ends the wait of sarvel_js_sleep at once, if one runs (input came while the show waits).
void sarvel_js_wake();
// Hands the page a 320x200 RGB picture to save under this base name; 0 when it cannot.
int sarvel_js_screenshot(const uint8_t* rgb, const char* name);
// The page's text area: appends text, or clears it.
void sarvel_js_console_write(const char* text);
void sarvel_js_console_clear();
// 0x13 shows the canvas, anything else the text area.
void sarvel_js_video_mode(int mode);
// A frame is waiting (320x200 RGBA at rgba): the next animation frame asks for the one to draw
// (sarvel_web_take_frame), which may be an older one that must be shown.
void sarvel_js_present(const uint8_t* rgba, int scale_mode);
// Audio out: opens WebAudio at rate_hz (or the context's own rate, which it returns); 0 when
// WebAudio cannot be used, with the reason in the page's log.
int sarvel_js_audio_open(int rate_hz, int channels);
// Queues frames of interleaved 16-bit samples.
void sarvel_js_audio_write(const int16_t* samples, int frames, int channels);
// Sample frames that have left the speaker so far (fractional, from the audio clock).
double sarvel_js_audio_heard();
void sarvel_js_audio_close();
// Lets the output play on up to this frame of what it was given, and no further; it is closed.
void sarvel_js_audio_stop_at(double frame);
// The start screen's choice under this name, or fallback when the page gave no whole number.
int sarvel_js_choice(const char* key, int fallback);
// Full screen on or off (called from a key event, which lets the browser allow it).
void sarvel_js_toggle_fullscreen();
}
