// Closing blur: every pass blends the band with the row below and two samples of it that move
// apart by one column per pass; passes never build on each other.
#include "effects/closing.h"

#include <cstring>

namespace {

// Two neighbouring pixels as one 16-bit word. Loads and stores go through memcpy, so the
// pixel order within the word is the same both ways on any byte order.
uint16_t pixel_pair(const uint8_t* p) {
    uint16_t pair;
    std::memcpy(&pair, p, sizeof pair);
    return pair;
}

}  // namespace

void closing_blur_pass(const uint8_t* picture, int pass) {
    for (int r = 23; r <= 174; ++r) {
        const uint8_t* row = picture + RowOffsets[r];
        const uint8_t* below = picture + RowOffsets[r + 1];
        uint8_t* out = Screen + RowOffsets[r];
        // Two pixels a step, each in its own byte of a 16-bit word: four bytes sum to at most
        // 1020, so the sums of the low and of the high bytes are made apart and shifted back
        // into place. Both compilers turn this into 16-bit vector lanes with no widening; the
        // plain byte loop costs WebAssembly three times as much, in the shuffles that widen
        // its bytes.
        for (int x = 0; x < 320; x += 2) {
            // below[x - pass] and below[x + pass] leave the row on purpose: the reads stay in
            // bytes 7360..56638 of the picture.
            const unsigned a = pixel_pair(row + x);
            const unsigned b = pixel_pair(below + x);
            const unsigned c = pixel_pair(below + x - pass);
            const unsigned d = pixel_pair(below + x + pass);
            const unsigned low = (a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF);
            const unsigned high = (a >> 8) + (b >> 8) + (c >> 8) + (d >> 8);
            const auto pair = static_cast<uint16_t>((low >> 2) | ((high >> 2) << 8));
            std::memcpy(out + x, &pair, sizeof pair);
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
        // Deviation: Closing smear
        // Whole frames are presented: each pass holds the Screen until a refresh has shown it.
        wait_retrace();
    }
    show_picture(ClosingPicture);
    delay_ms(kClosingPauseMs);
}
