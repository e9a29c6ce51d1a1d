// Bitmap font: loading the glyph strip and drawing glyphs and texts into the Screen.
#include "video/font.h"

#include <cstring>

#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"

// Deviation: Water, font buffers
uint8_t FontBuffer[kFontBufferBytes];

namespace {

// Copies count glyph bytes to out, leaving those equal to key untouched. Eight pixels a step in
// a 64-bit word, with a mask of the bytes that are not the key: glyph rows are short (26 bytes
// in the show), and neither compiler vectorises a byte loop with a test well at that length.
void draw_keyed_row(uint8_t* out, const uint8_t* from, int32_t count, uint8_t key) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t keys = kOnes * key;
    // The word of the eight pixels from col, as they are to be drawn.
    const auto merged_word = [&](int32_t col) {
        uint64_t pixels;
        uint64_t under;
        std::memcpy(&pixels, from + col, 8);
        std::memcpy(&under, out + col, 8);
        const uint64_t diff = pixels ^ keys;
        // Bit 7 of each byte is set where the byte of diff is not 0; no carry leaves a byte.
        const uint64_t high = (((diff & kLow7) + kLow7) | diff) & ~kLow7;
        // Bit 7 spread over its byte, without a multiplication (slow in vector lanes).
        const uint64_t write = high | (high - (high >> 7));
        return (under & ~write) | (pixels & write);
    };
    if (count < 8) {
        for (int32_t col = 0; col < count; ++col) {
            if (from[col] != key) out[col] = from[col];
        }
        return;
    }
    // The last eight pixels, made before anything is stored: a load from bytes just stored in
    // part would stall. Their word overlaps the one before, and gives the same bytes there.
    const uint64_t last = merged_word(count - 8);
    for (int32_t col = 0; col + 8 <= count; col += 8) {
        const uint64_t word = merged_word(col);
        std::memcpy(out + col, &word, 8);
    }
    std::memcpy(out + count - 8, &last, 8);
}

// Deviation: Font
// Draws one glyph at (x, y) of the linear Screen. Positions are 32-bit so that a text running
// far off the frame is not folded back onto it by 16-bit wrapping.
template <bool kKeyed>
void draw_glyph(int32_t x, int32_t y, uint8_t code, int32_t w, int32_t h, uint8_t key) {
    if (w < 1 || h < 1) return;
    const int64_t source_start = (static_cast<int64_t>(code) - kFontFirstCode) * w * h;
    // Codes without a glyph in the font picture draw nothing: below 33, and those whose bytes
    // would reach past the decoded strip into the buffer's never-written tail (122..126 with the
    // show's 26x26 glyphs) or past the buffer itself.
    if (source_start < 0 ||
        source_start + static_cast<int64_t>(w) * h > static_cast<int64_t>(kFontPictureBytes)) {
        return;
    }
    const uint8_t* source = FontBuffer + source_start;
    int64_t target = static_cast<int64_t>(y) * kScreenWidth + x;
    constexpr auto kEnd = static_cast<int64_t>(kScreenBytes);
    const auto draw_row = [&](uint8_t* out, const uint8_t* from, int32_t count) {
        if (kKeyed) {
            draw_keyed_row(out, from, count, key);
        } else {
            std::memcpy(out, from, static_cast<std::size_t>(count));
        }
    };
    // A glyph wholly inside the frame, as texts nearly always are, needs no cut per row.
    if (target >= 0 && target + static_cast<int64_t>(h - 1) * kScreenWidth + w <= kEnd) {
        for (int32_t row = 0; row < h; ++row, source += w) {
            draw_row(Screen + target + static_cast<int64_t>(row) * kScreenWidth, source, w);
        }
        return;
    }
    for (int32_t row = 0; row < h; ++row, source += w, target += kScreenWidth) {
        // The layout stays linear (a glyph past column 319 runs into the next row); only bytes
        // outside the frame are not written: the row is cut to the columns inside it.
        const int64_t first = target < 0 ? -target : 0;
        const int64_t last = target + w > kEnd ? kEnd - target : w;
        if (first >= last) continue;
        const uint8_t* from = source + first;
        uint8_t* out = Screen + (target + first);
        draw_row(out, from, static_cast<int32_t>(last - first));
    }
}

template <bool kKeyed>
void draw_text(int16_t x, int16_t y, const char* text, int16_t w, int16_t h, uint8_t key) {
    if (text == nullptr || w < 1 || h < 1) return;
    const int32_t per_line = kScreenWidth / w;
    int32_t cx = x;
    int32_t cy = y;
    int32_t count = 0;
    for (const char* p = text; *p != 0; ++p) {
        const uint8_t c = static_cast<uint8_t>(*p);
        // The wrap test comes first: glyph per_line + 1 opens the next line, and a line break
        // on a full line moves down only once.
        if (c == kFontLineBreak || count == per_line) {
            cy += h;
            cx = x;
            count = 0;
        }
        if (c != kFontLineBreak) {
            draw_glyph<kKeyed>(cx, cy, c, w, h, key);
            cx += w;
            ++count;
        }
    }
}

}  // namespace

void font_load() {
    // The strip's lines are 26 pixels, so that a header's bytes per line applies to them; the
    // decoded bytes are the same for any width x height of this product.
    // Deviation: Missing pictures
    if (ArchiveStream* font = archive_open_entry("font1.pcx")) {
        pcx_decode(FontBuffer, font, kFontPictureWidth, kFontPictureHeight);
    }
}

void font_draw_glyph(int16_t x, int16_t y, uint8_t code, int16_t w, int16_t h, uint8_t key) {
    draw_glyph<true>(x, y, code, w, h, key);
}

void font_draw_text(int16_t x, int16_t y, const char* text, int16_t w, int16_t h, uint8_t key) {
    draw_text<true>(x, y, text, w, h, key);
}

void font_draw_glyph_opaque(int16_t x, int16_t y, uint8_t code, int16_t w, int16_t h) {
    draw_glyph<false>(x, y, code, w, h, 0);
}

void font_draw_text_opaque(int16_t x, int16_t y, const char* text, int16_t w, int16_t h) {
    draw_text<false>(x, y, text, w, h, 0);
}
