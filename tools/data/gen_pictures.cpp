// The full-screen scene pictures: painted in RGB with 2x2 supersampling, then reduced to their
// own 256-colour palettes.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/data/art.h"
#include "tools/data/generators.h"

namespace gen {

using art::Canvas;
using art::Field;
using art::hex;
using art::mix;
using art::Rgb;

namespace {

// Paints each scene as a function from screen position to colour and reduces the result to palette
// indices. Most generators build their masks or height fields first, hand a shading lambda to
// paint, and pass the canvas to finish; the voxel landscape fills its canvas directly. Within a
// shader, later layers cover earlier ones, so the order of the mixes is the depth order of the
// scene. No state is shared between generators, and all noise comes from fixed seeds.
constexpr int kW = 320, kH = 200;
constexpr double kAspect = 1.2;  // a VGA pixel is 1.2 times as tall as wide

// Calls shade at offsets 0.25 and 0.75 in both directions and averages the four colours. Shaders
// therefore work in coordinates where pixel (10, 20) has its centre at (10.5, 20.5). Sums above 1
// are not clamped here.
Canvas paint(const std::function<Rgb(double, double)>& shade) {
    Canvas c(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            Rgb sum;
            for (int s = 0; s < 4; ++s) {
                sum = sum + shade(x + 0.25 + 0.5 * (s & 1), y + 0.25 + 0.5 * (s >> 1));
            }
            c.at(x, y) = sum * 0.25;
        }
    }
    return c;
}

// The default of 255 colours fills entries 1..255, since quantise keeps entry 0 black.
Picture finish(const Canvas& c, int colours = 255) {
    Picture p;
    p.w = c.w;
    p.h = c.h;
    p.px = art::quantise(c, colours, p.pal);
    return p;
}

Rgb stars(double x, double y, uint32_t seed, double density = 0.996) {
    // Cutting to whole pixels gives all four subsamples the same hash, so a star fills its pixel
    // at full strength instead of being averaged away.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const double h = art::hash01(ix, iy, seed);
    if (h < density) return {};
    // Stretches the few hashes above the threshold back to 0..1: with density 0.996, a hash of
    // 0.998 gives b = 0.5 and a brightness of 0.65.
    const double b = (h - density) / (1 - density);
    return Rgb{0.6, 0.7, 1.0} * (0.3 + 0.7 * b);
}

// Chrome in the classic style: t is the height on the surface (1 top, -1 bottom), bent by the
// normal; above 0 it shows a sky, below a dark ground that glows orange at the horizon line.
Rgb chrome(double t, double ny) {
    // Screen y grows downward, so a normal facing up has a negative ny and moves t toward the sky;
    // t = 0.2 with ny = 0.5 becomes -0.6 and shows ground.
    t = t - 1.6 * ny;
    if (t > 0) return mix(hex(0xe8f0ff), hex(0x1838a0), std::pow(art::clamp01(t), 0.7));
    Rgb c = mix(hex(0x603018), hex(0x0a0410), art::clamp01(-t * 1.2));
    // The glow is strongest at t = 0, adding 0.8 of the orange, and falls to about 0.29 of it at t
    // = -0.1.
    return c + hex(0xffb050) * (0.8 * std::exp(t * 10));
}

// Height field of a mask with a rounded bevel of `width` pixels, and its normals.
struct Bevel {
    Field height;
    explicit Bevel(const Field& mask, int radius) : height(mask) {
        art::blur(height, radius, 3);
        for (std::size_t i = 0; i < height.v.size(); ++i) {
            // Blurred coverage of 0.5 or more reaches full height, and 0.125 gives 0.5.
            // Multiplying by the sharp mask brings the height back to zero outside the shape.
            height.v[i] = std::sqrt(art::clamp01(height.v[i] * 2.0 - 0.0)) * mask.v[i];
        }
    }
    // Takes central differences two pixels apart and leans the normal away from rising height, so
    // an upper edge gets a negative ny. With gx = 0.5, gy = 0 and depth 3, the vector (-1.5, 0, 1)
    // normalises to about (-0.83, 0, 0.55). The fixed z of 1 keeps the length from being zero.
    void normal(double x, double y, double depth, double& nx, double& ny, double& nz) const {
        const double gx = height.sample(x + 1, y) - height.sample(x - 1, y);
        const double gy = height.sample(x, y + 1) - height.sample(x, y - 1);
        nx = -gx * depth;
        ny = -gy * depth;
        nz = 1.0;
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= l;
        ny /= l;
        nz /= l;
    }
};

Field title_mask(double size, double y_baseline, double x_scale = 1.0) {
    Field m(kW, kH);
    // The width must be measured with the same font, size and stretch as the drawing below, or the
    // word would not be centred.
    const double w = art::text_width(art::kBoldFont, "SARVEL", size, x_scale);
    art::text_mask(m, art::kBoldFont, "SARVEL", size, (kW - w) / 2, y_baseline, x_scale);
    return m;
}

}  // namespace

// ---- emblem: a chrome ring and star over a dark glow ----

Picture make_emblem() {
    // Negative inside the shape, positive outside, measured in pixel widths with y stretched by
    // the aspect so that circles look round. The ring covers radii 65 to 83. The star's radius
    // runs from 22 to 62, with tips where cos(2a) is 1 or -1. Taking the minimum joins the two
    // shapes.
    auto shape_sdf = [](double x, double y) {
        const double dx = x - 160, dy = (y - 100) * kAspect;
        const double r = std::hypot(dx, dy);
        const double a = std::atan2(dy, dx);
        const double ring = std::fabs(r - 74) - 9;
        // A four-pointed star with concave sides.
        const double star_r = 22 + 40 * std::pow(std::fabs(std::cos(2 * a)), 6.0);
        const double star = r - star_r;
        return std::min(ring, star);
    };
    // Sampled at pixel centres, with a soft edge one pixel wide: a distance of -0.5 gives 1, 0
    // gives 0.5 and 0.5 gives 0. The shader below uses the same formula for cover, so relief and
    // visible outline agree.
    Field mask(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            mask.at(x, y) = art::clamp01(0.5 - shape_sdf(x + 0.5, y + 0.5));
    }
    Bevel bevel(mask, 3);
    Canvas c = paint([&](double x, double y) {
        const double dx = x - 160, dy = (y - 100) * kAspect;
        const double r = std::hypot(dx, dy);
        Rgb bg = mix(hex(0x281050), hex(0x000000), art::smoothstep(0, 190, r));
        // 1000 leaves 8 when divided by 16, so the vertical lines fall at x = 8, 24 and so on,
        // evenly spaced about the centre column 160.
        const double grid =
            (std::fmod(x + 1000, 16.0) < 1.0 || std::fmod(y + 1000, 16.0) < 1.0) ? 1 : 0;
        bg = bg + hex(0x201040) * (grid * (1 - art::smoothstep(40, 170, r)));
        const double d = shape_sdf(x, y);
        // Clamping the distance at zero stops the glow from growing inside the shape; outside it
        // drops to about a third after 10 pixels.
        bg = bg + hex(0x6040ff) * (0.55 * std::exp(-std::max(0.0, d) / 10.0));
        const double cover = art::clamp01(0.5 - d);
        if (cover <= 0) return bg;
        double nx, ny, nz;
        bevel.normal(x, y, 3.0, nx, ny, nz);
        // On flat metal t reaches zero at y = 107, which puts the chrome's horizon line slightly
        // below the middle of the emblem.
        Rgb metal = chrome(-(y - 100) / 70.0 + 0.1, ny);
        // The light comes from the upper left, toward the viewer. Without the clamp, the even
        // power would turn normals facing away into highlights too.
        const double spec = std::pow(std::max(0.0, -0.5 * nx - 0.6 * ny + 0.62 * nz), 30.0);
        metal = metal + Rgb{1, 1, 1} * spec;
        return mix(bg, metal, cover);
    });
    return finish(c);
}

// ---- title: chrome letters over a sun and a grid floor ----

Picture make_sarvel() {
    const Field mask = title_mask(60, 92);
    Bevel bevel(mask, 2);
    // The blur works on a copy, because the unblurred mask is still needed for the letters' edges.
    Field glow = mask;
    art::blur(glow, 5, 3);
    constexpr double kHorizon = 128;
    Canvas c = paint([&](double x, double y) {
        Rgb col;
        if (y < kHorizon) {
            const double t = y / kHorizon;
            col = mix(hex(0x06021a), hex(0x5a1060), std::pow(t, 1.5));
            // The sixth power keeps the rose tone near the horizon: halfway up the sky it
            // contributes less than 2 percent.
            col = mix(col, hex(0xe05070), std::pow(t, 6.0));
            col = col + stars(x, y, 3) * (1 - t);
            // The sun, cut by bands that thicken toward the horizon.
            const double dx = x - 160, dy = (y - 112) * kAspect;
            const double r = std::hypot(dx, dy);
            if (r < 62) {
                // Position within a 9-row stripe, counted upward from the horizon. The gap grows
                // from 0 at y = 86 to 5 rows at the horizon; at y = 107 it is 2.5, while band is
                // 3, so the sun is drawn there.
                const double band = std::fmod(kHorizon - y, 9.0);
                const double gap = (y > 86) ? (y - 86) / 42.0 * 5.0 : 0.0;
                if (band >= gap) {
                    const double s = art::clamp01((y - 50) / 78.0);
                    col = mix(col, mix(hex(0xfff070), hex(0xff3078), s), art::clamp01(62 - r));
                }
            }
            col = col + hex(0xff4080) * (0.25 * std::exp(-std::max(0.0, r - 62) / 18.0));
        } else {
            // Perspective floor: lines of constant depth and lines toward the vanishing point.
            const double depth = 2400.0 / (y - kHorizon + 6);
            // Turns the column into a sideways floor position, so equal steps on the floor shrink
            // on screen with distance. Column 160 stays at zero for every depth.
            const double fx = (x - 160) * depth / 160.0;
            const double gz = std::fabs(std::fmod(depth + 1000.0, 24.0) - 12.0);
            // fmod keeps the sign of its argument, so the offset makes fx positive first; being a
            // multiple of 24, it leaves a line on the centre column. The result is 12 on a cell
            // border and 0 in the middle of a cell.
            const double gx = std::fabs(std::fmod(fx + 1000.0 * 24.0, 24.0) - 12.0);
            // Line width grows with depth because a pixel covers more floor further away; for the
            // lines toward the vanishing point this comes to a constant 2.4 pixels on screen.
            const double width = 0.9 * depth / 60.0;
            const double line = std::max(art::smoothstep(12 - width * 1.5, 12, 12 - gz + 12 - 12),
                                         art::smoothstep(width, 0, 12 - gx));
            const double fade = art::clamp01((y - kHorizon) / 70.0);
            col = mix(hex(0x1a0628), hex(0x060010), fade);
            // Taking the larger strength instead of the sum keeps crossings no brighter than the
            // lines themselves.
            const double l = std::max(line, art::smoothstep(width * 1.6, 0, 12 - gz));
            col = col + hex(0xff40c0) * (l * (0.4 + 0.6 * fade));
            col = col + hex(0xff5090) * (0.35 * std::exp(-(y - kHorizon) / 6.0));
        }
        // Title glow, then the bevelled chrome letters.
        col = col + hex(0x60a0ff) * (0.5 * glow.sample(x, y - 2));
        // Fields hold their values at whole coordinates while the shader's pixel centres lie at
        // halves; the shift makes the centre of pixel 10 read column 10 exactly.
        const double cover = mask.sample(x - 0.5, y - 0.5);
        if (cover > 0) {
            double nx, ny, nz;
            bevel.normal(x, y, 3.5, nx, ny, nz);
            // Scaled to the letters: on flat faces the horizon line falls at about y = 73.6, with
            // sky above it and ground below.
            Rgb metal = chrome(-(y - 70) / 24.0 + 0.15, ny);
            const double spec = std::pow(std::max(0.0, -0.4 * nx - 0.7 * ny + 0.6 * nz), 24.0);
            metal = metal + Rgb{1, 1, 1} * (0.8 * spec);
            col = mix(col, metal, cover);
        }
        return col;
    });
    return finish(c);
}

// ---- second title: fire letters over copper bars, inside the band rows 24..173 ----

Picture make_sarvelic() {
    const Field mask = title_mask(62, 122, 1.05);
    // One blurred copy serves both the drop shadow and the dark rim; the sharp mask is kept for
    // the letters.
    Field outline = mask;
    art::blur(outline, 2, 2);
    Canvas c = paint([&](double x, double y) {
        if (y < 24 || y >= 174) return Rgb{};
        // Copper bars: smooth bands of colour that the wave scroller makes ripple.
        const double phase = (y - 24) / 150.0;
        // One bar about every 30 rows. The cube in the next step narrows the bright part, since a
        // value of 0.5 becomes 0.125.
        const double bar = 0.5 + 0.5 * std::sin(y * 0.21);
        Rgb col = mix(hex(0x08001a), mix(hex(0x2030a0), hex(0x30c0e0), phase), std::pow(bar, 3.0));
        // A slower wave of about 90 rows varies the bars between 40 and 100 percent, so they are
        // not all equally bright.
        col = col * (0.4 + 0.6 * std::pow(0.5 + 0.5 * std::sin(y * 0.07 + 1.0), 2.0));
        // Edge lines of the band.
        if (y < 26 || y >= 172) col = hex(0xe0e0ff);
        // Reading the outline four pixels up and to the left drops the shadow down and to the
        // right. It removes at most 85 percent of the light, so the bars still show through.
        const double shadow = outline.sample(x - 4, y - 4);
        col = col * (1 - 0.85 * art::clamp01(shadow * 1.8));
        // A blurred value of 0.4 already gives full black. The rim also lies under the letters, so
        // it has to be drawn before they cover its inner part.
        const double rim = art::clamp01(outline.sample(x, y) * 2.5);
        col = mix(col, hex(0x000000), rim);
        const double cover = mask.sample(x - 0.5, y - 0.5);
        if (cover > 0) {
            const double t = art::clamp01((y - 60) / 75.0);
            // Each blend starts where the one before ends, so pure yellow appears at t = 0.35 (y =
            // 86.25) and pure orange at t = 0.75 (y = 116.25).
            Rgb fire = mix(hex(0xfffff0), hex(0xffd020), art::smoothstep(0, 0.35, t));
            fire = mix(fire, hex(0xff5010), art::smoothstep(0.35, 0.75, t));
            fire = mix(fire, hex(0xa00018), art::smoothstep(0.75, 1.0, t));
            const double flicker = art::fbm(x / 6.0, y / 10.0, 3, 77);
            fire = fire * (0.8 + 0.35 * flicker);
            col = mix(col, fire, cover);
        }
        return col;
    });
    return finish(c);
}

// ---- first end picture: a ringed planet ----

Picture make_endfirst() {
    constexpr double kPx = 130, kPy = 104, kR = 62;
    // Ring plane: tilted ellipse around the planet.
    const double tilt = 0.32, cs = std::cos(-0.35), sn = std::sin(-0.35);
    // Undoes the ring's rotation and then its flattening, so that rr is a plain radius in the
    // ring's own plane. A point 32 pixels from the centre along the short axis gives v = 100 and
    // rr = 100, the same ring radius as one 100 pixels out along the long axis.
    auto ring_coords = [&](double x, double y, double& rr) {
        const double dx = x - kPx, dy = (y - kPy) * kAspect;
        const double u = dx * cs - dy * sn;
        const double v = (dx * sn + dy * cs) / tilt;
        rr = std::hypot(u, v);
        return v;  // v < 0: the far half of the ring
    };
    // Opacity by ring radius: zero outside 78..126, with edges that soften over 4 units and a
    // division at 100..104 that keeps a tenth. The product of two sines makes stripes of uneven
    // strength.
    auto ring_density = [](double rr) {
        if (rr < 78 || rr > 126) return 0.0;
        const double bands = 0.55 + 0.45 * std::sin(rr * 0.9) * std::sin(rr * 0.23 + 1.0);
        const double gap = (rr > 100 && rr < 104) ? 0.1 : 1.0;
        return bands * gap * art::smoothstep(78, 82, rr) * (1 - art::smoothstep(122, 126, rr));
    };
    Canvas c = paint([&](double x, double y) {
        const double neb = art::fbm(x / 70.0, y / 70.0, 5, 91);
        const double neb2 = art::fbm(x / 40.0 + 3, y / 40.0, 4, 92);
        // High powers leave only the noise peaks visible: a noise value of 0.5 shrinks to 0.125
        // and 0.0625, so most of the sky stays nearly black.
        Rgb col = hex(0x020008) + hex(0x502070) * (0.8 * std::pow(neb, 3.0)) +
                  hex(0x104070) * (0.6 * std::pow(neb2, 4.0));
        col = col + stars(x, y, 5, 0.994);
        double rr;
        const double v = ring_coords(x, y, rr);
        const Rgb ring_col = mix(hex(0x806040), hex(0xf0d8b0), art::clamp01((rr - 78) / 48.0));
        const double dx = x - kPx, dy = (y - kPy) * kAspect;
        const double d = std::hypot(dx, dy);
        // Far half of the ring behind the planet.
        if (v < 0) col = mix(col, ring_col, 0.85 * ring_density(rr));
        // The extra pixel leaves room for the soft edge below, which reaches zero at kR + 0.5.
        if (d < kR + 1) {
            const double nx = dx / kR, ny = dy / kR;
            // Just past the radius the difference turns negative; the clamp stops the square root
            // from producing NaN along the edge.
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            const double light = std::max(0.0, 0.7 * nx - 0.45 * ny + 0.55 * nz);
            // Noise bends the latitude before the sines turn it into stripes, so the bands waver
            // instead of running straight.
            const double lat = ny * 3.0 + 0.3 * art::fbm(nx * 4, ny * 12, 4, 93);
            Rgb surf = mix(hex(0xc08050), hex(0xf0d8a0), 0.5 + 0.5 * std::sin(lat * 5.0));
            surf = mix(surf, hex(0x804830), 0.4 * (0.5 + 0.5 * std::sin(lat * 13.0)));
            // The ring's shadow across the planet.
            double srr;
            // Looks up the ring 8 pixels left and 6 down, which moves its shadow right and up on
            // the planet. The returned side is ignored, so both halves cast a shadow, and full
            // density leaves 30 percent of the direct light.
            ring_coords(x - 8, y + 6, srr);
            const double shadow = 1 - 0.7 * ring_density(srr);
            Rgb lit = surf * (0.04 + 1.05 * light * shadow);
            // The fourth power holds the blue haze to the limb: where nz is 0.5 its factor is
            // already down to about 0.06.
            lit = lit + hex(0x4080ff) * (0.35 * std::pow(1 - nz, 4.0));
            col = mix(col, lit, art::clamp01(kR + 0.5 - d));
        } else {
            col = col + hex(0x4070ff) * (0.35 * std::exp(-(d - kR) / 5.0));
        }
        // The near half comes after the planet so that it passes in front. Its colour is scaled by
        // 1.3 at v = 0 and by 0.8 from v = 60 on.
        if (v >= 0) {
            const double dens = ring_density(rr);
            col = mix(col, ring_col * (0.5 + 0.5 * art::clamp01(1 - v / 60.0) + 0.3), 0.9 * dens);
        }
        // A small moon.
        const double md = std::hypot(x - 262, (y - 52) * kAspect);
        if (md < 12) {
            const double nx = (x - 262) / 12, ny = (y - 52) * kAspect / 12;
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            // Same light direction as the planet, so both bodies are lit from the same side.
            const double light = std::max(0.0, 0.7 * nx - 0.45 * ny + 0.55 * nz);
            col = mix(col,
                      hex(0xb0b0c0) * (0.05 + light * (0.8 + 0.2 * art::fbm(x / 3, y / 3, 3, 94))),
                      art::clamp01(12 - md));
        }
        return col;
    });
    return finish(c);
}

// ---- second end picture: a step pyramid in the desert at sunset ----

Picture make_mexico() {
    constexpr double kHorizon = 140;
    auto pyramid_top = [](double x) {
        // Nine terraces, a temple on top; returns the roof line's y at column x.
        const double dx = std::fabs(x - 160);
        if (dx < 14) return 44.0;
        // Each terrace is 11 pixels wide and 9 rows lower than the one inside it. At x = 200, dx
        // is 40, step is 2 and the roof line is 76.
        const double step = std::floor((dx - 14) / 11.0);
        // Beyond the ninth terrace the roof line lies far below the picture, so the test y >
        // pyramid_top(x) fails there.
        if (step > 8) return 1e9;
        return 58.0 + step * 9.0;
    };
    // Fixing the second noise coordinate turns the noise into a skyline that depends on x alone.
    // Subtracting raises the line, because smaller y is higher on screen.
    auto mesa = [](double x) {
        return 118 + 14 * art::fbm(x / 30.0, 0.5, 3, 101) -
               16 * art::smoothstep(0.5, 0.7, art::fbm(x / 60.0, 3.5, 2, 102));
    };
    // Tells whether a point lies in the trunk, its rounded top or one of two bent arms. s scales
    // the thickness and the arms' reach, while height sets the trunk and the length of the arms.
    auto cactus = [](double x, double y, double cx, double base, double height, double s) {
        const double trunk_w = 4 * s;
        bool in = std::fabs(x - cx) < trunk_w && y > base - height && y < base;
        if (std::hypot(x - cx, (y - (base - height)) * 1.0) < trunk_w) in = true;
        for (int side = -1; side <= 1; side += 2) {
            const double ax = cx + side * 11 * s;
            const double ay = base - height * 0.45;
            // Multiplying by side mirrors the comparison, so one test covers the stretch between
            // trunk and elbow on both sides.
            const bool arm_h =
                y > ay - 3 * s && y < ay + 3 * s && (x - cx) * side > 0 && (x - ax) * side < 0;
            const bool arm_v = std::fabs(x - ax) < 3 * s && y < ay + 3 * s &&
                               y > ay - height * (side > 0 ? 0.4 : 0.3);
            const bool arm_top =
                std::hypot(x - ax, y - (ay - height * (side > 0 ? 0.4 : 0.3))) < 3 * s;
            if (arm_h || arm_v || arm_top) in = true;
        }
        return in;
    };
    Canvas c = paint([&](double x, double y) {
        Rgb col;
        if (y < kHorizon) {
            const double t = y / kHorizon;
            col = mix(hex(0x1a0838), hex(0xa02848), std::pow(t, 1.2));
            col = mix(col, hex(0xffa030), std::pow(t, 4.0));
            const double d = std::hypot(x - 160, (y - 96) * kAspect);
            col = col + hex(0xffc050) * (0.45 * std::exp(-std::max(0.0, d - 48) / 30.0));
            if (d < 48.5)
                col = mix(col, mix(hex(0xfffac0), hex(0xffb040), art::clamp01(d / 48)),
                          art::clamp01(48.5 - d));
            const double cloud = art::fbm(x / 60.0, y / 5.0, 4, 103);
            col = mix(col, hex(0x701838) * (0.5 + t),
                      0.8 * art::smoothstep(0.6, 0.75, cloud) * (1 - t * 0.5));
            // The mesas cover 75 percent of the sky and sun behind them, which leaves them hazy
            // beside the solid pyramid.
            if (y > mesa(x)) col = mix(col, hex(0x702040), 0.75);
        } else {
            const double t = (y - kHorizon) / (kH - kHorizon);
            const double dune = art::fbm(x / 50.0, y / 8.0, 4, 104);
            col = mix(hex(0xb05030), hex(0x401020), t);
            col = col * (0.8 + 0.4 * dune);
            // A strip of reflected sunlight below the sun, fading sideways and toward the bottom
            // edge.
            col = col + hex(0xffa040) * (0.25 * std::exp(-std::fabs(x - 160) / 20.0) * (1 - t));
        }
        // Silhouettes: the pyramid with its stair, and cacti in the foreground.
        const Rgb shade = hex(0x180818);
        // Reaching two rows past the horizon sinks the base into the sand, so no strip of ground
        // colour separates them.
        if (y > pyramid_top(x) && y < kHorizon + 2) {
            const bool stair = std::fabs(x - 160) < 8 && y > 44;
            col = stair ? hex(0x281028) : shade;
            // Adding 90 keeps the argument positive above y = 58, and as a multiple of 9 it leaves
            // the thin lines on the terrace tops at 58, 67, 76 and so on.
            if (!stair && std::fmod(y - 58.0 + 90, 9.0) < 1.0) col = hex(0x301428);
        }
        if (cactus(x, y, 48, 196, 78, 1.3) || cactus(x, y, 276, 182, 52, 0.9) ||
            cactus(x, y, 232, 176, 26, 0.5)) {
            col = hex(0x0c040c);
        }
        return col;
    });
    return finish(c);
}

// ---- third end picture: a chrome sphere over a checkerboard ----

Picture make_end2nd() {
    struct V3 {
        double x, y, z;
    };
    auto sub = [](V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto norm = [&](V3 a) {
        const double l = std::sqrt(dot(a, a));
        return V3{a.x / l, a.y / l, a.z / l};
    };
    // The centre's height equals the radius, so the sphere rests on the floor plane y = 0.
    const V3 centre{0, 1.0, 6.0};
    const double radius = 1.0;
    const V3 sun = norm(V3{-0.6, 0.8, -0.4});
    // Returns the colour seen along a ray from o in direction d, calling itself for the
    // reflection; the std::function gives the lambda a name it can call. d must have unit length,
    // because the sphere equation below leaves out its squared length. From depth 3 on the sphere
    // is ignored, which bounds the recursion.
    std::function<Rgb(V3, V3, int)> trace = [&](V3 o, V3 d, int depth) -> Rgb {
        // Sphere.
        const V3 oc = sub(o, centre);
        // Half-coefficient form of the quadratic. A ray from (0, 1, 0) straight along z gives b =
        // -6, cc = 35 and disc = 1, so it meets the sphere at t = 5.
        const double b = dot(oc, d);
        const double cc = dot(oc, oc) - radius * radius;
        const double disc = b * b - cc;
        double t_sphere = 1e30;
        if (disc > 0) {
            const double t = -b - std::sqrt(disc);
            // The small lower limit keeps a reflected ray from hitting the surface point it starts
            // on. 1e30 stands for a miss.
            if (t > 1e-4) t_sphere = t;
        }
        // Only rays that clearly point down meet the floor; the threshold also keeps the division
        // away from zero.
        const double t_floor = d.y < -1e-6 ? -o.y / d.y : 1e30;
        if (t_sphere < t_floor && depth < 3) {
            const V3 p{o.x + d.x * t_sphere, o.y + d.y * t_sphere, o.z + d.z * t_sphere};
            const V3 n = norm(sub(p, centre));
            // Mirrors the ray about the normal. The result keeps unit length, as the next call of
            // trace requires.
            const double k = 2 * dot(d, n);
            const V3 r{d.x - k * n.x, d.y - k * n.y, d.z - k * n.z};
            Rgb refl = trace(p, r, depth + 1);
            const double spec = std::pow(std::max(0.0, dot(r, sun)), 60.0);
            return refl * 0.85 + hex(0x101830) + Rgb{1, 1, 1} * spec;
        }
        if (t_floor < 1e29) {
            const double px = o.x + d.x * t_floor, pz = o.z + d.z * t_floor;
            // floor keeps the tiles even across zero, where a plain cast would merge the two
            // around it. At px = -0.5, pz = 5.2 the sum is 4 and the tile is purple; at px = 0.5
            // it is 5 and the tile is light.
            const bool check =
                (static_cast<int>(std::floor(px)) + static_cast<int>(std::floor(pz))) & 1;
            Rgb base = check ? hex(0xe8e0f0) : hex(0x8010a0);
            // Shadow of the sphere, straight under it with a soft edge.
            const double sd = std::hypot(px - centre.x + sun.x * 0.7, pz - centre.z + sun.z * 0.7);
            // The shadow's centre is shifted away from the sun, to about (0.39, 6.26) on the
            // floor. Within 0.55 of it the floor keeps 35 percent of its colour, and beyond 1.1
            // all of it.
            base = base * (0.35 + 0.65 * art::smoothstep(0.55, 1.1, sd));
            // Distant tiles fade into the same pink that the sky has at d.y = 0, which hides the
            // seam at the horizon.
            const double fog = std::exp(-t_floor / 28.0);
            return mix(hex(0xf0a0c0), base, fog);
        }
        const double up = art::clamp01(d.y * 2.2);
        Rgb sky = mix(hex(0xf0a0c0), hex(0x102060), std::pow(up, 0.7));
        sky = sky + Rgb{1.0, 0.9, 0.7} * std::pow(std::max(0.0, dot(d, sun)), 200.0);
        return sky;
    };
    // The camera stands at height 1.3 and looks along z. Screen y is negated because world y
    // points up, and the added 0.05 tilts the view so that the horizon falls near row 110.
    Canvas c = paint([&](double x, double y) {
        const V3 d =
            norm(V3{(x - 160) / 200.0, -(y - 100) / (200.0 / kAspect) * 0.833 + 0.05, 1.0});
        return trace(V3{0, 1.3, 0}, d, 0);
    });
    return finish(c);
}

// ---- venus: the cloudy planet, a thin crescent lit by the sun ----

Picture make_venus() {
    constexpr double kCx = 190, kCy = 110, kR = 96;
    Canvas c = paint([&](double x, double y) {
        Rgb col = hex(0x000004) + stars(x, y, 9, 0.995);
        const double dx = x - kCx, dy = (y - kCy) * kAspect;
        const double d = std::hypot(dx, dy);
        // Points up and to the left, toward the glare drawn at (34, 40), so the lit crescent faces
        // the visible sun.
        const double lx = -0.85, ly = -0.35, lz = 0.40;
        if (d < kR + 1) {
            const double nx = dx / kR, ny = dy / kR;
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            const double light = std::max(0.0, nx * lx + ny * ly + nz * lz);
            // Cloud bands swirled by a second noise.
            const double warp = art::fbm(nx * 3 + 5, ny * 3, 4, 111);
            // The first noise shifts the lookup of the second, which curls the clouds; the larger
            // factor on ny flattens them into bands.
            const double clouds = art::fbm(nx * 4 + warp * 2.5, ny * 9 + warp, 5, 112);
            Rgb surf = mix(hex(0xa07030), hex(0xfff0c0), clouds);
            // Dims the surface further where light is below 0.35, so the night side ends up almost
            // black.
            const double terminator = art::smoothstep(0.0, 0.35, light);
            Rgb lit = surf * (0.02 + 1.1 * light) * (0.3 + 0.7 * terminator);
            lit = lit + hex(0xffc070) * (0.5 * std::pow(1 - nz, 3.0) *
                                         art::smoothstep(-0.2, 0.4, nx * lx + ny * ly));
            col = mix(col, lit, art::clamp01(kR + 0.5 - d));
        } else {
            // Compares the outward direction with the light, so the outer haze shows on the
            // sunward side and vanishes on the far one. d is at least kR + 1 here, so the division
            // cannot meet zero.
            const double facing = art::clamp01(0.5 + 0.8 * ((dx / d) * lx + (dy / d) * ly));
            col = col + hex(0xffa050) * (0.6 * facing * std::exp(-(d - kR) / 6.0));
        }
        // The sun's glare beyond the planet's limb.
        const double sd = std::hypot(x - 34, (y - 40) * kAspect);
        col = col + hex(0xfff0d0) * (0.9 * std::exp(-sd / 10.0)) +
              hex(0xff9040) * (0.25 * std::exp(-sd / 45.0));
        return col;
    });
    return finish(c);
}

// ---- second venus picture: the surface under a thick orange sky, voxel-rendered ----

Picture make_venus2() {
    constexpr int kMap = 512;
    Field height(kMap, kMap);
    for (int y = 0; y < kMap; ++y) {
        for (int x = 0; x < kMap; ++x) {
            // Periods 8 here and 4 below match 512 / 64 and 512 / 128, so the noise repeats
            // exactly once across the map.
            const double n = art::fbm(x / 64.0, y / 64.0, 6, 121, 8);
            // Folds the noise so that 0.5 becomes the crest and both extremes the valleys;
            // squaring it below sharpens the ridges.
            const double ridge = 1 - std::fabs(art::fbm(x / 128.0, y / 128.0, 3, 122, 4) * 2 - 1);
            height.at(x, y) = 0.6 * n + 0.5 * ridge * ridge;
        }
    }
    // A volcano far ahead.
    for (int y = 0; y < kMap; ++y) {
        for (int x = 0; x < kMap; ++x) {
            const double d = std::hypot(x - 236.0, y - 250.0);
            // A wide cone minus a narrow pit leaves a crater: the centre gains 0.4, while a point
            // 20 cells out gains about 0.54.
            height.at(x, y) += 0.9 * std::exp(-d / 45.0) - 0.5 * std::exp(-d / 8.0);
        }
    }
    Canvas c(kW, kH);
    constexpr double kHorizon = 70;
    constexpr double kRelief = 70.0, kFocal = 150.0;
    // Read only after the volcano is added, so the camera stands 22 units above the finished
    // ground near its position.
    const double kCameraHeight = height.sample(256, 22) * kRelief + 22.0;
    // Works column by column with one sample per pixel: the sky fills the whole column first, then
    // the terrain overwrites it from the bottom up.
    for (int x = 0; x < kW; ++x) {
        for (int y = 0; y < kH; ++y) {
            const double t = y / static_cast<double>(kH);
            c.at(x, y) =
                mix(hex(0x502010), hex(0xffb050), std::pow(art::clamp01(y / kHorizon), 1.3));
            const double cloud = art::fbm(x / 80.0, y / 8.0, 4, 123);
            c.at(x, y) =
                mix(c.at(x, y), hex(0xffd080), 0.35 * art::smoothstep(0.5, 0.8, cloud) * (1 - t));
        }
        // Ray over the height map from the camera, drawing each visible slice from below.
        double ybuffer = kH;
        const double dir = (x - 160) / 200.0;
        // Must run from near to far, since ybuffer records what nearer ground already covers.
        // Steps lengthen from about 0.5 to 2.3, because distant detail shrinks on screen.
        for (double z = 2.0; z < 440.0; z += 0.5 + z * 0.004) {
            const double mx = 256 + dir * z, my = 20 + z;
            // mx can fall below zero at the left edge of the view, and fmod would keep that sign;
            // adding four map widths makes it positive before wrapping.
            const double h =
                height.sample(std::fmod(mx + kMap * 4, kMap - 1.0), std::min(my, kMap - 1.0));
            // Perspective division: ground 22 units below the camera lands at row 136 for z = 50
            // and at row 85 for z = 220. Ground above the camera rises past the horizon row.
            const double screen_y = kHorizon + (kCameraHeight - h * kRelief) / z * kFocal;
            if (screen_y < ybuffer) {
                // Compares the height with a point two cells to the left: ground rising to the
                // right turns bright and ground falling to the right dark, as if lit from the
                // left.
                const double slope = h - height.sample(std::fmod(mx + kMap * 4 - 2, kMap - 1.0),
                                                       std::min(my, kMap - 1.0));
                Rgb ground = mix(hex(0x1a0604), hex(0xe07838), art::clamp01(0.45 + slope * 30));
                // The edges run from high to low, so the lava glow strengthens as h drops from
                // 0.40 to 0.30 and fills the hollows.
                const double lava =
                    art::smoothstep(0.40, 0.30, h) * (0.5 + 0.5 * art::fbm(mx / 6, my / 6, 2, 124));
                ground = ground + hex(0xff3000) * (0.9 * lava);
                const double haze = art::clamp01(z / 440.0);
                ground = mix(ground, hex(0xe09050), std::pow(haze, 1.4));
                // Paints only the rows not yet covered. With ybuffer at 200 and screen_y at 136.4,
                // rows 137 to 199 are filled and ybuffer becomes 137, so the next slice joins
                // without a gap.
                for (int yy = std::max(0, static_cast<int>(std::ceil(screen_y)));
                     yy < ybuffer && yy < kH; ++yy) {
                    c.at(x, yy) = ground;
                }
                ybuffer = std::max(0.0, std::ceil(screen_y));
            }
        }
    }
    return finish(c);
}

// ---- greetings background: dark and calm, index 255 left for the white names ----

Picture make_embref() {
    Canvas c = paint([&](double x, double y) {
        const double dx = x - 160, dy = (y - 100) * kAspect;
        const double r = std::hypot(dx, dy);
        // Two sine waves of weight 0.25 around 0.5 keep the blend factor within 0..1.
        const double plasma =
            0.5 + 0.25 * std::sin(x / 23.0 + std::sin(y / 31.0) * 2) + 0.25 * std::sin(r / 17.0);
        Rgb col = mix(hex(0x04021a), hex(0x281858), plasma);
        col = mix(col, hex(0x103050), 0.4 * art::fbm(x / 50.0, y / 50.0, 4, 131));
        // Faint rings of the emblem in the middle, kept dim under the names.
        const double ring = std::exp(-std::pow((r - 74) / 6.0, 2));
        // Radius 74 matches the middle of the emblem's ring.
        col = col + hex(0x3020a0) * (0.35 * ring);
        return col * 0.9;
    });
    // Limiting the reduction to 254 colours keeps the picture in entries 1..254.
    return finish(c, 254);
}

}  // namespace gen
