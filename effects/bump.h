// Bump mapping: the cosine path tables, the radial light table, the two bump shaders and the
// bump scene's frame, plus the light-path counters the tube and warp scenes share.
#pragma once

#include <cstdint>

// 256 rows x 256 columns of radial light intensity, index row * 256 + column.
extern uint8_t LightTable[65536];
extern int32_t BumpPathX[100];
extern int32_t BumpPathY[70];

// Light-path counters and light position shared by the bump, tube and warp scenes.
extern int32_t LightPhaseX;
extern int32_t LightPhaseY;
extern int32_t LightX;
extern int32_t LightY;

// table[0..count-1] = trunc(cos(angle_i) * amplitude) over one turn.
void BuildCosineTable(int32_t* table, int count, int amplitude);
void BuildLightTable();
// Both shaders write rows 24..173, columns 1..318 of dest from a 320x200 height picture.
void ShadeBumpClamped(uint8_t* dest, const uint8_t* height, int32_t light_x, int32_t light_y);
void ShadeBumpLightTable(uint8_t* dest, const uint8_t* height, int32_t light_x, int32_t light_y);
void BumpSetup();
// Advances the light along its Lissajous path and shades height into the Screen.
void BumpFrame(const uint8_t* height);
