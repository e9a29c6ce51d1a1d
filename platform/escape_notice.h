// The notice a live backend draws over the presented frame once a first Esc has been taken:
// the running scene plays out (up to 23 s), and without a sign the viewer would think the key
// was lost. It goes into the copy handed to the display, never into Screen.
#pragma once

#include <cstdint>
#include <string>

// Deviation: Esc
inline constexpr const char* kEscapeNotice =
    "THE SHOW ENDS AFTER THIS SCENE - ESC AGAIN ENDS IT NOW";

// True once one Esc has reached the key buffer and no second one has (that ends the show).
bool escape_notice_due();

// Draws the notice along the foot of a 320x200 frame, `channels` bytes a pixel (3 RGB, 4 RGBA;
// a fourth byte is left as it is).
void draw_escape_notice(uint8_t* frame, int channels);

// Draws a line of text in the same box and letters (capitals, digits, ':', '.', '-', '/'; small
// letters as capitals; anything else a space), centred, its box's top at row box_y (negative:
// that many rows above the foot). A text wider than the frame is cut at its right.
void draw_text_box(uint8_t* frame, int channels, const std::string& text, int box_y);
