// Closing scene: the compiled-in last picture, brought in through a smear of blend passes.
#pragma once

#include <cstdint>

#include "video/video.h"

// Compiled into the program (made by the build's closing picture generator).
extern const uint8_t ClosingPicture[64000];  // 320x200, content in rows 37..158 on index 0
extern const uint8_t ClosingPalette[768];    // index 0 black, brightness rising with the index

inline constexpr int kClosingPasses = 320;
// How long the sharp picture stays before the show ends.
inline constexpr uint32_t kClosingPauseMs = 5000;

// Pass i: rows 23..174 of the Screen = (P(x, r) + P(x, r+1) + P(x-i, r+1) + P(x+i, r+1)) >> 2,
// with the side samples taken linearly (they run into the neighbouring rows).
void closing_blur_pass(const uint8_t* picture, int pass);
// All 320 passes back to back into the Screen; the picture is not changed.
void ClosingBlur(const uint8_t* picture);
// The closing scene: palette, the 320 passes one per refresh, the sharp picture, five seconds.
void ShowClosingPicture();
