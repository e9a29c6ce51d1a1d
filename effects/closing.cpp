// Closing blur: every pass blends the band with the row below and two samples of it that move
// apart by one column per pass; passes never build on each other.
#include "effects/closing.h"

void closing_blur_pass(const uint8_t* picture, int pass) {
    for (int r = 23; r <= 174; ++r) {
        const uint8_t* row = picture + RowOffsets[r];
        const uint8_t* below = picture + RowOffsets[r + 1];
        uint8_t* out = Screen + RowOffsets[r];
        for (int x = 0; x < 320; ++x) {
            // below[x - pass] and below[x + pass] leave the row on purpose: the reads stay in
            // bytes 7360..56638 of the picture.
            const unsigned sum = row[x] + below[x] + below[x - pass] + below[x + pass];
            out[x] = static_cast<uint8_t>(sum >> 2);
        }
    }
}

void ClosingBlur(const uint8_t* picture) {
    for (int pass = 0; pass < kClosingPasses; ++pass) closing_blur_pass(picture, pass);
}

void ShowClosingPicture() {
    wait_retrace();
    dac_set_palette(ClosingPalette);
    for (int pass = 0; pass < kClosingPasses; ++pass) {
        closing_blur_pass(ClosingPicture, pass);
        // Whole frames are presented: each pass holds the Screen until a refresh has shown it.
        wait_retrace();
    }
    show_picture(ClosingPicture);
    delay_ms(5000);
}
