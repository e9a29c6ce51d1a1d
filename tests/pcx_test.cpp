// PCX decoding and palette loading from archive entries: run codes, the cut run, short and
// missing entries, the palette's place, and pictures written by this project and by ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path temp_dir() {
    const fs::path dir = fs::temp_directory_path() / ("sarvel_pcx_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// Opens a one-entry archive holding `entry` and returns the stream at its first byte.
ArchiveStream* open_single(const Bytes& entry, const std::string& name = "pic.pcx") {
    const fs::path p = temp_dir() / "single.dat";
    const Bytes bytes = archive::pack({{name, entry}, {"after", Bytes(64, 0x55)}});
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(archive_open(p.string().c_str()), 1) << archive_error();
    return archive_open_entry(name.c_str());
}

// An entry of a 128-byte header (ignored), the given pixel codes, and what follows them.
Bytes entry_with(const Bytes& codes, const Bytes& tail = {}) {
    Bytes e(128 + codes.size() + tail.size(), 0xAB);
    std::copy(codes.begin(), codes.end(), e.begin() + 128);
    std::copy(tail.begin(), tail.end(), e.begin() + 128 + static_cast<std::ptrdiff_t>(codes.size()));
    return e;
}

TEST(PcxDecode, RunCodes) {
    struct Case {
        const char* label;
        Bytes codes;
        uint32_t pixels;
        Bytes expected;
        int next_byte;  // what the stream reads after the decode
    } cases[] = {
        {"literals", {0, 1, 191, 9}, 3, {0, 1, 191}, 9},
        {"run of one", {193, 200, 9}, 1, {200}, 9},
        {"longest run", {255, 7, 9}, 63, Bytes(63, 7), 9},
        {"run of zero consumes two bytes", {192, 33, 5, 9}, 1, {5}, 9},
        {"run cut at the picture's end", {2, 255, 4, 9}, 10, {2, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 9},
        {"nothing to decode", {1, 2}, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveStream* s = open_single(entry_with(c.codes));
        ASSERT_NE(s, nullptr);
        Bytes dest(c.pixels + 4, 0xCC);
        pcx_decode(dest.data(), s, c.pixels, 1);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + c.pixels), c.expected);
        EXPECT_EQ(Bytes(dest.begin() + c.pixels, dest.end()), Bytes(4, 0xCC)) << "wrote past the picture";
        EXPECT_EQ(archive_read_byte(s), c.next_byte);
    }
}

TEST(PcxDecode, ShortEntryLeavesTheRestBlack) {
    struct Case {
        const char* label;
        Bytes entry;
    } cases[] = {
        {"pixels end", entry_with({5, 6, 196, 8})},   // 6 of 16 pixels
        {"run value missing", entry_with({5, 6, 196, 8, 200})},
        {"header only", Bytes(100, 0xAB)},
    };
    const Bytes want_pixels[] = {{5, 6, 8, 8, 8, 8}, {5, 6, 8, 8, 8, 8}, {}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        ArchiveStream* s = open_single(cases[i].entry);
        Bytes dest(16, 0xCC);
        pcx_decode(dest.data(), s, 4, 4);
        Bytes want = want_pixels[i];
        want.resize(16, 0);
        EXPECT_EQ(dest, want);
        EXPECT_EQ(archive_read_byte(s), -1);  // never into the next entry
    }
}

TEST(PcxDecode, NullStreamGivesABlackPicture) {
    Bytes dest(64, 0xCC);
    pcx_decode(dest.data(), nullptr, 8, 8);
    EXPECT_EQ(dest, Bytes(64, 0));
}

TEST(PcxDecode, FullScreenPictureStopsBeforeTheMarker) {
    Bytes pixels(64000);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 7) * 13);
    pcx::Palette pal{};
    ArchiveStream* s = open_single(pcx::encode(pixels, 320, 200, pal));
    Bytes dest(64000, 0);
    pcx_decode(dest.data(), s, 320, 200);
    EXPECT_EQ(dest, pixels);
    EXPECT_EQ(archive_read_byte(s), 0x0C);
}

TEST(PcxPalette, LastBytesOfTheEntryShiftedIntoTheColourTable) {
    Bytes tail(768, 0);
    tail[0] = 255;
    tail[1] = 128;
    tail[2] = 3;
    tail[765] = 4;
    tail[766] = 252;
    tail[767] = 1;
    // A misleading marker and junk between pixels and palette do not matter.
    Bytes entry = entry_with({1, 2, 3, 0x0C, 0x0C}, tail);
    ArchiveStream* s = open_single(entry);
    std::memset(&Dac, 0x3F, sizeof Dac);
    pcx_load_palette(s);
    EXPECT_EQ(Dac.rgb[0][0], 63);
    EXPECT_EQ(Dac.rgb[0][1], 32);
    EXPECT_EQ(Dac.rgb[0][2], 0);
    EXPECT_EQ(Dac.rgb[1][0], 0);
    EXPECT_EQ(Dac.rgb[255][0], 1);
    EXPECT_EQ(Dac.rgb[255][1], 63);
    EXPECT_EQ(Dac.rgb[255][2], 0);
    EXPECT_EQ(archive_read_byte(s), -1);
}

TEST(PcxPalette, EntryShorterThanAPaletteFillsWhatItHolds) {
    ArchiveStream* s = open_single(Bytes{200, 100, 40});
    std::memset(&Dac, 0x3F, sizeof Dac);
    pcx_load_palette(s);
    EXPECT_EQ(Dac.rgb[0][0], 50);
    EXPECT_EQ(Dac.rgb[0][1], 25);
    EXPECT_EQ(Dac.rgb[0][2], 10);
    EXPECT_EQ(Dac.rgb[1][0], 0);  // nothing from the next entry
    EXPECT_EQ(Dac.rgb[255][2], 0);
}

TEST(PcxWriter, RoundTripThroughTheArchive) {
    constexpr int kW = 46, kH = 23;
    Bytes pixels(kW * kH);
    uint32_t seed = 12345;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Long runs, runs across row ends and values above 191 all occur.
        pixels[i] = (i % 97) < 70 ? static_cast<uint8_t>(200 + (i / 70) % 3) : static_cast<uint8_t>(seed >> 24);
    }
    pcx::Palette pal;
    for (int i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i * 7);
    const Bytes file = pcx::encode(pixels, kW, kH, pal);
    EXPECT_EQ(file[0], 0x0A);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(file[66] | file[67] << 8, kW);
    EXPECT_EQ(file[file.size() - 769], 0x0C);

    Bytes dest(pixels.size());
    pcx_decode(dest.data(), open_single(file), kW, kH);
    EXPECT_EQ(dest, pixels);
    pcx_load_palette(open_single(file));
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Dac.rgb[i][k], pal[i * 3 + k] >> 2) << i;
    }

    EXPECT_THROW(pcx::encode(Bytes(15), 5, 3, pal), std::invalid_argument);  // odd width
    EXPECT_THROW(pcx::encode(Bytes(10), 4, 3, pal), std::invalid_argument);
}

TEST(PcxReader, PictureWrittenByImageMagick) {
    constexpr int kW = 64, kH = 32;
    Bytes rgb;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int i = (x * 7 + y * 13) % 200;  // 200 colours: an 8-bit palette picture
            rgb.push_back(static_cast<uint8_t>(i * 37));
            rgb.push_back(static_cast<uint8_t>(i * 91));
            rgb.push_back(static_cast<uint8_t>(i * 5));
        }
    }
    const fs::path ppm = temp_dir() / "im.ppm";
    const fs::path out = temp_dir() / "im.pcx";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << kW << " " << kH << "\n255\n";
        f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    const std::string cmd = "convert '" + ppm.string() + "' -type Palette '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::ifstream in(out, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 128u + 769u);
    ASSERT_EQ(file[3], 8);
    ASSERT_EQ(file[65], 1);

    Bytes dest(kW * kH);
    pcx_decode(dest.data(), open_single(file), kW, kH);
    pcx_load_palette(open_single(file));
    for (int i = 0; i < kW * kH; ++i) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(Dac.rgb[dest[i]][k], rgb[i * 3 + k] >> 2) << "pixel " << i;
        }
    }
}

}  // namespace
