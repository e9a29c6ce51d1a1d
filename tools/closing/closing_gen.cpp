// Makes the closing picture and its palette: a glowing ring emblem with a four-pointed star and
// "THE END" in stroked capitals, written as a C++ source that defines both arrays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kFirstRow = 37;  // content lies in rows 37..158, background index 0
constexpr int kLastRow = 158;

struct Segment {
    double x0, y0, x1, y1;
};

double segment_distance(const Segment& s, double px, double py) {
    const double dx = s.x1 - s.x0;
    const double dy = s.y1 - s.y0;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = s.x0 + t * dx - px;
    const double ey = s.y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Strokes of the capitals in a unit box (x 0..1 left to right, y 0..1 top to bottom).
std::vector<Segment> glyph(char c) {
    // clang-format off
    switch (c) {
        case 'T': return {{0, 0, 1, 0}, {0.5, 0, 0.5, 1}};
        case 'H': return {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 0.5, 1, 0.5}};
        case 'E': return {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0.5, 0.75, 0.5}, {0, 1, 1, 1}};
        case 'N': return {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 1}};
        case 'D':
            return {{0, 0, 0, 1}, {0, 0, 0.6, 0}, {0.6, 0, 1, 0.3}, {1, 0.3, 1, 0.7},
                    {1, 0.7, 0.6, 1}, {0.6, 1, 0, 1}};
        default: return {};
    }
    // clang-format on
}

// Brightness of a stroke at distance d: full inside the half width, then a soft halo.
double stroke_light(double d, double half_width, double glow, double glow_peak) {
    if (d <= half_width) return 1.0;
    const double g = 1.0 - (d - half_width) / glow;
    return g > 0.0 ? glow_peak * g * g : 0.0;
}

void draw_picture(std::vector<double>& light) {
    // Lettering: 20x30 capitals, 8 pixels apart, a wider gap between the words.
    const char* text = "THE END";
    constexpr double kLetterW = 20.0, kLetterH = 30.0, kGap = 8.0, kSpace = 18.0;
    constexpr double kTop = 116.0;
    double total = 0.0;
    for (const char* p = text; *p; ++p) total += (*p == ' ') ? kSpace : kLetterW + kGap;
    total -= kGap;
    std::vector<Segment> strokes;
    double left = (kWidth - total) / 2.0;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') {
            left += kSpace;
            continue;
        }
        for (const Segment& s : glyph(*p)) {
            strokes.push_back({left + s.x0 * kLetterW, kTop + s.y0 * kLetterH,
                               left + s.x1 * kLetterW, kTop + s.y1 * kLetterH});
        }
        left += kLetterW + kGap;
    }
    // Emblem: a ring around a four-pointed star, above a thin rule.
    constexpr double kCx = 160.0, kCy = 72.0, kRing = 25.0;
    const Segment rule_left{84.0, 104.0, 132.0, 104.0};
    const Segment rule_right{188.0, 104.0, 236.0, 104.0};

    for (int y = kFirstRow; y <= kLastRow; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double best = 0.0;
            for (const Segment& s : strokes) {
                // The letters shade from white at the top to a warm glow at the foot.
                const double shade = 1.0 - 0.22 * std::clamp((py - kTop) / kLetterH, 0.0, 1.0);
                best = std::max(best,
                                shade * stroke_light(segment_distance(s, px, py), 2.1, 7.0, 0.55));
            }
            const double rx = px - kCx, ry = py - kCy;
            const double radius = std::sqrt(rx * rx + ry * ry);
            best = std::max(best, 0.92 * stroke_light(std::fabs(radius - kRing), 1.6, 9.0, 0.6));
            // Star: brightness from a 4-armed astroid-like falloff, |x|^0.5 + |y|^0.5 < r^0.5.
            const double star = std::sqrt(std::fabs(rx)) + std::sqrt(std::fabs(ry));
            const double star_r = std::sqrt(19.0);
            if (star < star_r) {
                best = std::max(best, std::pow(1.0 - star / star_r, 0.6));
            }
            // A soft core glow in the middle of the ring.
            best = std::max(best, 0.35 * std::max(0.0, 1.0 - radius / 20.0));
            for (const Segment* s : {&rule_left, &rule_right}) {
                const double fade = 1.0 - std::fabs(px - kCx) / 80.0;
                best = std::max(best,
                                fade * stroke_light(segment_distance(*s, px, py), 0.6, 3.0, 0.45));
            }
            light[y * kWidth + x] = std::clamp(best, 0.0, 1.0);
        }
    }
}

// Black through deep blue, violet and rose gold to white: no channel ever falls, so brightness
// rises with the index and averaged indices read as blended colours.
void make_palette(uint8_t* palette) {
    struct Key {
        double t, r, g, b;
    };
    const Key keys[] = {{0.0, 0.0, 0.0, 0.0},
                        {0.25, 0.05, 0.02, 0.38},
                        {0.5, 0.55, 0.12, 0.62},
                        {0.75, 1.0, 0.58, 0.64},
                        {1.0, 1.0, 1.0, 1.0}};
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        int k = 0;
        while (k < 3 && t > keys[k + 1].t) ++k;
        const Key& a = keys[k];
        const Key& b = keys[k + 1];
        const double f = (t - a.t) / (b.t - a.t);
        const double rgb[3] = {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
        for (int c = 0; c < 3; ++c) {
            palette[3 * i + c] =
                static_cast<uint8_t>(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 63.0));
        }
    }
}

void write_array(std::FILE* out, const char* declaration, const uint8_t* bytes, int count) {
    std::fprintf(out, "%s = {\n", declaration);
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "%s%u,", (i % 24 == 0) ? "    " : "", bytes[i]);
        if (i % 24 == 23 || i == count - 1) std::fputc('\n', out);
    }
    std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    std::vector<double> light(kWidth * kHeight, 0.0);
    draw_picture(light);
    std::vector<uint8_t> picture(kWidth * kHeight, 0);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        picture[i] = static_cast<uint8_t>(std::lround(light[i] * 255.0));
    }
    uint8_t palette[768];
    make_palette(palette);

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "closing_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Generated by tools/closing/closing_gen: the closing picture and its "
                 "palette.\n#include \"effects/closing.h\"\n\n");
    write_array(out, "const uint8_t ClosingPicture[64000]", picture.data(), kWidth * kHeight);
    std::fprintf(out, "\n");
    write_array(out, "const uint8_t ClosingPalette[768]", palette, 768);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "closing_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
