// Writes 8-bit, single-plane, run-length-encoded PCX pictures (ZSoft version 5) with the 0x0C
// marker and a 768-byte palette at the end: the form the show's picture reader expects.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pcx {

using Palette = std::array<uint8_t, 768>;  // 256 entries of red, green, blue, 0..255 each

inline void put_u16(std::vector<uint8_t>& out, std::size_t at, unsigned v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// The whole file for a width x height picture of palette indices in row order. Lines are an even
// number of bytes, as the format asks: an odd width gets a pad byte of 0 at the end of each line.
// Runs never cross a line end, and a value of 192 or more is always written as a run.
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& pixels, int width, int height,
                                   const Palette& palette) {
    if (width <= 0 || height <= 0 || width > 65534 || height > 65535) {
        throw std::invalid_argument("pcx: picture size out of range");
    }
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::invalid_argument("pcx: pixel count does not match the size");
    }
    std::vector<uint8_t> out(128, 0);
    out[0] = 0x0A;  // ZSoft
    out[1] = 5;     // version 3.0 and later: 256-colour palette at the end
    out[2] = 1;     // run-length encoding
    out[3] = 8;     // bits per pixel per plane
    put_u16(out, 4, 0);
    put_u16(out, 6, 0);
    put_u16(out, 8, static_cast<unsigned>(width - 1));
    put_u16(out, 10, static_cast<unsigned>(height - 1));
    put_u16(out, 12, 72);  // dots per inch, informative only
    put_u16(out, 14, 72);
    out[65] = 1;  // planes
    const int bytes_per_line = width + width % 2;
    put_u16(out, 66, static_cast<unsigned>(bytes_per_line));
    put_u16(out, 68, 1);                             // colour palette
    put_u16(out, 70, static_cast<unsigned>(width));  // screen size, informative only
    put_u16(out, 72, static_cast<unsigned>(height));

    std::vector<uint8_t> row(static_cast<std::size_t>(bytes_per_line), 0);
    for (int y = 0; y < height; ++y) {
        const auto first = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width;
        std::copy(first, first + width, row.begin());
        int x = 0;
        while (x < bytes_per_line) {
            const uint8_t v = row[x];
            int run = 1;
            while (x + run < bytes_per_line && run < 63 && row[x + run] == v) ++run;
            if (run > 1 || v >= 192) {
                out.push_back(static_cast<uint8_t>(192 + run));
            }
            out.push_back(v);
            x += run;
        }
    }
    out.push_back(0x0C);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

}  // namespace pcx
