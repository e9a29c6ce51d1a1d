// Where the 320x200 picture goes in an output of a given size: the rectangle it fills and, for
// sharp bilinear, the integer prescale. Shared by the desktop window and the browser canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

struct ScalePlan {
    // Nearest43 and IntegerAspect draw with nearest-neighbour straight into `target`;
    // SharpBilinear first scales by whole numbers (prescale_x, prescale_y) with nearest, then
    // filters linearly into `target`.
    ScaleMode mode = ScaleMode::Nearest43;
    PixelRect target;
    int prescale_x = 1;
    int prescale_y = 1;
};

// Largest rectangle of aspect 4:3 (320x200 with pixels 1.2 tall) inside out_w x out_h, centred.
PixelRect fit_four_by_three(int out_w, int out_h);

// IntegerAspect uses whole pixel blocks: 5x6 (exactly 4:3, 1600x1200) or 4x5 (1280x1000, a
// ratio of 1.25 where 5x6 does not fit), or whole multiples of them, the largest that fits.
// A window too small even for 4x5 gets sharp bilinear, which keeps the aspect exact.
ScalePlan plan_scaling(ScaleMode mode, int out_w, int out_h);

// One output pixel of an axis, read the way a linear texture sample of the whole-number prescaled
// picture (clamped at its edges) reads it: source pixel s0 with its neighbour s1 blended in by
// w/256. w is 0 where the pixel lies inside one block, and always for nearest.
struct ScaleTap {
    uint16_t s0;
    uint16_t s1;  // == s0 where there is no blend
    uint16_t w;   // 0..255
};

// The taps of `out` output pixels along an axis of `in` source pixels prescaled by `prescale`:
// nearest unless `linear`. Shared by the desktop's CPU scaler and the page, so that both draw
// sharp bilinear alike.
void make_scale_taps(std::vector<ScaleTap>& taps, int out, int in, int prescale, bool linear);
