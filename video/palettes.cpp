// Palette generators: a cosine ramp with a 55th-power highlight, and a cosine blue ramp.
// Every rounding (float vs double, truncation toward zero) matches the show's tables exactly.
#include "video/palettes.h"

#include <cmath>
#include <cstdint>

Palette ComputedPalette;

void BuildComputedPalette(uint8_t* palette) {
    for (int e = 0; e < 256; ++e) {
        const int n = 256 - e;
        const double a = static_cast<double>(n) * 0.001953125 * 3.141592653589793;
        // The cosine is kept as a float: the linear terms below use the rounded value.
        const float c = static_cast<float>(std::cos(a));
        const double cd = static_cast<double>(c);
        const double p = std::pow(cd, 55.0);
        int red = static_cast<int>(40.0 * p + 18.0 * cd);
        int green = static_cast<int>(40.0 * p + 22.0 * cd);
        int blue = static_cast<int>(40.0 * p + 40.0 * cd);
        if (red > 63) red = 63;
        if (green > 63) green = 63;
        if (blue > 63) blue = 63;
        palette[3 * e] = static_cast<uint8_t>(red);
        palette[3 * e + 1] = static_cast<uint8_t>(green);
        palette[3 * e + 2] = static_cast<uint8_t>(blue);
    }
}

void LoadRampPalette() {
    for (int i = 0; i < 128; ++i) dac_set_color(static_cast<uint8_t>(i), 0, 0, 0);
    const double k = static_cast<double>(1.8f);
    const float step = static_cast<float>(3.141592653589793 / 256.0);
    float s = 0.0f;
    for (int i = 128; i < 256; ++i) {
        const double c = std::cos(static_cast<double>(s));
        const double v = 128.0 - 0.5 * ((k * c + 128.0) + 128.0 * c);
        // Truncation toward zero keeps the slightly negative first entries black.
        const uint8_t blue = static_cast<uint8_t>(static_cast<int>(v));
        const uint8_t rg = static_cast<uint8_t>(static_cast<int>(blue * 0.4));
        dac_set_color(static_cast<uint8_t>(i), rg, rg, blue);
        s = s + step;
    }
}
