// Where the 320x200 picture goes in an output of a given size: the rectangle it fills and, for
// sharp bilinear, the integer prescale. Shared by the desktop window and the browser canvas.
#pragma once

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
