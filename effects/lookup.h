// Table-mapped texture: a fixed table maps every pixel of a 320x150 band to a texel of a
// 128x128 texture; a growing offset streams the texture through the mapping.
#pragma once

#include <cstdint>

inline constexpr int kLookupTextureBytes = 128 * 128;
inline constexpr int kLookupTableEntries = 64000;
// Screen byte of the band's first pixel (row 25) and the band's size (rows 25..174).
inline constexpr int kLookupBandStart = 8000;
inline constexpr int kLookupBandPixels = 48000;

// "bolle.pcx": texel (u, v) at v * 128 + u.
extern uint8_t LookupTexture[kLookupTextureBytes];
// "table.tbl": one 16-bit entry per pixel of a 320x200 frame; the low 14 bits are a texel index.
extern uint16_t LookupTable[kLookupTableEntries];
// Added to every entry before the lookup; only grows.
extern uint32_t LookupOffset;

// Loads the texture, its colours and the table.
void LookupSetup();
// Advances LookupOffset by step (128 or 129), calls poll (the music position poll; may be null),
// waits for a retrace and draws the band.
void LookupFrame(int32_t step, void (*poll)());
// The band alone at the current offset: Screen[8000 + k] from table entry k.
void lookup_draw();
