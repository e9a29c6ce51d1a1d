// PNG files through libpng: the recorder's frames, the desktop's screenshots and the data maker's
// pictures are all written here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What a PNG holds: its size, RGB or RGBA with 8 bits a channel, the pixel aspect it records and
// how hard zlib works.
struct PngLayout {
    int width = 0;
    int height = 0;
    int channels = 3;       // 3: RGB, 4: RGBA
    uint32_t aspect_x = 0;  // pHYs: pixels per unit across and down (0: no pHYs)
    uint32_t aspect_y = 0;
    int compression = -1;  // zlib's level, 0..9 (-1: libpng's default)
};

// Writes a PNG whose row y (width * channels bytes) is row(y), asked for once per row, top to
// bottom. False when the file cannot be written whole (errno as the failing call left it, 0 for
// a fault libpng found itself); the file begun is removed then (when it is a file of its own).
bool write_png(const std::string& path, const PngLayout& layout,
               const std::function<const uint8_t*(int y)>& row);

// Writes a 320x200 RGB frame (3 bytes a pixel) with the show's pixel aspect recorded, quickly
// compressed. False when the file cannot be written whole.
bool write_png_frame(const std::string& path, const uint8_t* rgb);
