// Projected tube: a per-pixel texel table made once at start-up, the texture flight frame and
// the lit surface frame that relights a fractal height map every frame.
#pragma once

#include <cstdint>

// Heap blocks made by SurfaceSetup and freed by SurfaceRelease.
extern uint16_t* SurfaceTable;     // 64000 entries, index y * 320 + x: texel seen there
extern uint8_t* SurfaceTexture;    // 65536 bytes, 256x256
extern uint8_t* SurfaceHeightMap;  // 65536 bytes, 256x256
// Added to every table entry; only its low 16 bits matter. Never reset.
extern uint32_t SurfaceOffset;
extern int32_t SurfacePath[72];

// Counts of the projection, for checks.
struct SurfaceBuildStats {
    uint32_t rings = 0;
    uint32_t points = 0;
};

// Allocates the three blocks (ending the program with exit code 255 if one fails), then builds
// the table, the light path and the height map.
void SurfaceSetup();
void BuildSurfaceTable(SurfaceBuildStats* stats = nullptr);
// Rows 25..174 of dest from SurfaceTexture through SurfaceTable, shifted by SurfaceOffset.
void DrawSurface(uint8_t* dest);
// Lights SurfaceHeightMap into SurfaceTexture with the light at (LightX, LightY).
void RelightSurface();
void TextureFlightFrame();
void SurfaceFrame();
void SurfaceRelease();
