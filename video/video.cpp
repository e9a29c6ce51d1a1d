// Screen operations: row offsets, colour loads, retrace wait, clear and copy.
#include "video/video.h"

#include <cstring>

// Sets colour-table entries through index and data writes and fills or overwrites the whole
// Screen; RowOffsets holds zeros until init_row_offsets has run.
int32_t RowOffsets[200];

void init_row_offsets() {
    for (int y = 0; y < 200; ++y) RowOffsets[y] = y * 320;
}

void dac_set_color(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    dac_write_index(index);
    dac_write_data(r);
    dac_write_data(g);
    dac_write_data(b);
}

void dac_set_palette(const uint8_t* palette) {
    for (int i = 0; i < 256; ++i) {
        // Entry 255 reads bytes 765..767, so palette must hold 768 bytes.
        dac_set_color(static_cast<uint8_t>(i), palette[3 * i], palette[3 * i + 1],
                      palette[3 * i + 2]);
    }
}

void wait_retrace() {
    // Without this loop, a second call within the same retrace would return at once.
    while (in_vertical_retrace()) {
    }
    while (!in_vertical_retrace()) {
    }
}

void clear_screen() { std::memset(Screen, 0, kScreenBytes); }

// picture must hold kScreenBytes bytes and not overlap Screen, as memcpy requires.
void show_picture(const uint8_t* picture) { std::memcpy(Screen, picture, kScreenBytes); }
