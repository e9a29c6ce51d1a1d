// The "gentle flashes" softening of the presented picture: a large, sudden change of brightness
// (the sync flash, a strobe) is spread over several refreshes, so that no part of the picture
// flashes. It works on the RGB copy handed to the display, never on Screen.
#pragma once

#include <cstdint>
#include <vector>

// The most the mean relative luminance (linear light, 0..1) of any 107x67 window of the
// presented picture may change from one presented frame to the next. A larger change is blended
// in over several frames: a change from black to white arrives in about 0.4 s.
inline constexpr float kGentleStepLimit = 0.035f;

// What the softening remembers between frames: the last presented frame in linear light.
struct GentleFlashes {
    std::vector<float> shown;  // 320x200x3 linear values; empty before the first frame
    bool settled = true;       // the last frame was presented as it came
};

// Forgets the last frame: the next one is presented as it comes.
void gentle_flashes_reset(GentleFlashes& state);

// Softens a 320x200 RGB frame (8 bits a channel) in place. Where the mean luminance of every
// window moves by less than kGentleStepLimit from the last presented frame, the frame stays as it
// is; otherwise it becomes a blend, in linear light, of the last presented frame and this one,
// with the largest window change exactly at the limit. A still picture thus converges to itself.
void gentle_flashes_apply(GentleFlashes& state, uint8_t* rgb);

// The softening of the presented picture, on when Display.gentle_flashes is: the live backends
// call it on the copy they hand to the display. It reports whether it changed the frame, and
// keeps softening a picture that stays as it is until the display shows it as it is.
bool soften_presented_frame(uint8_t* rgb);
// True when the last presented frame was the picture as it is (nothing is still on its way).
bool presented_frame_settled();
