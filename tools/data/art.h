// Drawing helpers for the picture generators: fields of doubles, RGB canvases, deterministic
// noise, blurs, ramp palettes, colour quantisation and FreeType text masks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/pcx_writer.h"

namespace art {

inline constexpr double kPi = 3.141592653589793;

struct Rgb {
    double r = 0, g = 0, b = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }
inline Rgb mix(Rgb a, Rgb b, double t) { return a * (1.0 - t) + b * t; }
Rgb hex(uint32_t rgb);  // 0xRRGGBB

double clamp01(double v);
double smoothstep(double e0, double e1, double x);

// A width x height grid of doubles, row-major.
struct Field {
    int w = 0, h = 0;
    std::vector<double> v;
    Field() = default;
    Field(int width, int height, double fill = 0.0)
        : w(width), h(height), v(width * height, fill) {}
    double& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
    double at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
    // Bilinear sample with clamped edges.
    double sample(double x, double y) const;
};

struct Canvas {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    Canvas(int width, int height) : w(width), h(height), px(width * height) {}
    Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }
    void blend(int x, int y, Rgb c, double alpha);
};

// Integer hash noise: the same numbers on every machine and build.
uint32_t hash3(int32_t x, int32_t y, uint32_t seed);
double hash01(int32_t x, int32_t y, uint32_t seed);
// Smooth value noise; period > 0 wraps the lattice so the result tiles every `period` cells.
double value_noise(double x, double y, uint32_t seed, int period = 0);
// Sum of octaves, each twice the frequency and `gain` times the amplitude; result about 0..1.
double fbm(double x, double y, int octaves, uint32_t seed, int period = 0, double gain = 0.5);

// Separable box blur, `passes` times (three passes approximate a Gaussian); wrap or clamp.
void blur(Field& f, int radius, int passes, bool wrap = false);

// A ramp palette piece: entries first..last take the colours of `stops` spread evenly.
void ramp(pcx::Palette& pal, int first, int last, const std::vector<Rgb>& stops);
// Keeps a brightness ramp rising entry by entry where 6-bit rounding would dip it: a channel
// that falls at a dip is held at its previous value.
void make_monotone(pcx::Palette& pal);
// Stores a colour (components 0..1) as the byte whose top six bits are its 6-bit value.
void set_entry(pcx::Palette& pal, int index, Rgb c);
Rgb entry(const pcx::Palette& pal, int index);

// Maps a value 0..1 onto indices first..last, clamped.
uint8_t to_index(double t, int first, int last);

// Reduces an RGB canvas to `colours` palette entries 1..colours (entry 0 stays black) by median
// cut and k-means refinement over 6-bit colours, then maps every pixel to its nearest entry. The
// entries come in order of rising brightness, like the ramp palettes.
std::vector<uint8_t> quantise(const Canvas& c, int colours, pcx::Palette& pal);

// Coverage mask 0..1 of a text line rendered with FreeType at `pixel_size`, with its left end
// of baseline at (x, y) in a field of the given size. Returns the advance width in pixels.
double text_mask(Field& mask, const std::string& font_path, const std::string& text,
                 double pixel_size, double x, double y, double x_scale = 1.0);
// Width of a text line in pixels at `pixel_size`.
double text_width(const std::string& font_path, const std::string& text, double pixel_size,
                  double x_scale = 1.0);

inline const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const char* kSansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace art
