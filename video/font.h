// Bitmap font: fixed-size glyphs for codes 33..121 cut from one picture, drawn into the Screen
// with a transparent key colour; texts break lines on code 5 and wrap after 320 / w glyphs.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kFontBufferBytes = 64000;
// The font picture fills the first 60164 bytes of the buffer: 89 glyphs of 26x26.
inline constexpr uint32_t kFontPictureWidth = 26;
inline constexpr uint32_t kFontPictureHeight = 2314;
inline constexpr std::size_t kFontPictureBytes =
    std::size_t{kFontPictureWidth} * kFontPictureHeight;
// The glyph of code c starts at byte (c - 33) * w * h, w bytes a row.
extern uint8_t FontBuffer[kFontBufferBytes];

inline constexpr uint8_t kFontLineBreak = 5;
inline constexpr uint8_t kFontFirstCode = 33;

// Decodes "font1.pcx" (a strip 26 wide and 2314 high) into FontBuffer; no colours are loaded.
void font_load();
// Draws the glyph of code at (x, y), leaving pixels equal to key untouched. The Screen is
// addressed linearly (y * 320 + x); pixels that would fall outside its 64000 bytes, and glyphs
// that do not lie inside the decoded font picture (codes outside 33..121 at 26x26), are not drawn.
void font_draw_glyph(int16_t x, int16_t y, uint8_t code, int16_t w, int16_t h, uint8_t key);
void font_draw_text(int16_t x, int16_t y, const char* text, int16_t w, int16_t h, uint8_t key);
// As above, writing every glyph pixel.
void font_draw_glyph_opaque(int16_t x, int16_t y, uint8_t code, int16_t w, int16_t h);
void font_draw_text_opaque(int16_t x, int16_t y, const char* text, int16_t w, int16_t h);
