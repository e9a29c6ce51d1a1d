// Drawing helpers for the picture generators.
#include "tools/data/art.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace art {

// Takes red from bits 16 to 23, green from 8 to 15 and blue from the low byte, ignoring higher
// bits: 0xFF8000 gives 1.0, about 0.502 and 0.
Rgb hex(uint32_t rgb) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Eases from 0 at e0 to 1 at e1 with flat ends, so x = 2.5 between 0 and 10 gives 0.15625. The
// edges must differ because their distance is the divisor; passing e0 above e1 gives a falling
// curve.
double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// Bilinear lookup in a field that must not be empty. Positions outside are pulled to the border,
// so edge values extend outwards, and after that clamp the int casts round down as floor would.
double Field::sample(double x, double y) const {
    x = std::clamp(x, 0.0, static_cast<double>(w - 1));
    y = std::clamp(y, 0.0, static_cast<double>(h - 1));
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    // In the last column or row the second neighbour falls back to the first, which keeps the read
    // inside the field.
    const int x1 = std::min(x0 + 1, w - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

void Canvas::blend(int x, int y, Rgb c, double alpha) {
    // Pixels off the canvas are dropped, so a shape may be drawn across the border without
    // clipping it first.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    Rgb& p = at(x, y);
    p = mix(p, c, clamp01(alpha));
}

// Mixes a lattice point and a seed in unsigned arithmetic, where overflow wraps by definition, so
// negative coordinates are valid and the same input gives the same value on every run.
uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 13)) * 0xC2B2AE35u;
    h ^= static_cast<uint32_t>(y) * 0x27D4EB2Fu;
    h = (h ^ (h >> 15)) * 0x165667B1u;
    return h ^ (h >> 16);
}

// Dividing by 2^32 keeps the result at or above 0 and strictly below 1.
double hash01(int32_t x, int32_t y, uint32_t seed) { return hash3(x, y, seed) / 4294967296.0; }

// Blends the hashed values of the four lattice corners around the point. With a positive period
// the corners repeat after that many cells on both axes, so the noise tiles; zero or less leaves
// it unbounded.
double value_noise(double x, double y, uint32_t seed, int period) {
    // floor keeps cells even below zero: -0.3 belongs to cell -1 at fraction 0.7, where a plain
    // cast would give cell 0.
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    int32_t x0 = static_cast<int32_t>(fx);
    int32_t y0 = static_cast<int32_t>(fy);
    int32_t x1 = x0 + 1;
    int32_t y1 = y0 + 1;
    if (period > 0) {
        // C++ remainders keep the sign of the dividend, hence the second step: with period 4, -1
        // becomes 3.
        auto wrap = [period](int32_t v) { return ((v % period) + period) % period; };
        x0 = wrap(x0);
        x1 = wrap(x1);
        y0 = wrap(y0);
        y1 = wrap(y1);
    }
    double tx = x - fx;
    double ty = y - fy;
    // This fade curve has zero slope and curvature at 0 and 1, so neighbouring cells join without
    // visible creases.
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    const double a = hash01(x0, y0, seed);
    const double b = hash01(x1, y0, seed);
    const double c = hash01(x0, y1, seed);
    const double d = hash01(x1, y1, seed);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Sums octaves of value_noise, each at twice the frequency and gain times the amplitude of the one
// before. Dividing by the summed amplitudes, 1.75 for three octaves at gain 0.5, brings the result
// back to the range of a single octave. At least one octave is needed, or that divisor is 0.
double fbm(double x, double y, int octaves, uint32_t seed, int period, double gain) {
    double sum = 0.0;
    double amplitude = 1.0;
    double norm = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += value_noise(x, y, seed + static_cast<uint32_t>(o) * 1013u, period) * amplitude;
        norm += amplitude;
        amplitude *= gain;
        x *= 2.0;
        y *= 2.0;
        // The coordinates have just doubled, so the period must double too for every octave to
        // tile over the same input span.
        if (period > 0) period *= 2;
    }
    return sum / norm;
}

namespace {

void blur_line(std::vector<double>& line, int radius, bool wrap) {
    const int n = static_cast<int>(line.size());
    // Results go to a separate line because later positions still need the unblurred values of
    // earlier ones.
    std::vector<double> out(n);
    const double scale = 1.0 / (2 * radius + 1);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = -radius; k <= radius; ++k) {
            int j = i + k;
            if (wrap) {
                // Wrapping reads from the opposite end, which keeps a tiling field seamless; the
                // clamped branch repeats the end value instead.
                j = ((j % n) + n) % n;
            } else {
                j = std::clamp(j, 0, n - 1);
            }
            sum += line[j];
        }
        out[i] = sum * scale;
    }
    line.swap(out);
}

}  // namespace

// Averages along rows and then along columns, which equals a square box of 2 * radius + 1 cells a
// side at less cost. Repeated passes bring the box closer to a Gaussian. A radius of 0 or less
// leaves the field as it is.
void blur(Field& f, int radius, int passes, bool wrap) {
    if (radius <= 0) return;
    std::vector<double> line;
    for (int p = 0; p < passes; ++p) {
        line.resize(f.w);
        for (int y = 0; y < f.h; ++y) {
            for (int x = 0; x < f.w; ++x) line[x] = f.at(x, y);
            blur_line(line, radius, wrap);
            for (int x = 0; x < f.w; ++x) f.at(x, y) = line[x];
        }
        line.resize(f.h);
        for (int x = 0; x < f.w; ++x) {
            for (int y = 0; y < f.h; ++y) line[y] = f.at(x, y);
            blur_line(line, radius, wrap);
            for (int y = 0; y < f.h; ++y) f.at(x, y) = line[y];
        }
    }
}

void set_entry(pcx::Palette& pal, int index, Rgb c) {
    const double comps[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        const int six = static_cast<int>(std::lround(clamp01(comps[k]) * 63.0));
        // Widens six bits to eight by repeating the top two bits at the bottom, so 63 becomes 255
        // and 32 becomes 130. Shifting right by 2 returns the six-bit value exactly, which entry()
        // and the luma functions rely on.
        pal[index * 3 + k] = static_cast<uint8_t>((six << 2) | (six >> 4));
    }
}

Rgb entry(const pcx::Palette& pal, int index) {
    return {(pal[index * 3] >> 2) / 63.0, (pal[index * 3 + 1] >> 2) / 63.0,
            (pal[index * 3 + 2] >> 2) / 63.0};
}

// Spreads the stops evenly over entries first to last, both included; stops must hold at least one
// colour. With three stops over entries 0 to 4, entry 3 gets t = 1.5, halfway between the second
// and third stops.
void ramp(pcx::Palette& pal, int first, int last, const std::vector<Rgb>& stops) {
    const int n = last - first;
    for (int i = first; i <= last; ++i) {
        if (stops.size() == 1 || n == 0) {
            set_entry(pal, i, stops.front());
            continue;
        }
        const double t = static_cast<double>(i - first) / n * (stops.size() - 1);
        // The last entry has t equal to the final stop's index, so k is held one lower and the
        // blend fraction becomes 1 instead of reading past the end.
        const int k = std::min(static_cast<int>(t), static_cast<int>(stops.size()) - 2);
        set_entry(pal, i, mix(stops[k], stops[k + 1], t - k));
    }
}

// Raises entries so that brightness never falls with the index. Going upwards matters, as each
// entry is compared with its already adjusted predecessor.
void make_monotone(pcx::Palette& pal) {
    auto luma = [&](int i) {
        return 0.30 * (pal[i * 3] >> 2) + 0.59 * (pal[i * 3 + 1] >> 2) +
               0.11 * (pal[i * 3 + 2] >> 2);
    };
    for (int i = 1; i < 256; ++i) {
        // Luma is recomputed after each channel, so no more channels are lifted than needed. After
        // (20, 20, 20), the entry (10, 20, 25) has luma 17.55; raising red to 20 gives 20.55 and
        // the loop stops.
        for (int k = 0; k < 3 && luma(i) < luma(i - 1); ++k) {
            if ((pal[i * 3 + k] >> 2) < (pal[(i - 1) * 3 + k] >> 2))
                pal[i * 3 + k] = pal[(i - 1) * 3 + k];
        }
    }
}

// Maps 0..1 onto first..last, rounding to the nearest: 0.5 over 16..31 gives 23.5 and so 24. first
// must not exceed last, as std::clamp requires.
uint8_t to_index(double t, int first, int last) {
    const double v = first + clamp01(t) * (last - first);
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), first, last));
}

namespace {

struct Colour6 {
    int c[3];
    double weight;
};

struct Box {
    std::vector<int> members;  // indices into the distinct colour list
    double score = 0.0;
};

int key6(const int c[3]) { return (c[0] << 12) | (c[1] << 6) | c[2]; }

}  // namespace

// Reduces the canvas to black at entry 0 plus at most `colours` further entries, and returns one
// index per pixel. Since indices are bytes, `colours` can be at most 255. Median cut picks the
// starting colours, k-means refines them, and a final sort renumbers them.
std::vector<uint8_t> quantise(const Canvas& canvas, int colours, pcx::Palette& pal) {
    pal.fill(0);
    // Distinct 6-bit colours with their pixel counts, in key order so the result is stable.
    std::map<int, double> counts;
    std::vector<int> pixel_keys(canvas.px.size());
    for (std::size_t i = 0; i < canvas.px.size(); ++i) {
        const Rgb& p = canvas.px[i];
        int c[3] = {static_cast<int>(std::lround(clamp01(p.r) * 63.0)),
                    static_cast<int>(std::lround(clamp01(p.g) * 63.0)),
                    static_cast<int>(std::lround(clamp01(p.b) * 63.0))};
        pixel_keys[i] = key6(c);
        counts[pixel_keys[i]] += 1.0;
    }
    std::vector<Colour6> distinct;
    for (const auto& [k, n] : counts) {
        distinct.push_back({{(k >> 12) & 63, (k >> 6) & 63, k & 63}, n});
    }

    // Median cut: split the box with the largest spread times weight at its weighted median.
    std::vector<Box> boxes(1);
    for (int i = 0; i < static_cast<int>(distinct.size()); ++i) boxes[0].members.push_back(i);
    auto rescore = [&](Box& b) {
        int lo[3] = {63, 63, 63}, hi[3] = {0, 0, 0};
        double w = 0.0;
        for (int m : b.members) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], distinct[m].c[k]);
                hi[k] = std::max(hi[k], distinct[m].c[k]);
            }
            w += distinct[m].weight;
        }
        const int spread = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // Weight counts by its square root: a spread of 30 over 100 pixels scores 300 and beats a
        // spread of 10 over 400 pixels at 200. A box with fewer than two colours gets -1 and is
        // never split.
        b.score = b.members.size() < 2 ? -1.0 : spread * std::sqrt(w);
    };
    rescore(boxes[0]);
    while (static_cast<int>(boxes.size()) < colours) {
        int best = -1;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            if (boxes[i].score > 0 && (best < 0 || boxes[i].score > boxes[best].score)) best = i;
        }
        // Every box is down to a single colour, so the palette ends up with fewer entries than
        // requested.
        if (best < 0) break;
        Box& b = boxes[best];
        int lo[3] = {63, 63, 63}, hi[3] = {0, 0, 0};
        for (int m : b.members) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], distinct[m].c[k]);
                hi[k] = std::max(hi[k], distinct[m].c[k]);
            }
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k) {
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
        }
        std::stable_sort(b.members.begin(), b.members.end(),
                         [&](int a, int c) { return distinct[a].c[axis] < distinct[c].c[axis]; });
        double total = 0.0;
        for (int m : b.members) total += distinct[m].weight;
        double acc = 0.0;
        std::size_t cut = 1;
        // Stopping before the last member leaves both halves with at least one colour. For sorted
        // weights 1, 1, 6 the half is 4, which is never reached, so the cut falls at 2 and the
        // heavy colour gets its own box.
        for (std::size_t i = 0; i + 1 < b.members.size(); ++i) {
            acc += distinct[b.members[i]].weight;
            cut = i + 1;
            if (acc >= total / 2) break;
        }
        Box other;
        other.members.assign(b.members.begin() + static_cast<std::ptrdiff_t>(cut), b.members.end());
        b.members.resize(cut);
        // Both scores are set before the push_back, which may reallocate boxes and leave b
        // dangling.
        rescore(b);
        rescore(other);
        boxes.push_back(std::move(other));
    }

    std::vector<std::array<double, 3>> centres;
    for (const Box& b : boxes) {
        std::array<double, 3> sum{0, 0, 0};
        double w = 0.0;
        for (int m : b.members) {
            for (int k = 0; k < 3; ++k) sum[k] += distinct[m].c[k] * distinct[m].weight;
            w += distinct[m].weight;
        }
        for (int k = 0; k < 3; ++k) sum[k] = w > 0 ? sum[k] / w : 0.0;
        centres.push_back(sum);
    }

    // Entry 0 is black and takes part in the mapping; the others are refined by k-means.
    auto nearest = [&](const int c[3], bool with_black) {
        int best = 0;
        double best_d = with_black ? c[0] * c[0] + c[1] * c[1] + c[2] * c[2] : 1e300;
        for (int i = 0; i < static_cast<int>(centres.size()); ++i) {
            double d = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double e = c[k] - centres[i][k];
                d += e * e;
            }
            if (d < best_d) {
                best_d = d;
                best = i + 1;
            }
        }
        return best;
    };
    for (int iteration = 0; iteration < 6; ++iteration) {
        std::vector<std::array<double, 4>> acc(centres.size(), {0, 0, 0, 0});
        for (const Colour6& d : distinct) {
            // Black is left out here, so the result is at least 1 and n is a valid centre index.
            const int n = nearest(d.c, false) - 1;
            for (int k = 0; k < 3; ++k) acc[n][k] += d.c[k] * d.weight;
            acc[n][3] += d.weight;
        }
        for (std::size_t i = 0; i < centres.size(); ++i) {
            // A centre that attracted no colours keeps its place, which also avoids dividing by
            // zero.
            if (acc[i][3] > 0) {
                for (int k = 0; k < 3; ++k) centres[i][k] = acc[i][k] / acc[i][3];
            }
        }
    }
    for (auto& c : centres) {
        // Rounding comes before the final mapping, so that pixels are matched against the colours
        // the palette really holds.
        for (int k = 0; k < 3; ++k) c[k] = static_cast<double>(std::lround(c[k]));
    }
    for (std::size_t i = 0; i < centres.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const int six = static_cast<int>(centres[i][k]);
            pal[(i + 1) * 3 + k] = static_cast<uint8_t>((six << 2) | (six >> 4));
        }
    }

    std::map<int, uint8_t> mapped;
    // On a tie with a centre, black wins because nearest() only accepts a strictly smaller
    // distance.
    for (const Colour6& d : distinct) mapped[key6(d.c)] = static_cast<uint8_t>(nearest(d.c, true));

    // Entries 1..n in order of rising brightness, the same colours and pixels otherwise: the
    // flash picture is shown through a scene's colours and meets its brightest at the top.
    const int n = static_cast<int>(centres.size());
    auto luma = [&](int entry) {
        return 0.30 * (pal[entry * 3] >> 2) + 0.59 * (pal[entry * 3 + 1] >> 2) +
               0.11 * (pal[entry * 3 + 2] >> 2);
    };
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i + 1;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return luma(a) < luma(b); });
    // The copy is needed because the loop overwrites entries that later steps still have to read.
    // moved_to is the inverse of order: with order 3, 1, 2, old entry 3 becomes 1, entry 1 becomes
    // 2 and entry 2 becomes 3.
    const pcx::Palette unsorted = pal;
    std::array<uint8_t, 256> moved_to{};
    for (int i = 0; i < n; ++i) {
        moved_to[order[i]] = static_cast<uint8_t>(i + 1);
        for (int k = 0; k < 3; ++k) pal[(i + 1) * 3 + k] = unsorted[order[i] * 3 + k];
    }
    std::vector<uint8_t> out(canvas.px.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint8_t entry = mapped[pixel_keys[i]];
        out[i] = entry == 0 ? 0 : moved_to[entry];
    }
    return out;
}

namespace {

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Faces stay open for the whole run and are closed at exit, so that nothing is left behind.
struct FaceCache {
    std::map<std::string, FreeTypeFace> faces;
    ~FaceCache() {
        for (auto& [path, f] : faces) {
            // A face belongs to its library, so it is released first.
            FT_Done_Face(f.face);
            FT_Done_FreeType(f.library);
        }
    }
};

// Opens a font on first use and returns the same face afterwards. The cache owns it, so callers
// must not free it, and size or transform changes affect everyone using that path.
FT_Face load_face(const std::string& path) {
    static FaceCache cache;
    auto it = cache.faces.find(path);
    if (it != cache.faces.end()) return it->second.face;
    FreeTypeFace f;
    if (FT_Init_FreeType(&f.library) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(f.library, path.c_str(), 0, &f.face) != 0) {
        // The library is not in the cache yet, so it has to be closed here before throwing.
        FT_Done_FreeType(f.library);
        throw std::runtime_error("cannot load the font " + path);
    }
    cache.faces[path] = f;
    return f.face;
}

// Lays out one line of text, passing on_glyph each rendered glyph with its unrounded pen position,
// and returns the total advance. The glyph slot is reused by the next load, so the callback must
// take what it needs at once.
template <typename Fn>
double walk_text(const std::string& font_path, const std::string& text, double pixel_size,
                 double x_scale, Fn&& on_glyph) {
    FT_Face face = load_face(font_path);
    // FreeType sizes are in 64ths of a point, and at 72 dpi a point is one pixel: 12.5 pixels
    // become 800.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64)), 72, 72);
    FT_Matrix m{static_cast<FT_Fixed>(std::lround(x_scale * 65536)), 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    double pen = 0.0;
    FT_UInt previous = 0;
    // Each byte is its own character code, so multi-byte encodings are not decoded; unsigned keeps
    // codes above 127 from turning negative.
    for (unsigned char ch : text) {
        const FT_UInt gi = FT_Get_Char_Index(face, ch);
        if (previous != 0 && gi != 0 && FT_HAS_KERNING(face)) {
            FT_Vector k;
            FT_Get_Kerning(face, previous, gi, FT_KERNING_DEFAULT, &k);
            // FreeType applies the transform to the glyph's advance but not to kerning, so only
            // kerning is scaled by hand.
            pen += k.x / 64.0 * x_scale;
        }
        // A glyph that fails to load is skipped without moving the pen.
        if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
        on_glyph(face->glyph, pen);
        pen += face->glyph->advance.x / 64.0;
        previous = gi;
    }
    // The cached face would otherwise carry this stretch over to its next user.
    FT_Set_Transform(face, nullptr, nullptr);
    return pen;
}

}  // namespace

double text_width(const std::string& font_path, const std::string& text, double pixel_size,
                  double x_scale) {
    // Running the same walk with an empty callback makes the width agree with the advance
    // text_mask returns.
    return walk_text(font_path, text, pixel_size, x_scale, [](FT_GlyphSlot, double) {});
}

double text_mask(Field& mask, const std::string& font_path, const std::string& text,
                 double pixel_size, double x, double y, double x_scale) {
    return walk_text(font_path, text, pixel_size, x_scale, [&](FT_GlyphSlot g, double pen) {
        const FT_Bitmap& bm = g->bitmap;
        // Rounding the full position for each glyph keeps rounding errors from adding up along the
        // line. y is the baseline: with y = 100 and a bitmap_top of 9, the first row lands on 91.
        const int ox = static_cast<int>(std::lround(x + pen)) + g->bitmap_left;
        const int oy = static_cast<int>(std::lround(y)) - g->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned c = 0; c < bm.width; ++c) {
                const int px = ox + static_cast<int>(c);
                const int py = oy + static_cast<int>(r);
                if (px < 0 || py < 0 || px >= mask.w || py >= mask.h) continue;
                const double a = bm.buffer[r * bm.pitch + c] / 255.0;
                // Taking the maximum keeps overlapping glyphs from exceeding full coverage and
                // preserves what the mask already holds.
                mask.at(px, py) = std::max(mask.at(px, py), a);
            }
        }
    });
}

}  // namespace art
