// The icon from the emblem: its ring (radius 74, 18 wide) and four-pointed star (radius 22 to
// 62) sit at the middle of the 320x200 picture, in units of a pixel's width.
#include "tools/data/icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace icon {

namespace {

constexpr double kCentreX = 160, kCentreY = 100;
constexpr double kAspect = 1.2;  // a VGA pixel is 1.2 times as tall as wide
constexpr double kRingRadius = 74, kRingHalfWidth = 9;
// The badge reaches a little past the ring, into its glow.
constexpr double kBadgeRadius = kRingRadius + kRingHalfWidth + 5;
constexpr int kSamples = 8;  // per icon pixel and axis

double star_radius(double angle) { return 22 + 40 * std::pow(std::fabs(std::cos(2 * angle)), 6.0); }

std::array<double, 3> colour_at(const gen::Picture& p, int x, int y) {
    x = std::clamp(x, 0, p.w - 1);
    y = std::clamp(y, 0, p.h - 1);
    const uint8_t index = p.px[static_cast<std::size_t>(y) * p.w + x];
    return {static_cast<double>(p.pal[index * 3]), static_cast<double>(p.pal[index * 3 + 1]),
            static_cast<double>(p.pal[index * 3 + 2])};
}

// The emblem's colour where the picture shows the point (dx, dy) from its middle, in units of a
// pixel's width.
std::array<double, 3> shown_at(const gen::Picture& p, double dx, double dy) {
    return colour_at(p, static_cast<int>(std::floor(kCentreX + dx)),
                     static_cast<int>(std::floor(kCentreY + dy / kAspect)));
}

std::string hex(const std::array<double, 3>& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(c[0])),
                  static_cast<int>(std::lround(c[1])), static_cast<int>(std::lround(c[2])));
    return text;
}

// The mean colour of the emblem's metal (inside the ring band) between two heights.
std::array<double, 3> ring_colour(const gen::Picture& p, double from_dy, double to_dy) {
    std::array<double, 3> sum{};
    int count = 0;
    for (int y = 0; y < p.h; ++y) {
        const double dy = (y + 0.5 - kCentreY) * kAspect;
        if (dy < from_dy || dy >= to_dy) continue;
        for (int x = 0; x < p.w; ++x) {
            const double dx = x + 0.5 - kCentreX;
            if (std::fabs(std::hypot(dx, dy) - kRingRadius) > kRingHalfWidth - 2) continue;
            const auto c = colour_at(p, x, y);
            for (int k = 0; k < 3; ++k) sum[k] += c[k];
            ++count;
        }
    }
    if (count == 0) return {128, 128, 128};
    for (double& v : sum) v /= count;
    return sum;
}

}  // namespace

std::vector<uint8_t> raster(const gen::Picture& emblem, int size) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    const double unit = 2 * kBadgeRadius / size;  // emblem units per icon pixel
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::array<double, 3> sum{};
            int inside = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double dx = (x + (sx + 0.5) / kSamples) * unit - kBadgeRadius;
                    const double dy = (y + (sy + 0.5) / kSamples) * unit - kBadgeRadius;
                    if (std::hypot(dx, dy) > kBadgeRadius) continue;
                    const auto c = shown_at(emblem, dx, dy);
                    for (int k = 0; k < 3; ++k) sum[k] += c[k];
                    ++inside;
                }
            }
            uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (inside == 0) continue;
            for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::lround(sum[k] / inside));
            out[3] = static_cast<uint8_t>(std::lround(255.0 * inside / (kSamples * kSamples)));
        }
    }
    return rgba;
}

std::string svg(const gen::Picture& emblem) {
    const double c = kBadgeRadius;
    char number[64];
    auto fmt = [&](double v) {
        std::snprintf(number, sizeof number, "%.2f", v);
        return std::string(number);
    };
    // The glow behind the shapes, from the middle of the picture out to the badge's edge.
    // (Between the star's arms and the ring, where nothing covers the glow.)
    const double between = std::sqrt(0.5) * (kRingRadius - kRingHalfWidth - 14);
    const std::string glow_in = hex(shown_at(emblem, between, between));
    const std::string glow_mid = hex(shown_at(emblem, 0, -(kRingRadius + kRingHalfWidth + 2)));
    const std::string glow_out = hex(shown_at(emblem, -kBadgeRadius + 1, 0));
    // The metal: sky above, the dark ground and its orange horizon below, as the picture has it.
    const std::string metal_top = hex(ring_colour(emblem, -100, -55));
    const std::string metal_upper = hex(ring_colour(emblem, -30, -10));
    const std::string metal_lower = hex(ring_colour(emblem, 10, 30));
    const std::string metal_bottom = hex(ring_colour(emblem, 55, 100));
    std::string star;
    constexpr int kPoints = 720;
    for (int i = 0; i < kPoints; ++i) {
        const double a = 2 * 3.141592653589793 * i / kPoints;
        const double r = star_radius(a);
        star += i == 0 ? 'M' : 'L';
        star += fmt(c + r * std::cos(a));
        star += ',';
        star += fmt(c + r * std::sin(a));
    }
    star += "Z";
    const double outer = kRingRadius + kRingHalfWidth;
    const double inner = kRingRadius - kRingHalfWidth;
    const std::string size = fmt(2 * c);
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size +
           "\" viewBox=\"0 0 " + size + " " + size + "\">\n";
    out += "  <title>Sarvel</title>\n";
    out += "  <defs>\n";
    out += "    <radialGradient id=\"glow\" cx=\"" + fmt(c) + "\" cy=\"" + fmt(c) + "\" r=\"" +
           fmt(c) + "\" gradientUnits=\"userSpaceOnUse\">\n";
    out += "      <stop offset=\"0\" stop-color=\"" + glow_in + "\"/>\n";
    out += "      <stop offset=\"0.94\" stop-color=\"" + glow_mid + "\"/>\n";
    out += "      <stop offset=\"1\" stop-color=\"" + glow_out + "\"/>\n";
    out += "    </radialGradient>\n";
    out += "    <linearGradient id=\"metal\" x1=\"0\" y1=\"" + fmt(c - outer) +
           "\" x2=\"0\" y2=\"" + fmt(c + outer) + "\" gradientUnits=\"userSpaceOnUse\">\n";
    out += "      <stop offset=\"0\" stop-color=\"" + metal_top + "\"/>\n";
    out += "      <stop offset=\"0.45\" stop-color=\"" + metal_upper + "\"/>\n";
    out += "      <stop offset=\"0.55\" stop-color=\"" + metal_lower + "\"/>\n";
    out += "      <stop offset=\"1\" stop-color=\"" + metal_bottom + "\"/>\n";
    out += "    </linearGradient>\n";
    out += "  </defs>\n";
    out += "  <circle cx=\"" + fmt(c) + "\" cy=\"" + fmt(c) + "\" r=\"" + fmt(c) +
           "\" fill=\"url(#glow)\"/>\n";
    // The ring as the band between two circles.
    out += "  <path fill=\"url(#metal)\" fill-rule=\"evenodd\" d=\"M" + fmt(c - outer) + "," +
           fmt(c) + "a" + fmt(outer) + "," + fmt(outer) + " 0 1,0 " + fmt(2 * outer) + ",0a" +
           fmt(outer) + "," + fmt(outer) + " 0 1,0 " + fmt(-2 * outer) + ",0ZM" + fmt(c - inner) +
           "," + fmt(c) + "a" + fmt(inner) + "," + fmt(inner) + " 0 1,0 " + fmt(2 * inner) + ",0a" +
           fmt(inner) + "," + fmt(inner) + " 0 1,0 " + fmt(-2 * inner) + ",0Z\"/>\n";
    out += "  <path fill=\"url(#metal)\" d=\"" + star + "\"/>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace icon
