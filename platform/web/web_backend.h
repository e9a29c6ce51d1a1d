// The browser backend: a canvas for mode 13h drawn on the browser's animation frames, keys from
// the page, the page's text area as the console and WebAudio as the audio out (or the clock),
// with the desktop's time control (pause, seeks, steps, overlay, screenshots).
#pragma once

#include <cstdint>
#include <string>

// Creates the browser backend and installs it (lives until the page is closed).
void web_backend_install();

// Refreshes of the show and what became of them, since graphics mode began.
struct WebPresentStats {
    uint64_t refreshes = 0;    // picture starts passed
    uint64_t taken = 0;        // frames taken from Screen and handed to the page
    uint64_t missed = 0;       // picture starts that passed while the show was busy
    uint64_t max_late_ns = 0;  // latest take after it was due on screen
    uint64_t late = 0;         // frames taken more than 2 ms after they were due
    uint64_t unchanged = 0;    // frames taken equal to the one shown, not handed over again
    uint64_t withheld = 0;     // frames taken while the page was hidden, not handed over
    uint64_t ahead = 0;        // frames taken as the sleep to their picture start began
    uint64_t woke_late = 0;    // of those, sleeps that ended more than 2 ms after due
};
WebPresentStats web_present_stats();

// A choice the page made on its start screen (the web form of the sound-setup screen): the
// whole number it gave under this name, or fallback when it gave none.
int web_page_choice(const char* key, int fallback);

// Offers the page a screenshot of this 320x200 RGB picture under this base name (the page
// writes the PNG files and saves them); false when the page has no way to save it.
bool web_page_screenshot(const uint8_t* rgb, const std::string& name);

// The show made ahead while the page's start screen is up: played through without output,
// taking its checkpoints (LiveBackend::begin_ahead). web_ahead_begin is false when the page
// pressed Start already; the page's Start (sarvel_web_start) ends the run at its next safe
// point. web_ahead_end gives the backend back as installed.
bool web_ahead_begin();
void web_ahead_end();
// Yields to the page until its Start was pressed.
void web_wait_for_start();
