// Wave scroller: a still picture's band of rows 24..173 redrawn each frame with every pixel pushed
// right by one of four distances from a small sine table.
#pragma once

#include <cstdint>

// Entry i = trunc(16 sin(s_i)), s stepping by 0.0098125 in single precision: 0..15.
extern uint8_t WaveTable[320];
// Frames drawn so far; never reset.
extern int32_t WaveCounter;

void BuildWaveTable();
// Advances WaveCounter and draws the displaced band of the 320x200 picture into the Screen.
void WaveFrame(const uint8_t* picture);
