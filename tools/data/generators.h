// Makers of every entry of sarvel.dat: pictures, the font strip and the lookup table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"

namespace gen {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // palette indices, row-major
    pcx::Palette pal{};
};

// City at dusk, 320x100, palette a brightness ramp; `brightness` receives the picture's
// brightness field (0..1) for the reflection.
Picture make_city(std::vector<double>* brightness = nullptr);
// The city's reflection, 160x100, drawn for the city's palette.
Picture make_mouse(const std::vector<double>& city_brightness);
// 26x2314 font strip: codes 33..121, strokes 255, outline 0, background 1.
Picture make_font();
Picture make_bolle();
// 64000 little-endian 16-bit texel indices of the tunnel.
std::vector<uint8_t> make_table();
Picture make_talvorn();
Picture make_flash();
Picture make_emblem();
Picture make_sarvel();
Picture make_sarvelic();
Picture make_endfirst();
Picture make_mexico();
Picture make_end2nd();
Picture make_venus();
Picture make_venus2();
Picture make_embref();

// All sixteen entries, in the order the archive stores them.
std::vector<archive::Entry> make_all_entries();

}  // namespace gen
