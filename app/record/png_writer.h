// One frame of the show as a PNG file.
#pragma once

#include <cstdint>
#include <string>

// Writes a 320x200 RGB frame (3 bytes a pixel) with the show's pixel aspect recorded. False
// when the file cannot be written whole.
bool write_png_frame(const std::string& path, const uint8_t* rgb);
