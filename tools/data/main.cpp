// sarvel-tools: packs archives, makes the show's data and renders contact sheets.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/record/png_writer.h"
#include "tools/data/archive_writer.h"
#include "tools/data/art.h"
#include "tools/data/generators.h"
#include "tools/data/icon.h"
#include "tools/data/pcx_writer.h"

namespace fs = std::filesystem;

namespace {

// Turns a command line into one job: packing files, generating the show's data or icons, or
// drawing a contact sheet. The writing jobs build their bytes in memory and then put them under a
// temporary name, which is renamed once the write has succeeded. The contact sheet runs the other
// way: it unpacks an archive, decodes its pictures, queues a drawing function and a label for each
// cell, and paints them once the number of cells is known. Failures in the helpers travel as
// exceptions to main, which turns them into a message and an exit code.
const char* kUsage =
    "usage: sarvel-tools COMMAND ...\n"
    "  pack OUT FILE...              pack the files into the archive OUT; each entry is named\n"
    "                                after its file's base name (at most 14 characters)\n"
    "  make-data OUTDIR              make every picture, the font and the table and pack them\n"
    "                                into OUTDIR/sarvel.dat\n"
    "  make-icons OUTDIR             draw the program's icon from the emblem picture into\n"
    "                                OUTDIR/48x48/sarvel.png and OUTDIR/scalable/sarvel.svg\n"
    "  contact-sheet ARCHIVE OUT.png render every picture of ARCHIVE with its own palette,\n"
    "                                and previews of how the effects show them, into OUT.png\n"
    "  --help                        this text\n";

// Reads the whole file in binary mode, so no byte is translated. An empty file gives an empty
// vector; only a failed open throws here.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot open");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes to a ".part" neighbour first, so a failed open or write throws before the rename and
// leaves an existing file at path as it was.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(path.string() + ": cannot write");
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error(path.string() + ": write failed");
    }
    // The inner block has closed the stream by now, so the buffered bytes are flushed before the
    // file takes its final name.
    fs::rename(temp, path);
}

// ---- reading an archive back, independently of the show's reader ----

struct Item {
    std::string name;
    std::vector<uint8_t> data;
};

// Reads a little-endian value and throws if its four bytes don't all fit. The top byte is widened
// to unsigned before its shift, because 24 places could push it into the sign bit of an int.
uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("archive ends inside its index");
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The index is a 32-bit count followed by records of a zero-terminated name, a 32-bit start and a
// 32-bit size. Starts count from the beginning of the archive, not from the end of the index. Each
// entry's bytes are copied out, so the result doesn't depend on the input buffer.
std::vector<Item> unpack(const std::vector<uint8_t>& bytes) {
    std::vector<Item> items;
    const uint32_t count = u32(bytes, 0);
    // The cap rejects a file that isn't an archive before its first four bytes are taken as a huge
    // loop count.
    if (count > 256) throw std::runtime_error("archive index holds more than 256 records");
    std::size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        while (at < bytes.size() && bytes[at] != 0 && name.size() <= 14)
            name += static_cast<char>(bytes[at++]);
        // The name loop can also stop at the end of the data or at its length limit, so the
        // terminator has to be checked before it is skipped.
        if (at >= bytes.size() || bytes[at] != 0)
            throw std::runtime_error("bad name in the archive index");
        ++at;
        const uint32_t start = u32(bytes, at);
        const uint32_t size = u32(bytes, at + 4);
        at += 8;
        // The sum is taken in 64 bits: a start of 0xFFFFFFF0 plus a size of 0x20 would wrap to
        // 0x10 in 32 bits and pass.
        if (static_cast<uint64_t>(start) + size > bytes.size())
            throw std::runtime_error("entry " + name + " reaches past the end");
        items.push_back(
            {name, std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + size)});
    }
    return items;
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // 8-bit per channel
    Image(int width, int height, uint8_t fill)
        : w(width), h(height), rgb(width * height * 3, fill) {}
    // Pixels outside the image are dropped, so drawing code may run over an edge without clipping
    // first.
    void put(int x, int y, const uint8_t c[3]) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::memcpy(&rgb[(static_cast<std::size_t>(y) * w + x) * 3], c, 3);
    }
};

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t pal6[256][3]{};
};

// Accepts only 8-bit, single-plane PCX with a 256-colour palette at the end, and returns false for
// other data, which is how callers tell pictures from other entries. On false, out may already be
// partly filled. Pixel data that ends early still returns true, with the remaining pixels left at
// index 0.
bool decode_pcx(const std::vector<uint8_t>& d, Decoded& out) {
    if (d.size() < 128 + 769 || d[0] != 0x0A || d[3] != 8 || d[65] != 1) return false;
    // The header stores inclusive corners, so a picture from 0 to 319 is 319 - 0 + 1 = 320 wide.
    out.w = (d[8] | d[9] << 8) - (d[4] | d[5] << 8) + 1;
    out.h = (d[10] | d[11] << 8) - (d[6] | d[7] << 8) + 1;
    const int line = d[66] | d[67] << 8;
    if (out.w <= 0 || out.h <= 0 || line < out.w) return false;
    out.px.assign(static_cast<std::size_t>(out.w) * out.h, 0);
    std::size_t at = 128;
    // The last 769 bytes are a marker byte and 256 RGB triples; pixel decoding must stop before
    // them.
    const std::size_t end = d.size() - 769;
    for (int y = 0; y < out.h; ++y) {
        int x = 0;
        // Runs over the stored line length, which may exceed the width; the padding bytes are
        // consumed but not kept, or the next row would start in the wrong place.
        while (x < line && at < end) {
            int n = 1;
            uint8_t v = d[at++];
            // A byte of 192 or more is a run length plus 192, and the next byte is the value: 197,
            // 32 gives five pixels of index 32. Smaller bytes are single pixels.
            if (v >= 192) {
                n = v - 192;
                if (at >= end) break;
                v = d[at++];
            }
            for (int k = 0; k < n && x < line; ++k, ++x) {
                if (x < out.w) out.px[static_cast<std::size_t>(y) * out.w + x] = v;
            }
        }
    }
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) out.pal6[i][k] = d[d.size() - 768 + i * 3 + k] >> 2;
    }
    return true;
}

// Repeats the top bits in the low ones so the full range is reached: 63 becomes 252 | 3 = 255,
// where a plain shift would stop at 252.
uint8_t to8(uint8_t six) { return static_cast<uint8_t>((six << 2) | (six >> 4)); }

// Draws indexed pixels with their top left corner at (ox, oy). Integer division repeats each
// source pixel scale times both ways: at scale 2, columns 4 and 5 both read source column 2. px
// must hold w * h indices.
void blit(Image& img, int ox, int oy, int w, int h, const std::vector<uint8_t>& px,
          const uint8_t pal6[256][3], int scale = 1) {
    for (int y = 0; y < h * scale; ++y) {
        for (int x = 0; x < w * scale; ++x) {
            const uint8_t* e = pal6[px[static_cast<std::size_t>(y / scale) * w + x / scale]];
            const uint8_t c[3] = {to8(e[0]), to8(e[1]), to8(e[2])};
            img.put(ox + x, oy + y, c);
        }
    }
}

// Blends white into the image by the text's coverage, over sixteen rows from y. A channel of 40
// under coverage 0.5 becomes 40 + 215 * 0.5, stored as 147.
void label(Image& img, int x, int y, const std::string& text) {
    art::Field mask(img.w, img.h);
    art::text_mask(mask, art::kSansFont, text, 12, x, y + 11);
    for (int yy = y; yy < y + 16 && yy < img.h; ++yy) {
        for (int xx = x; xx < img.w; ++xx) {
            const double a = mask.at(xx, yy);
            if (a <= 0) continue;
            uint8_t* p = &img.rgb[(static_cast<std::size_t>(yy) * img.w + xx) * 3];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] + (255 - p[k]) * a);
        }
    }
}

// 8 bits a channel, RGB (3 channels) or RGBA (4).
void write_png(const fs::path& path, int w, int h, int channels, const uint8_t* pixels) {
    PngLayout layout;
    layout.width = w;
    layout.height = h;
    layout.channels = channels;
    const std::size_t stride = static_cast<std::size_t>(w) * channels;
    // The writer asks for rows by number and gets pointers into the caller's buffer, whose rows
    // are packed without padding.
    if (!write_png(path.string(), layout, [&](int y) { return pixels + y * stride; })) {
        throw std::runtime_error(path.string() + ": cannot write" +
                                 (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
}

void write_png(const fs::path& path, const Image& img) {
    write_png(path, img.w, img.h, 3, img.rgb.data());
}

// The show's computed blue palette, for previewing the flash as the effect scenes show it.
void computed_palette(uint8_t pal6[256][3]) {
    for (int e = 0; e < 256; ++e) {
        const int n = 256 - e;
        // The angle falls from a quarter turn at entry 0 to almost zero at entry 255, so
        // brightness rises with the index. The 55th power is negligible until near the top, where
        // it adds a whitish highlight: entry 128 is (12, 15, 28), entry 255 is (57, 61, 63) with
        // blue capped from 79.
        const double a = n * 0.001953125 * 3.141592653589793;
        const float c = static_cast<float>(std::cos(a));
        const double p = std::pow(static_cast<double>(c), 55.0);
        const double cd = c;
        const int r = static_cast<int>(40.0 * p + 18.0 * cd);
        const int g = static_cast<int>(40.0 * p + 22.0 * cd);
        const int b = static_cast<int>(40.0 * p + 40.0 * cd);
        pal6[e][0] = static_cast<uint8_t>(std::min(r, 63));
        pal6[e][1] = static_cast<uint8_t>(std::min(g, 63));
        pal6[e][2] = static_cast<uint8_t>(std::min(b, 63));
    }
}

// Returns the first entry of that name, or null. The pointer leads into items and is good only
// while that vector is unchanged.
const Item* find(const std::vector<Item>& items, const std::string& name) {
    for (const Item& i : items) {
        if (i.name == name) return &i;
    }
    return nullptr;
}

int contact_sheet(const fs::path& archive_path, const fs::path& png_path) {
    const std::vector<Item> items = unpack(read_file(archive_path));
    constexpr int kCellW = 336, kCellH = 224, kCols = 4;
    // Drawing is put off because the sheet's height depends on the number of cells. The functions
    // capture their pictures by value, since the decoded locals are gone or reused by then. cells
    // and labels must grow together: they are paired by position.
    std::vector<std::function<void(Image&, int, int)>> cells;
    std::vector<std::string> labels;

    for (const Item& item : items) {
        Decoded d;
        if (!decode_pcx(item.data, d)) continue;
        if (item.name == "font1.pcx") {
            // The strip is 26 wide and 2314 high: shown as a block of glyphs, key 1 grey.
            Decoded copy = d;
            copy.pal6[1][0] = copy.pal6[1][1] = copy.pal6[1][2] = 24;
            cells.push_back([copy](Image& img, int ox, int oy) {
                // Each glyph is 26 * 26 = 676 consecutive indices, laid out twelve to a row. Code
                // 65 is glyph 65 - 33 = 32, so it lands in column 8 of row 2, at offset (208, 52).
                for (int k = 0; k < 89; ++k) {
                    const int gx = ox + (k % 12) * 26, gy = oy + (k / 12) * 26;
                    std::vector<uint8_t> glyph(copy.px.begin() + k * 676,
                                               copy.px.begin() + (k + 1) * 676);
                    blit(img, gx, gy, 26, 26, glyph, copy.pal6);
                }
            });
        } else {
            cells.push_back(
                [d](Image& img, int ox, int oy) { blit(img, ox, oy, d.w, d.h, d.px, d.pal6); });
        }
        labels.push_back(item.name + "  " + std::to_string(d.w) + "x" + std::to_string(d.h));
    }

    // Previews of how the effects show three entries.
    Decoded city, mouse, flash, bolle;
    const Item* city_item = find(items, "city.pcx");
    const Item* mouse_item = find(items, "mouse.pcx");
    // The exact sizes matter because the drawing function indexes both pictures with fixed widths
    // and row counts. A missing or differently sized entry just drops the preview.
    if (city_item && mouse_item && decode_pcx(city_item->data, city) &&
        decode_pcx(mouse_item->data, mouse) && city.w == 320 && city.h == 100 && mouse.w == 160 &&
        mouse.h == 100) {
        cells.push_back([city, mouse](Image& img, int ox, int oy) {
            std::vector<uint8_t> screen(320 * 200, 0);
            // The city fills screen rows 25 to 124. The water below takes the first 51 rows of the
            // reflection, drawn twice side by side to span 320 pixels.
            std::copy(city.px.begin(), city.px.end(), screen.begin() + 25 * 320);
            for (int r = 125; r <= 175; ++r) {
                for (int x = 0; x < 160; ++x) {
                    // Still water: half the picture's index.
                    const uint8_t v = mouse.px[(r - 125) * 160 + x] >> 1;
                    screen[r * 320 + x] = screen[r * 320 + 160 + x] = v;
                }
            }
            blit(img, ox, oy, 320, 200, screen, city.pal6);
        });
        labels.push_back("preview: still water, city palette");
    }
    const Item* flash_item = find(items, "flash.pcx");
    if (flash_item && decode_pcx(flash_item->data, flash) && flash.w == 320 && flash.h == 200) {
        cells.push_back([flash](Image& img, int ox, int oy) {
            uint8_t pal[256][3];
            // Only the picture's indices are used; its own palette is replaced by the computed
            // one.
            computed_palette(pal);
            blit(img, ox, oy, 320, 200, flash.px, pal);
        });
        labels.push_back("preview: flash, computed palette");
    }
    Decoded talvorn;
    const Item* talvorn_item = find(items, "talvorn.pcx");
    if (talvorn_item && decode_pcx(talvorn_item->data, talvorn) && talvorn.w == 320 &&
        talvorn.h == 200) {
        cells.push_back([talvorn](Image& img, int ox, int oy) {
            // The bump scene's clamped shader with the light a little left of the middle.
            std::vector<uint8_t> screen(320 * 200, 0);
            const int lx = 130, ly = 90;
            // The bounds keep a one-pixel margin inside the picture for the neighbour reads below;
            // rows and columns outside them stay at index 0.
            for (int y = 24; y <= 173; ++y) {
                for (int x = 1; x <= 318; ++x) {
                    const int gx = talvorn.px[y * 320 + x + 1] - talvorn.px[y * 320 + x - 1];
                    const int gy = talvorn.px[(y + 1) * 320 + x] - talvorn.px[(y - 1) * 320 + x];
                    // The slope in the picture shifts the distance to the light. Capping both
                    // parts at 127 keeps 254 - dx - dy from going below 0. On flat ground, the
                    // point (160, 100) is 30 and 10 away and gets 214; the point under the light
                    // gets 254.
                    const int dx = std::min(std::abs(gx - (x - lx)), 127);
                    const int dy = std::min(std::abs(gy - (y - ly)), 127);
                    screen[y * 320 + x] = static_cast<uint8_t>(254 - dx - dy);
                }
            }
            uint8_t pal[256][3];
            computed_palette(pal);
            blit(img, ox, oy, 320, 200, screen, pal);
        });
        labels.push_back("preview: bump lighting of talvorn");
    }
    const Item* bolle_item = find(items, "bolle.pcx");
    const Item* table_item = find(items, "table.tbl");
    if (bolle_item && table_item && table_item->data.size() >= 128000 &&
        decode_pcx(bolle_item->data, bolle) && bolle.w == 128 && bolle.h == 128) {
        std::vector<uint8_t> table = table_item->data;
        cells.push_back([bolle, table](Image& img, int ox, int oy) {
            std::vector<uint8_t> screen(320 * 200, 0);
            // Moves the texture by 50 rows and 10 columns: 50 * 128 + 10 = 6410.
            const unsigned offset = 128u * 40u + 129u * 10u;
            for (int k = 0; k < 48000; ++k) {
                const unsigned t = table[k * 2] | table[k * 2 + 1] << 8;
                // The mask wraps the sum within the 128 * 128 = 16384 texels, so no table value
                // can read outside the texture. Output starts at row 25 (8000 / 320) and covers
                // 150 rows.
                screen[8000 + k] = bolle.px[(t + offset) & 0x3FFF];
            }
            uint8_t pal[256][3];
            std::memcpy(pal, bolle.pal6, sizeof pal);
            // Turns index 0 black, so the unpainted bands above and below the tunnel are black
            // whatever the picture's palette holds there.
            pal[0][0] = pal[0][1] = pal[0][2] = 0;
            blit(img, ox, oy, 320, 200, screen, pal);
        });
        labels.push_back("preview: tunnel frame");
    }

    // Rounds up so a partly filled last row still gets space: 19 cells give (19 + 3) / 4 = 5 rows.
    const int rows = (static_cast<int>(cells.size()) + kCols - 1) / kCols;
    Image img(kCols * kCellW + 8, rows * kCellH + 8, 40);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int ox = 8 + static_cast<int>(i % kCols) * kCellW;
        const int oy = 8 + static_cast<int>(i / kCols) * kCellH;
        cells[i](img, ox, oy);
        // The label sits just under a 200-row picture, and its sixteen rows end within the 224-row
        // cell.
        label(img, ox, oy + 202, labels[i]);
    }
    write_png(png_path, img);
    return 0;
}

// Entries keep the order of the arguments and lose their directories, so a/x.pcx and b/x.pcx would
// both be named x.pcx. The inputs are all read before the output is touched.
int pack(const fs::path& out, const std::vector<fs::path>& files) {
    std::vector<archive::Entry> entries;
    for (const fs::path& f : files) entries.push_back({f.filename().string(), read_file(f)});
    write_file(out, archive::pack(entries));
    return 0;
}

// The icon in the sizes a desktop's icon theme takes: dir/48x48/sarvel.png,
// dir/scalable/sarvel.svg.
int make_icons(const fs::path& dir) {
    const gen::Picture emblem = gen::make_emblem();
    fs::create_directories(dir / "48x48");
    fs::create_directories(dir / "scalable");
    constexpr int kSize = 48;
    const std::vector<uint8_t> rgba = icon::raster(emblem, kSize);
    const fs::path png_path = dir / "48x48" / "sarvel.png";
    // The PNG goes through its own writer instead of write_file, so the temporary name and rename
    // are done here by hand.
    write_png(png_path.string() + ".part", kSize, kSize, 4, rgba.data());
    fs::rename(png_path.string() + ".part", png_path);
    const std::string svg = icon::svg(emblem);
    write_file(dir / "scalable" / "sarvel.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    return 0;
}

int make_data(const fs::path& dir) {
    fs::create_directories(dir);
    write_file(dir / "sarvel.dat", archive::pack(gen::make_all_entries()));
    return 0;
}

}  // namespace

// Returns 0 on success, 1 when a command throws and 2 for a wrong command line. Help that was
// asked for goes to standard output; the same text after an empty command line goes to standard
// error and counts as misuse.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            std::fputs(kUsage, args.empty() ? stderr : stdout);
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "pack" && args.size() >= 3) {
            return pack(args[1], std::vector<fs::path>(args.begin() + 2, args.end()));
        }
        if (args[0] == "make-data" && args.size() == 2) return make_data(args[1]);
        if (args[0] == "make-icons" && args.size() == 2) return make_icons(args[1]);
        if (args[0] == "contact-sheet" && args.size() == 3) return contact_sheet(args[1], args[2]);
        std::fprintf(stderr, "sarvel-tools: unknown command or wrong arguments\n%s", kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sarvel-tools: %s\n", e.what());
        return 1;
    }
}
