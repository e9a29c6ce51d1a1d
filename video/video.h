// Screen operations built on the platform's VGA stand-in: row offsets, colour loads, the retrace
// wait, full-frame clear and copy.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// 256 entries of red, green, blue, each a 6-bit colour-table value.
using Palette = uint8_t[768];

// Entry y = y * 320, the byte offset of row y in the Screen.
extern int32_t RowOffsets[200];

void init_row_offsets();
// Index write, then red, green, blue unmasked (the colour table keeps the low six bits).
void dac_set_color(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
// Every entry with its own index write, 0..255 in order.
void dac_set_palette(const uint8_t* palette);
// Lets a retrace under way pass, then returns at the start of the next one.
void wait_retrace();
void clear_screen();
void show_picture(const uint8_t* picture);
