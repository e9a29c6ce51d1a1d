// Entries whose pixel values mean something to an effect: the city and its reflection
// (brightness ramps), the font strip, the tunnel texture and table, the bump heights and the
// flash. Everything is computed from fixed seeds.
#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include FT_FREETYPE_H

#include "tools/data/art.h"
#include "tools/data/generators.h"

namespace gen {

using art::Field;
using art::hex;
using art::Rgb;

namespace {

Picture from_field(const Field& f, const pcx::Palette& pal, int first = 0, int last = 255) {
    Picture p;
    p.w = f.w;
    p.h = f.h;
    p.pal = pal;
    p.px.resize(f.v.size());
    for (std::size_t i = 0; i < f.v.size(); ++i) p.px[i] = art::to_index(f.v[i], first, last);
    return p;
}

pcx::Palette city_palette() {
    pcx::Palette pal{};
    art::ramp(pal, 0, 255,
              {hex(0x000000), hex(0x080a24), hex(0x1a1848), hex(0x3c2060), hex(0x78306c),
               hex(0xc04c5c), hex(0xf08a3c), hex(0xffc860), hex(0xfff0c0), hex(0xffffff)});
    art::make_monotone(pal);
    return pal;
}

}  // namespace

// ---- city at dusk and its reflection ----

Picture make_city(std::vector<double>* brightness) {
    constexpr int kW = 320, kH = 100;
    Field f(kW, kH);
    // Sky: dark at the top, a rose glow over the horizon, thin cloud streaks.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double t = y / 99.0;
            double v = 0.10 + 0.42 * std::pow(t, 1.6);
            const double cloud = art::fbm(x / 48.0, y / 6.0, 4, 11);
            v += 0.10 * art::smoothstep(0.55, 0.8, cloud) * (0.3 + t);
            if (y < 60 && art::hash01(x, y, 7) > 0.993) v = 0.55 + 0.4 * art::hash01(x, y, 8);
            f.at(x, y) = v;
        }
    }
    // Moon with a halo and a few dark seas.
    const double mx = 258, my = 20, mr = 11;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double d = std::hypot(x - mx, (y - my) * 1.0);
            double v = f.at(x, y) + 0.22 * std::exp(-std::max(0.0, d - mr) / 14.0);
            if (d < mr + 0.5) {
                const double seas = art::fbm(x / 5.0, y / 5.0, 3, 21);
                v = 0.97 - 0.10 * art::smoothstep(0.45, 0.7, seas);
                v = v * art::clamp01(mr + 0.5 - d) + f.at(x, y) * (1 - art::clamp01(mr + 0.5 - d));
            }
            f.at(x, y) = std::min(v, 1.0);
        }
    }
    // Two rows of buildings: hazy far ones, dark near ones with lit windows.
    struct Layer {
        uint32_t seed;
        int min_w, max_w, min_h, max_h;
        double body, window_on, window_lit;
    };
    const Layer layers[2] = {{101, 7, 16, 22, 52, 0.30, 0.25, 0.52},
                             {202, 12, 30, 26, 70, 0.05, 0.42, 0.86}};
    for (const Layer& L : layers) {
        int x = -static_cast<int>(art::hash3(0, 0, L.seed) % 10);
        int b = 0;
        while (x < kW) {
            const int bw =
                L.min_w + static_cast<int>(art::hash3(b, 1, L.seed) % (L.max_w - L.min_w + 1));
            int bh = L.min_h + static_cast<int>(art::hash3(b, 2, L.seed) % (L.max_h - L.min_h + 1));
            const bool tower = L.seed == 202 && x > 130 && x < 170;
            if (tower) bh = 84;
            const int top = kH - bh;
            const bool stepped = art::hash3(b, 3, L.seed) % 3 == 0;
            const bool antenna = art::hash3(b, 4, L.seed) % 4 == 0 || tower;
            for (int yy = top; yy < kH; ++yy) {
                int inset = 0;
                if (stepped && yy < top + 6) inset = 3;
                if (tower) inset = std::max(0, (top + 30 - yy) / 6);
                for (int xx = x + inset; xx < x + bw - inset; ++xx) {
                    if (xx < 0 || xx >= kW) continue;
                    double v = L.body + (xx == x + inset ? 0.05 : 0.0);
                    const int wx = xx - x - inset - 2;
                    const int wy = yy - top - 3;
                    if (wx >= 0 && wy >= 0 && xx < x + bw - inset - 2 && wx % 4 < 2 && wy % 4 < 2 &&
                        yy < kH - 2) {
                        const double on = art::hash01(b * 97 + wx / 4, wy / 4, L.seed + 5);
                        if (on < L.window_on) {
                            v = L.window_lit + 0.12 * art::hash01(wx / 4, wy / 4 + b, L.seed + 6);
                        }
                    }
                    f.at(xx, yy) = v;
                }
            }
            if (antenna) {
                const int ax = x + bw / 2;
                const int len = tower ? 16 : 6;
                for (int yy = std::max(0, top - len); yy < top; ++yy) {
                    if (ax >= 0 && ax < kW) f.at(ax, yy) = L.body + 0.03;
                }
                if (ax >= 0 && ax < kW && top - len >= 0) f.at(ax, top - len) = 0.8;
            }
            x += bw + static_cast<int>(art::hash3(b, 5, L.seed) % 3);
            ++b;
        }
    }
    // The quay along the water.
    for (int x = 0; x < kW; ++x) {
        f.at(x, kH - 1) = 0.12;
        f.at(x, kH - 2) = std::max(f.at(x, kH - 2), 0.04);
    }
    if (brightness != nullptr) *brightness = f.v;
    return from_field(f, city_palette());
}

Picture make_mouse(const std::vector<double>& city) {
    constexpr int kW = 160, kH = 100;
    Field src(320, 100);
    src.v = city;
    Field f(kW, kH);
    for (int y = 0; y < kH; ++y) {
        // The reflection is foreshortened: row y of the water mirrors city row 99 - 1.6 y.
        const double sy = std::max(0.0, 98.0 - y * 1.6);
        const double wobble = 1.2 * std::sin(y * 0.9) + 0.6 * std::sin(y * 2.3 + 1.0);
        for (int x = 0; x < kW; ++x) {
            double sum = 0.0;
            // Squeezed to half width, smeared sideways like light on moving water.
            for (int k = -2; k <= 2; ++k) sum += src.sample(2.0 * x + 0.5 + k + wobble, sy);
            double v = sum / 5.0;
            // Lights stretch into long glints on water: the brightest source within a few rows.
            double light = 0.0;
            for (int k = -4; k <= 4; ++k)
                light = std::max(light, src.sample(2.0 * x + 0.5 + wobble, sy + k));
            const double streak = art::fbm(x / 20.0, y / 1.5, 3, 31);
            v = v * (0.85 + 0.3 * streak) +
                0.55 * art::smoothstep(0.6, 0.95, light) * (0.6 + 0.6 * streak);
            f.at(x, y) = art::clamp01(v);
        }
    }
    return from_field(f, city_palette());
}

// ---- the font strip ----

Picture make_font() {
    constexpr int kCell = 26;
    constexpr int kGlyphs = 89;  // codes 33..121
    Picture p;
    p.w = kCell;
    p.h = kCell * kGlyphs;
    p.px.assign(static_cast<std::size_t>(p.w) * p.h, 1);
    art::set_entry(p.pal, 0, hex(0x000000));
    art::set_entry(p.pal, 1, hex(0x404040));
    for (int i = 2; i < 255; ++i) art::set_entry(p.pal, i, hex(0x808080));
    art::set_entry(p.pal, 255, hex(0xffffff));

    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(lib, art::kBoldFont, 0, &face) != 0) {
        FT_Done_FreeType(lib);
        throw std::runtime_error(std::string("cannot load the font ") + art::kBoldFont);
    }
    // As large as the cell allows with the descenders inside it, and widened a quarter so that
    // the fixed 26-pixel advance does not leave wide gaps between letters.
    constexpr int kPixelSize = 24;
    constexpr int kBaseline = 19;      // row of the baseline within the cell
    constexpr int kInner = kCell - 2;  // room for the stroke inside a 1-pixel outline
    for (int k = 0; k < kGlyphs; ++k) {
        const unsigned code = 33u + static_cast<unsigned>(k);
        double x_scale = 1.25;
        std::vector<uint8_t> stroke(kCell * kCell, 0);
        for (int attempt = 0; attempt < 4; ++attempt) {
            FT_Set_Pixel_Sizes(face, 0, kPixelSize);
            FT_Matrix m{static_cast<FT_Fixed>(std::lround(x_scale * 65536)), 0, 0, 0x10000};
            FT_Set_Transform(face, &m, nullptr);
            if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) break;
            const FT_Bitmap& bm = face->glyph->bitmap;
            if (static_cast<int>(bm.width) > kInner) {
                x_scale *= static_cast<double>(kInner) / bm.width;
                continue;
            }
            const int ox = (kCell - static_cast<int>(bm.width)) / 2;
            const int oy = kBaseline - face->glyph->bitmap_top;
            std::fill(stroke.begin(), stroke.end(), 0);
            for (unsigned r = 0; r < bm.rows; ++r) {
                for (unsigned c = 0; c < bm.width; ++c) {
                    const int x = ox + static_cast<int>(c);
                    const int y = std::clamp(oy + static_cast<int>(r), 1, kCell - 2);
                    if (bm.buffer[r * bm.pitch + c] >= 112) stroke[y * kCell + x] = 1;
                }
            }
            break;
        }
        FT_Set_Transform(face, nullptr, nullptr);
        uint8_t* cell = p.px.data() + static_cast<std::size_t>(k) * kCell * kCell;
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                if (stroke[y * kCell + x]) {
                    cell[y * kCell + x] = 255;
                    continue;
                }
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy) {
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < kCell && ny < kCell &&
                            stroke[ny * kCell + nx]) {
                            near = true;
                        }
                    }
                }
                if (near) cell[y * kCell + x] = 0;
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return p;
}

// ---- tunnel texture and table ----

Picture make_bolle() {
    constexpr int kN = 128;
    Field f(kN, kN);
    // A dark, slowly varying wall: noise on a lattice that wraps every 128 texels.
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) {
            f.at(x, y) = 0.10 + 0.16 * art::fbm(x / 16.0, y / 16.0, 4, 41, 8);
        }
    }
    // Glossy bubbles on a jittered 4x4 grid, placed with wrap-around so the tile is seamless.
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 4; ++gx) {
            const double cx = gx * 32 + 16 + (gy % 2) * 16 + (art::hash01(gx, gy, 51) - 0.5) * 8;
            const double cy = gy * 32 + 16 + (art::hash01(gx, gy, 52) - 0.5) * 8;
            const double r = 9.0 + 6.0 * art::hash01(gx, gy, 53);
            for (int y = 0; y < kN; ++y) {
                for (int x = 0; x < kN; ++x) {
                    double dx = x + 0.5 - cx;
                    double dy = y + 0.5 - cy;
                    dx -= kN * std::round(dx / kN);
                    dy -= kN * std::round(dy / kN);
                    const double d = std::hypot(dx, dy);
                    if (d > r + 2.5) continue;
                    // Soft dark ring around each bubble, then the lit sphere.
                    double v = f.at(x, y) * art::smoothstep(r - 0.5, r + 2.5, d);
                    if (d < r) {
                        const double nx = dx / r, ny = dy / r;
                        const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
                        const double lx = -0.5, ly = -0.6, lz = 0.62;
                        const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
                        const double rz = 2 * nz * (nx * lx + ny * ly + nz * lz) - lz;
                        const double spec = std::pow(std::max(0.0, rz), 24.0);
                        const double rim = std::pow(1 - nz, 3.0) * 0.35;
                        const double s = 0.16 + 0.55 * diffuse + rim + 0.6 * spec;
                        const double edge = art::clamp01(r - d);
                        v = v * (1 - edge) + s * edge;
                    }
                    f.at(x, y) = v;
                }
            }
        }
    }
    pcx::Palette pal{};
    art::ramp(pal, 0, 255,
              {hex(0x000000), hex(0x061030), hex(0x0c2a6a), hex(0x1a6aa8), hex(0x3ab0d0),
               hex(0x9ae8f0), hex(0xffffff)});
    return from_field(f, pal);
}

std::vector<uint8_t> make_table() {
    constexpr int kW = 320, kH = 200;
    // The band shows table rows 0..149: the tunnel's centre sits in their middle.
    constexpr double kCx = 159.5, kCy = 74.5;
    constexpr double kAspect = 1.2;  // VGA pixels are 1.2 times as tall as wide
    constexpr double kDepth = 2400.0;
    std::vector<uint8_t> out;
    out.reserve(kW * kH * 2);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double dx = x - kCx;
            const double dy = (y - kCy) * kAspect;
            const double r = std::max(std::hypot(dx, dy), 1.0);
            const double a = std::atan2(dy, dx) / (2 * art::kPi) + 0.5;  // 0..1
            // Two turns of the texture around the wall; depth grows toward the centre, so a
            // larger row offset pulls the wall toward the viewer.
            const int u = static_cast<int>(std::floor(a * 256.0)) & 127;
            const int v = static_cast<int>(std::floor(kDepth / r)) & 127;
            const unsigned t = static_cast<unsigned>(v * 128 + u);
            out.push_back(static_cast<uint8_t>(t & 0xFF));
            out.push_back(static_cast<uint8_t>(t >> 8));
        }
    }
    return out;
}

// ---- bump heights ----

Picture make_talvorn() {
    constexpr int kW = 320, kH = 200;
    constexpr double kCx = 160, kCy = 99;
    Field f(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Rolling stone ground.
            double h = 0.22 + 0.22 * art::fbm(x / 40.0, y / 40.0, 5, 61);
            const double dx = x - kCx, dy = (y - kCy) * 1.2;
            const double r = std::hypot(dx, dy);
            const double a = std::atan2(dy, dx);
            // A raised medallion with a rim, a sunken field and an eight-rayed star.
            const double disc = 1.0 - art::smoothstep(78, 84, r);
            const double rim = std::exp(-std::pow((r - 74) / 4.0, 2));
            const double field = 1.0 - art::smoothstep(60, 64, r);
            const double rays =
                std::pow(0.5 + 0.5 * std::cos(a * 8), 6.0) * (1.0 - art::smoothstep(20, 58, r));
            const double hub = 1.0 - art::smoothstep(10, 18, r);
            h += 0.18 * disc + 0.16 * rim - 0.10 * field + 0.30 * rays * field + 0.28 * hub;
            // Studs around the rim.
            const double stud_angle = std::round(a / (art::kPi / 12)) * (art::kPi / 12);
            const double sx = kCx + 68 * std::cos(stud_angle),
                         sy = kCy + 68 * std::sin(stud_angle) / 1.2;
            const double sd = std::hypot(x - sx, (y - sy) * 1.2);
            if (sd < 4.5) h += 0.10 * std::sqrt(1 - (sd / 4.5) * (sd / 4.5));
            // Grooved border panels left and right.
            const double panel = (1.0 - art::smoothstep(-2, 2, std::fabs(dx) - 150)) *
                                 art::smoothstep(96, 100, std::fabs(dx));
            h += 0.08 * panel * (0.5 + 0.5 * std::sin(y * 0.5));
            f.at(x, y) = h;
        }
    }
    art::blur(f, 1, 3);
    double lo = 1e9, hi = -1e9;
    for (double v : f.v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    for (double& v : f.v) v = (v - lo) / (hi - lo);
    pcx::Palette pal{};
    art::ramp(pal, 0, 255,
              {hex(0x000000), hex(0x201006), hex(0x5a3414), hex(0x9a6428), hex(0xd0a050),
               hex(0xf0dc98), hex(0xfffff0)});
    art::make_monotone(pal);
    return from_field(f, pal);
}

// ---- flash ----

// Lowest index of the burst: in the lit tube's ramp this is (10, 10, 27) of 63.
constexpr int kFlashFirstIndex = 208;

Picture make_flash() {
    constexpr int kW = 320, kH = 200;
    Field f(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double dx = x - 159.5, dy = (y - 99.5) * 1.2;
            const double r = std::hypot(dx, dy);
            const double a = std::atan2(dy, dx);
            // A white-hot core, a wide glow and soft rays: brightness falls smoothly outward,
            // so under any palette the picture is a burst of concentric bands, never noise.
            const double core = 1.0 - art::smoothstep(8, 30, r);
            const double glow = std::exp(-r / 70.0);
            const double rays = std::pow(0.5 + 0.5 * std::cos(a * 7 + 0.4), 10.0) +
                                0.6 * std::pow(0.5 + 0.5 * std::cos(a * 11 - 1.1), 16.0);
            const double v = core + 0.78 * glow + 0.35 * rays * std::exp(-r / 150.0);
            // Effects that redraw only the band of rows 24..174, and bump and warp that leave
            // its first and last columns, keep the rest of a flash on screen until the scene
            // ends: there the flash is index 0, black in every palette.
            const bool kept = y < 25 || y > 173 || x == 0 || x == kW - 1;
            f.at(x, y) = kept ? -1.0 : art::clamp01(0.3 + 0.9 * v);
        }
    }
    // The flash is shown through whatever colours the scene has loaded, and every palette of
    // the show rises in brightness towards its top entries (the ramp of the lit tube is black
    // below 148): so the burst uses only the top of the index range, and is a flash in each.
    pcx::Palette pal{};
    art::ramp(pal, 0, 255,
              {hex(0x000000), hex(0x0a1440), hex(0x3050a0), hex(0xa0c0f0), hex(0xffffff)});
    art::make_monotone(pal);
    Picture p = from_field(f, pal, kFlashFirstIndex, 255);
    for (std::size_t i = 0; i < f.v.size(); ++i) {
        if (f.v[i] < 0.0) p.px[i] = 0;
    }
    return p;
}

}  // namespace gen
