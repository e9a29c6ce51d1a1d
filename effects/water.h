// Water ripple: a 160x100 grid of 16-bit heights under the two-buffer wave rule, rendered as a
// displaced, shaded view of a picture below a still city picture.
#pragma once

#include <cstdint>

inline constexpr int kWaterWidth = 160;
inline constexpr int kWaterHeight = 100;
inline constexpr int kWaterCells = kWaterWidth * kWaterHeight;  // 16000
// Cells reserved per grid (200000 bytes); the set-up clears the first 64000 of them.
inline constexpr int kWaterGridCells = 100000;
inline constexpr int kWaterPictureBlockBytes = 33600;

// The two height grids, cell (x, y) at y * 160 + x. A always receives the second step of a frame
// and is the one shown; drops go into B.
extern int16_t* WaterHeightsA;
extern int16_t* WaterHeightsB;
// "mouse.pcx", 160x100: the picture seen through the water.
extern uint8_t* RipplePicture;
// "city.pcx", 320x100: the still picture above the water.
extern uint8_t* CityPicture;
// The rendered water, pixel (x, y) at y * 160 + x; rows 0..98 are written, 0..50 shown.
extern uint8_t* WaterPicture;

inline constexpr int16_t WaterDamping = 6;

// Upper-left cells of the drops, used in turn, kept as six rows and then six columns.
struct WaterDropTable {
    int16_t rows[6];
    int16_t columns[6];
};
extern const WaterDropTable DropPositions;

// Entry of DropPositions that the next drop uses (0..5); never reset.
extern int16_t DropIndex;
// Simulation steps since the last drop; never reset.
extern int32_t WaterFrameCount;

// Clears the grids, loads both pictures and the city's colours.
void WaterSetup();
// One simulation step: reads source, rewrites dest in place.
void WaterPropagate(const int16_t* source, int16_t* dest);
// Fills rows 0..98 of WaterPicture from the heights and the picture (160x100 bytes).
void WaterRender(const int16_t* heights, const uint8_t* picture);
// Stamps a 10x10 drop of height 200 into the grid and moves on to the next drop place.
void WaterDrop(int16_t* grid);
// Writes CityPicture to Screen rows 25..124 and the water, twice side by side, to rows 125..175.
void WaterShow();
// One frame: two steps a retrace apart, render, the drop every 16 steps, show.
void WaterFrame();
