// Warped texture layer: a fractal texture displaced per texel by a sine and cosine of two more
// fractal maps, shown bump-lit or averaged with a picture.
#pragma once

#include <cstdint>

extern uint8_t LayerSource[65536];  // 256x256 texture that is warped
extern uint8_t LayerWork[65536];    // 256x256 warped texture, rows 23..174 rewritten each frame
extern uint8_t* LayerWarpX;         // heap 256x256: picks each texel's horizontal displacement
extern uint8_t* LayerWarpY;         // heap 256x256: picks each texel's vertical displacement
extern uint8_t* LayerFrame;         // heap 320x200: height picture of the lit scene
extern uint8_t* BlendFrame;         // heap 320x200: widened texture of the blended scene
extern int32_t WarpAmount;          // displacement amplitude, raised by 2 before every frame
extern int32_t LayerPathX[120];
extern int32_t LayerPathY[80];

// Allocates LayerWarpX, LayerWarpY and BlendFrame (exit code 255 if one fails), makes the three
// fractal maps and sets WarpAmount to 0.
void LayerSetup();
// Resets the light phases, allocates LayerFrame (exit code 255 on failure), builds the light
// paths and sets WarpAmount to 0.
void LayerLightSetup();
// The warp's displacement tables for one frame: sin_table[k] = trunc(sin(k * inv) * -amount),
// cos_table[k] = trunc(cos(k * inv) * amount), inv = 1 / period rounded to float.
void build_warp_tables(float amount, float period, int32_t* sin_table, int32_t* cos_table);
// Rows 23..174 of dest = source displaced by amount * (-sin, cos)(warp / period).
// dest and source must be different maps.
void WarpTexture(uint8_t* dest, const uint8_t* source, float amount, float period,
                 const uint8_t* warp_x, const uint8_t* warp_y);
// Rows 23..174: map columns 0..254 into picture columns 0..254, then map columns 0..64 into
// picture columns 255..319.
void WidenRows(uint8_t* dest, const uint8_t* from);
// dest = floor of the mean of a and b over columns x0..x1-1 and rows y0..y1-1 (320-wide).
void BlendAverage(uint8_t* dest, const uint8_t* a, const uint8_t* b, int x0, int x1, int y0,
                  int y1);
void WarpLitFrame();
void WarpBlendFrame(const uint8_t* picture);
