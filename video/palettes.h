// The two computed palettes: the blue ramp with a white highlight kept in memory for three
// scenes, and the half-black blue ramp written straight into the colour table.
#pragma once

#include "video/video.h"

// Built once at start-up by BuildComputedPalette; only read afterwards.
extern Palette ComputedPalette;

// Fills all 256 entries of palette (6-bit components).
void BuildComputedPalette(uint8_t* palette);
// Sets colour-table entries 0..255 in ascending order: 0..127 black, 128..255 rising to blue.
void LoadRampPalette();
