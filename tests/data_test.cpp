// The show's own sarvel.dat as the build made it: sixteen entries of the right sizes that decode
// exactly, pictures fit for the effects that read them, and the same bytes on every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kArchive = SARVEL_BINARY_DIR "/sarvel.dat";
const std::string kTools = SARVEL_BINARY_DIR "/sarvel-tools";

struct Expected {
    const char* name;
    int w, h;  // as the PCX header states them
};
constexpr Expected kPictures[] = {
    {"font1.pcx", 26, 2314},  {"mouse.pcx", 160, 100},    {"city.pcx", 320, 100},
    {"bolle.pcx", 128, 128},  {"flash.pcx", 320, 200},    {"emblem.pcx", 320, 200},
    {"sarvel.pcx", 320, 200}, {"sarvelic.pcx", 320, 200}, {"endfirst.pcx", 320, 200},
    {"mexico.pcx", 320, 200}, {"end2nd.pcx", 320, 200},   {"talvorn.pcx", 320, 200},
    {"venus.pcx", 320, 200},  {"venus2.pcx", 320, 200},   {"embref.pcx", 320, 200},
};

// A picture read through the show's reader, with the entry's raw bytes beside it.
struct Loaded {
    Bytes entry;
    Bytes pixels;
    uint8_t pal[256][3];
};

class ShowData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(archive_open(kArchive.c_str()), 1) << archive_error(); }
    Loaded load(const char* name, int w, int h) {
        Loaded l;
        ArchiveStream* s = archive_open_entry(name);
        EXPECT_NE(s, nullptr) << name;
        l.entry.resize(ArchiveIndex[LastOpenedEntry].last_byte_offset + 1u);
        EXPECT_EQ(archive_read(s, l.entry.data(), l.entry.size()), l.entry.size());
        l.pixels.assign(static_cast<std::size_t>(w) * h, 0);
        pcx_decode(l.pixels.data(), archive_open_entry(name), w, h);
        pcx_load_palette(archive_open_entry(name));
        std::memcpy(l.pal, Dac.rgb, sizeof l.pal);
        return l;
    }
};

double brightness(const uint8_t c[3]) { return 0.30 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

TEST_F(ShowData, HoldsTheSixteenEntriesAndPassesTheStartUpCheck) {
    EXPECT_EQ(ArchiveEntryCount, 16u);
    EXPECT_EQ(archive_check_show_entries(), "");
    ArchiveStream* table = archive_open_entry("table.tbl");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ArchiveIndex[LastOpenedEntry].last_byte_offset + 1u, 128000u);
}

TEST_F(ShowData, PicturesDecodeExactlyWithoutACutOrAShortRead) {
    for (const Expected& e : kPictures) {
        SCOPED_TRACE(e.name);
        const Loaded l = load(e.name, e.w, e.h);
        const Bytes& d = l.entry;
        ASSERT_GT(d.size(), 128u + 769u);
        EXPECT_EQ(d[0], 0x0A);
        EXPECT_EQ(d[3], 8);
        EXPECT_EQ(d[65], 1);
        EXPECT_EQ((d[8] | d[9] << 8) + 1, e.w);
        EXPECT_EQ((d[10] | d[11] << 8) + 1, e.h);
        EXPECT_EQ(d[66] | d[67] << 8, e.w);
        // Walk the runs: they must end exactly at width x height, right before the marker.
        const std::size_t total = static_cast<std::size_t>(e.w) * e.h;
        std::size_t at = 128, produced = 0;
        while (produced < total && at < d.size() - 769) {
            const uint8_t c = d[at++];
            produced += c < 192 ? 1 : c - 192;
            if (c >= 192) ++at;
        }
        EXPECT_EQ(produced, total);
        EXPECT_EQ(at, d.size() - 769);
        EXPECT_EQ(d[at], 0x0C);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(l.pal[0][k], 0) << "index 0 is black";
    }
}

TEST_F(ShowData, FontStripHoldsOutlinedGlyphs) {
    const Loaded l = load("font1.pcx", 2314, 26);
    for (std::size_t i = 0; i < l.pixels.size(); ++i) {
        const uint8_t v = l.pixels[i];
        ASSERT_TRUE(v == 0 || v == 1 || v == 255) << "pixel " << i;
    }
    for (int glyph = 0; glyph < 89; ++glyph) {
        int stroke = 0;
        const uint8_t* g = l.pixels.data() + glyph * 676;
        for (int y = 0; y < 26; ++y) {
            for (int x = 0; x < 26; ++x) {
                if (g[y * 26 + x] != 255) continue;
                ++stroke;
                // A stroke pixel never touches the background: the outline lies between.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < 26 && ny < 26) << "glyph " << glyph;
                        ASSERT_NE(g[ny * 26 + nx], 1) << "glyph " << glyph;
                    }
                }
            }
        }
        EXPECT_GT(stroke, 8) << "glyph for code " << 33 + glyph;
    }
}

TEST_F(ShowData, RampPalettesRiseInBrightness) {
    for (const char* name : {"city.pcx", "talvorn.pcx", "flash.pcx"}) {
        SCOPED_TRACE(name);
        const Loaded l = load(name, 320, name[0] == 'c' ? 100 : 200);
        for (int i = 1; i < 256; ++i) {
            ASSERT_GE(brightness(l.pal[i]), brightness(l.pal[i - 1])) << "entry " << i;
        }
        EXPECT_GT(brightness(l.pal[255]), 50.0);
    }
    // The painted scene pictures order their own colours the same way, over the entries their
    // pixels use: the flash, shown through a picture's colours, meets its brightest.
    for (const char* name : {"emblem.pcx", "sarvel.pcx", "sarvelic.pcx", "endfirst.pcx",
                             "mexico.pcx", "end2nd.pcx", "venus.pcx", "venus2.pcx", "embref.pcx"}) {
        SCOPED_TRACE(name);
        const Loaded l = load(name, 320, 200);
        const int used = *std::max_element(l.pixels.begin(), l.pixels.end());
        for (int i = 2; i <= used; ++i) {
            ASSERT_GE(brightness(l.pal[i]), brightness(l.pal[i - 1])) << "entry " << i;
        }
    }
}

TEST_F(ShowData, PicturesFitTheirEffects) {
    // The greetings background leaves index 255 for the white names.
    const Loaded embref = load("embref.pcx", 320, 200);
    for (uint8_t v : embref.pixels) ASSERT_NE(v, 255);

    // The flash is brightest (highest index) in the middle and falls off smoothly, all within
    // the top of the index range where every scene's colours are bright; where effects leave
    // it on screen (outside the band, its first and last columns) it is 0, black everywhere.
    const Loaded flash = load("flash.pcx", 320, 200);
    EXPECT_GT(flash.pixels[100 * 320 + 160], 240);
    long jumps = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t v = flash.pixels[y * 320 + x];
            if (y < 25 || y > 173 || x == 0 || x == 319) {
                ASSERT_EQ(v, 0) << x << "," << y;
                continue;
            }
            ASSERT_GE(v, 208) << x << "," << y;
            if (x > 1) jumps += std::abs(v - flash.pixels[y * 320 + x - 1]) > 20;
        }
    }
    EXPECT_LT(jumps, 64) << "not a smooth picture";

    // The tunnel texture tiles: across its seams it changes no more than inside.
    const Loaded bolle = load("bolle.pcx", 128, 128);
    auto diff = [&](int x0, int y0, int x1, int y1) {
        return std::abs(bolle.pixels[y0 * 128 + x0] - bolle.pixels[y1 * 128 + x1]);
    };
    double inside = 0, seam_x = 0, seam_y = 0;
    for (int i = 0; i < 128; ++i) {
        inside += diff(63, i, 64, i) + diff(i, 63, i, 64);
        seam_x += diff(127, i, 0, i);
        seam_y += diff(i, 127, i, 0);
    }
    EXPECT_LT(seam_x, inside);
    EXPECT_LT(seam_y, inside);

    // The bump heights have gentle slopes and detail across the lit band.
    const Loaded talvorn = load("talvorn.pcx", 320, 200);
    long steep = 0, flat_rows = 0;
    for (int y = 23; y <= 174; ++y) {
        int lo = 255, hi = 0;
        for (int x = 1; x < 319; ++x) {
            const int v = talvorn.pixels[y * 320 + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            steep +=
                std::abs(talvorn.pixels[y * 320 + x + 1] - talvorn.pixels[y * 320 + x - 1]) > 40;
        }
        flat_rows += hi - lo < 16;
    }
    EXPECT_LT(steep, 318 * 152 / 100) << "more than 1% steep slopes";
    EXPECT_EQ(flat_rows, 0);
}

TEST_F(ShowData, TunnelTableMapsAngleToColumnAndDepthToRow) {
    ArchiveStream* s = archive_open_entry("table.tbl");
    Bytes t(128000);
    ASSERT_EQ(archive_read(s, t.data(), t.size()), t.size());
    auto entry = [&](int x, int y) { return t[(y * 320 + x) * 2] | t[(y * 320 + x) * 2 + 1] << 8; };
    for (int k = 0; k < 64000; ++k) ASSERT_EQ(t[k * 2 + 1] & 0xC0, 0) << "top bits set at " << k;
    // Columns run around the tunnel's centre in the band's middle: depth (row) grows toward it.
    const int near_row = entry(10, 75) >> 7, mid_row = entry(120, 75) >> 7;
    EXPECT_LT(near_row, mid_row);
    EXPECT_NE(entry(160, 10) & 127, entry(160, 140) & 127);  // above and below: other angles
    EXPECT_NE(entry(10, 75) & 127, entry(310, 75) & 127);    // left and right: other angles
}

TEST(DataMaker, SameBytesOnEveryRunAndAsTheBuild) {
    const fs::path dir =
        fs::temp_directory_path() / ("sarvel_data_test_" + std::to_string(getpid()));
    for (const char* run : {"a", "b"}) {
        const std::string cmd = "'" + kTools + "' make-data '" + (dir / run).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const Bytes a = read_bytes(dir / "a" / "sarvel.dat");
    EXPECT_GT(a.size(), 100000u);
    EXPECT_EQ(a, read_bytes(dir / "b" / "sarvel.dat"));
    EXPECT_EQ(a, read_bytes(kArchive));
    fs::remove_all(dir);
}

// What ImageMagick makes of a file: `format` filled in by identify, "" when it cannot read it.
std::string identify(const fs::path& file, const std::string& format) {
    const fs::path out = file.string() + ".identify";
    const std::string cmd = "identify -format '" + format + "' '" + file.string() + "' > '" +
                            out.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "";
    const Bytes text = read_bytes(out);
    fs::remove(out);
    return std::string(text.begin(), text.end());
}

// The icon: the same bytes on every run and as the build's; a 48x48 RGBA badge, opaque in the
// middle and clear at the corners, and an SVG that another program reads at its own size.
TEST(DataMaker, IconIsTheSameOnEveryRunAndReadsElsewhere) {
    const fs::path dir =
        fs::temp_directory_path() / ("sarvel_icon_test_" + std::to_string(getpid()));
    for (const char* run : {"a", "b"}) {
        const std::string cmd = "'" + kTools + "' make-icons '" + (dir / run).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    for (const char* file : {"48x48/sarvel.png", "scalable/sarvel.svg"}) {
        const Bytes a = read_bytes(dir / "a" / file);
        EXPECT_GT(a.size(), 1000u) << file;
        EXPECT_EQ(a, read_bytes(dir / "b" / file)) << file;
        EXPECT_EQ(a, read_bytes(fs::path(SARVEL_BINARY_DIR) / "icons" / file)) << file;
    }
    const Bytes png = read_bytes(dir / "a" / "48x48" / "sarvel.png");
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: 48 x 48, 8 bits, colour type 6 (RGBA).
    const auto u32 = [&](std::size_t at) {
        return static_cast<uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 |
               png[at + 3];
    };
    EXPECT_EQ(u32(16), 48u);
    EXPECT_EQ(u32(20), 48u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    const Bytes svg = read_bytes(dir / "a" / "scalable" / "sarvel.svg");
    const std::string svg_text(svg.begin(), svg.end());
    EXPECT_EQ(svg_text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_NE(svg_text.find("viewBox=\"0 0 176.00 176.00\""), std::string::npos);
    if (std::system("command -v identify >/dev/null 2>&1") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    const fs::path png_path = dir / "a" / "48x48" / "sarvel.png";
    EXPECT_EQ(identify(png_path, "%w %h %[channels]"), "48 48 srgba");
    // Many colours of the emblem, not a flat shape.
    EXPECT_GT(std::atoi(identify(png_path, "%k").c_str()), 200);
    EXPECT_EQ(identify(png_path, "%[fx:p{24,24}.a] %[fx:p{0,0}.a] %[fx:p{47,47}.a]"), "1 0 0");
    EXPECT_EQ(identify(dir / "a" / "scalable" / "sarvel.svg", "%w %h"), "176 176");
    fs::remove_all(dir);
}

TEST(DataMaker, PackNamesEntriesAfterTheFiles) {
    const fs::path dir =
        fs::temp_directory_path() / ("sarvel_pack_test_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "one.bin") << "first";
    std::ofstream(dir / "TWO.BIN") << "second!";
    const std::string out = (dir / "packed.dat").string();
    const std::string cmd = "'" + kTools + "' pack '" + out + "' '" +
                            (dir / "sub" / "one.bin").string() + "' '" +
                            (dir / "TWO.BIN").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(archive_open(out.c_str()), 1) << archive_error();
    char buf[16] = {};
    ASSERT_EQ(archive_read(archive_open_entry("one.bin"), buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "first");
    ASSERT_EQ(archive_read(archive_open_entry("two.bin"), buf, sizeof buf), 7u);  // lower-cased
    // A name the index cannot hold is refused by the packer.
    std::ofstream(dir / "a_name_too_long.bin") << "x";
    const std::string bad = "'" + kTools + "' pack '" + out + "' '" +
                            (dir / "a_name_too_long.bin").string() + "' 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    EXPECT_EQ(std::system(("'" + kTools + "' --help >/dev/null").c_str()), 0);
    fs::remove_all(dir);
}

}  // namespace
