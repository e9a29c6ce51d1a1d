// PCX decoding and palette loading from archive entries: run codes, the cut run, short and
// missing entries, line padding from the header, the palette's place, the start-up check of a
// picture, and pictures written by this project, Python's imaging library, ImageMagick and netpbm.
#include "resources/pcx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "resources/archive.h"
#include "tests/support/files.h"
#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The process id keeps test programs that run at the same time out of each other's files. Creating
// a directory that already exists is no error, so each helper can simply call this.
fs::path temp_dir() {
    const fs::path dir =
        fs::temp_directory_path() / ("sarvel_pcx_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// Opens a one-entry archive holding `entry` and returns the stream at its first byte.
ArchiveStream* open_single(const Bytes& entry, const std::string& name = "pic.pcx") {
    // Every call rewrites this one file and opens it again, so a test finishes with one stream
    // before it asks for the next.
    const fs::path p = temp_dir() / "single.dat";
    // The second entry is a tripwire: a read that runs past the first entry would return 0x55
    // where the tests expect -1 or black.
    const Bytes bytes = archive::pack({{name, entry}, {"after", Bytes(64, 0x55)}});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before archive_open reads it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // ASSERT_EQ needs a function that returns void, so a failed open is only recorded here and the
    // call goes on to return what archive_open_entry gives.
    EXPECT_EQ(archive_open(p.string().c_str()), 1) << archive_error();
    return archive_open_entry(name.c_str());
}

// An entry of a 128-byte header (ignored), the given pixel codes, and what follows them.
Bytes entry_with(const Bytes& codes, const Bytes& tail = {}) {
    // With 0xAB as its first byte the header is not taken for a PCX one, so its bytes per line
    // (0xABAB) are not applied and the codes are read as unpadded lines. The tail ends the entry,
    // which is where pcx_load_palette looks.
    Bytes e(128 + codes.size() + tail.size(), 0xAB);
    std::copy(codes.begin(), codes.end(), e.begin() + 128);
    std::copy(tail.begin(), tail.end(),
              e.begin() + 128 + static_cast<std::ptrdiff_t>(codes.size()));
    return e;
}

// A byte up to 191 is a pixel itself. From 192 up, its low six bits are a count and the next byte
// is the value: 193 repeats once, 255 repeats 63 times and 192 not at all, though its value byte
// is still consumed.
TEST(PcxDecode, RunCodes) {
    struct Case {
        const char* label;
        Bytes codes;
        // Passed as the width of a picture one line high. With 0 pixels the header is still
        // skipped, so the next byte read is the first code.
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
        // Four guard bytes follow the picture. In the cut run, 255 asks for 63 pixels where only 9
        // are left, and the other 54 must not land here.
        Bytes dest(c.pixels + 4, 0xCC);
        pcx_decode(dest.data(), s, c.pixels, 1);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + c.pixels), c.expected);
        EXPECT_EQ(Bytes(dest.begin() + c.pixels, dest.end()), Bytes(4, 0xCC))
            << "wrote past the picture";
        // The decoder must consume exactly its own codes. A run cut by the picture's end counts as
        // read in full, so the stream stands after its value byte.
        EXPECT_EQ(archive_read_byte(s), c.next_byte);
    }
}

TEST(PcxDecode, ShortEntryLeavesTheRestBlack) {
    struct Case {
        const char* label;
        Bytes entry;
    } cases[] = {
        {"pixels end", entry_with({5, 6, 196, 8})},  // 6 of 16 pixels
        {"run value missing", entry_with({5, 6, 196, 8, 200})},
        {"header only", Bytes(100, 0xAB)},
    };
    // The pixels each entry does supply; the rest of the 16 must be 0. In the first, 196 is a run
    // of four, so 5, 6 and four 8s make six. In the second, the 200 has no value byte and adds
    // nothing. The third ends inside the header.
    const Bytes want_pixels[] = {{5, 6, 8, 8, 8, 8}, {5, 6, 8, 8, 8, 8}, {}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        ArchiveStream* s = open_single(cases[i].entry);
        // The buffer starts as 0xCC, so black pixels at the end were written by the decoder and
        // not left over.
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
    // A null stream is a valid argument: the decoder still has to write every pixel of the
    // picture.
    pcx_decode(dest.data(), nullptr, 8, 8);
    EXPECT_EQ(dest, Bytes(64, 0));
}

TEST(PcxDecode, FullScreenPictureStopsBeforeTheMarker) {
    Bytes pixels(64000);
    // Runs of seven pixels whose values wrap at 256. Some land above 191, such as 15 * 13 = 195 at
    // pixel 105, and those can only be stored as runs, even when a run is a single pixel.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 7) * 13);
    pcx::Palette pal{};
    ArchiveStream* s = open_single(pcx::encode(pixels, 320, 200, pal));
    Bytes dest(64000, 0);
    pcx_decode(dest.data(), s, 320, 200);
    EXPECT_EQ(dest, pixels);
    // 0x0C is the marker the encoder puts between pixels and palette, so decoding took the pixel
    // codes and nothing after them.
    EXPECT_EQ(archive_read_byte(s), 0x0C);
}

TEST(PcxPalette, LastBytesOfTheEntryShiftedIntoTheColourTable) {
    Bytes tail(768, 0);
    // Palette bytes have eight bits and the colour table six, so each is shifted right by two: 255
    // gives 63, 128 gives 32, 252 gives 63, 4 gives 1, and 3 and 1 give 0.
    tail[0] = 255;
    tail[1] = 128;
    tail[2] = 3;
    tail[765] = 4;
    tail[766] = 252;
    tail[767] = 1;
    // A misleading marker and junk between pixels and palette do not matter.
    Bytes entry = entry_with({1, 2, 3, 0x0C, 0x0C}, tail);
    ArchiveStream* s = open_single(entry);
    // This also overwrites the table's write index and component, so the result must not depend on
    // where an earlier write stopped.
    std::memset(&Dac, 0x3F, sizeof Dac);
    pcx_load_palette(s);
    EXPECT_EQ(Dac.rgb[0][0], 63);
    EXPECT_EQ(Dac.rgb[0][1], 32);
    EXPECT_EQ(Dac.rgb[0][2], 0);
    // The tail holds zeros here, so the old 0x3F must have been replaced.
    EXPECT_EQ(Dac.rgb[1][0], 0);
    EXPECT_EQ(Dac.rgb[255][0], 1);
    EXPECT_EQ(Dac.rgb[255][1], 63);
    EXPECT_EQ(Dac.rgb[255][2], 0);
    // The palette's last byte is the entry's last byte, so nothing is left to read.
    EXPECT_EQ(archive_read_byte(s), -1);
}

TEST(PcxPalette, EntryShorterThanAPaletteFillsWhatItHolds) {
    // With fewer than 768 bytes there is no place 768 before the end, so reading has to start at
    // the first byte. The three bytes become entry 0, shifted to 50, 25 and 10, and the remaining
    // entries turn black.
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
        // A fixed seed gives the same picture on every run. The unsigned product wraps by
        // definition, and the top byte is used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        // Long runs, runs across row ends and values above 191 all occur.
        pixels[i] = (i % 97) < 70 ? static_cast<uint8_t>(200 + (i / 70) % 3)
                                  : static_cast<uint8_t>(seed >> 24);
    }
    pcx::Palette pal;
    // The values wrap at 256, so the palette covers both small and large bytes before the shift.
    for (int i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i * 7);
    const Bytes file = pcx::encode(pixels, kW, kH, pal);
    EXPECT_EQ(file[0], 0x0A);
    EXPECT_EQ(file[65], 1);
    // Bytes 66 and 67 hold the bytes per line, low byte first. The width of 46 is even, so no
    // padding is added.
    EXPECT_EQ(file[66] | file[67] << 8, kW);
    // The marker stands just before the 768 palette bytes, 769 from the end.
    EXPECT_EQ(file[file.size() - 769], 0x0C);

    Bytes dest(pixels.size());
    // Decoding and palette loading each get a newly opened stream, so neither depends on where the
    // other stopped.
    pcx_decode(dest.data(), open_single(file), kW, kH);
    EXPECT_EQ(dest, pixels);
    pcx_load_palette(open_single(file));
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Dac.rgb[i][k], pal[i * 3 + k] >> 2) << i;
    }

    // An odd width is written with a pad byte per line, and read back without it.
    const Bytes odd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bytes odd_file = pcx::encode(odd, 5, 3, pal);
    // Five pixels are rounded up to six bytes a line.
    EXPECT_EQ(odd_file[66] | odd_file[67] << 8, 6);
    Bytes odd_dest(odd.size());
    pcx_decode(odd_dest.data(), open_single(odd_file), 5, 3);
    EXPECT_EQ(odd_dest, odd);
    // Ten pixels cannot fill 4 x 3 = 12, and the encoder refuses them instead of writing a short
    // picture.
    EXPECT_THROW(pcx::encode(Bytes(10), 4, 3, pal), std::invalid_argument);
}

// A header for width x height pixels with the given layout fields, then the pixel codes.
struct Layout {
    // The defaults describe the one kind of picture that pcx_check_picture accepts, so a case
    // names only the fields it changes.
    uint8_t manufacturer = 10, encoding = 1, bits_per_pixel = 8, planes = 1;
    uint16_t bytes_per_line = 0;
};
Bytes with_header(uint16_t width, uint16_t height, const Layout& l, const Bytes& codes) {
    // The zero fill leaves the window's first column and row at 0, so the last ones, stored below,
    // are the size less one: width 3 is stored as 2. Width and height must be at least 1.
    Bytes e(128 + codes.size(), 0);
    std::copy(codes.begin(), codes.end(), e.begin() + 128);
    e[0] = l.manufacturer;
    e[1] = 5;
    e[2] = l.encoding;
    e[3] = l.bits_per_pixel;
    e[8] = static_cast<uint8_t>((width - 1) & 0xFF);
    e[9] = static_cast<uint8_t>((width - 1) >> 8);
    e[10] = static_cast<uint8_t>((height - 1) & 0xFF);
    e[11] = static_cast<uint8_t>((height - 1) >> 8);
    e[65] = l.planes;
    e[66] = static_cast<uint8_t>(l.bytes_per_line & 0xFF);
    e[67] = static_cast<uint8_t>(l.bytes_per_line >> 8);
    return e;
}

// Padding counts as decoded bytes, so a run may cover it. With 4 bytes a line, 1, 2, 196, 7 spends
// its four 7s on pixel 3, the pad byte and the first two pixels of line two. The last line's
// padding is not consumed: in the first case the next byte is its 0. At 65535 bytes a line the two
// runs of 63 cannot fill the first padding, so line two stays black.
TEST(PcxDecode, LinesSkipThePaddingTheHeaderGives) {
    struct Case {
        const char* label;
        Layout layout;
        Bytes codes;
        Bytes expected;  // a 3x2 picture
        int next_byte;   // what the stream reads after the decode
    } cases[] = {
        // clang-format off
        {"a pad byte a line, as Python's imaging library writes", {.bytes_per_line = 4},
         {1, 2, 3, 0, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6}, 0},
        {"a run through the padding into the next line", {.bytes_per_line = 4},
         {1, 2, 196, 7, 8, 9}, {1, 2, 7, 7, 7, 8}, 9},
        {"three pad bytes", {.bytes_per_line = 6},
         {1, 2, 3, 9, 9, 9, 4, 5, 6, 9, 9, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"no padding: a run across the line end", {.bytes_per_line = 3},
         {1, 2, 195, 7, 8, 9}, {1, 2, 7, 7, 7, 8}, 9},
        {"bytes per line below the width: read as unpadded", {.bytes_per_line = 2},
         {1, 2, 3, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"bytes per line 0: read as unpadded", {.bytes_per_line = 0},
         {1, 2, 3, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"1-bit header: its bytes per line are not applied", {.bits_per_pixel = 1, .bytes_per_line = 4},
         {1, 2, 3, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"3 planes: bytes per line not applied", {.planes = 3, .bytes_per_line = 4},
         {1, 2, 3, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"not a PCX header", {.manufacturer = 0xAB, .bytes_per_line = 4},
         {1, 2, 3, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}, 9},
        {"huge bytes per line: the entry ends in the first padding", {.bytes_per_line = 65535},
         {1, 2, 3, 255, 0, 255, 0}, {1, 2, 3, 0, 0, 0}, -1},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveStream* s = open_single(with_header(3, 2, c.layout, c.codes));
        // Six pixels, then four guard bytes.
        Bytes dest(6 + 4, 0xCC);
        pcx_decode(dest.data(), s, 3, 2);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 6), c.expected);
        EXPECT_EQ(Bytes(dest.begin() + 6, dest.end()), Bytes(4, 0xCC)) << "wrote past the picture";
        EXPECT_EQ(archive_read_byte(s), c.next_byte);
    }
}

// The check returns an empty string for a usable picture, otherwise the rest of a sentence about
// it. It is stricter than the decoder, which reads an odd layout as unpadded.
TEST(PcxCheck, SaysWhatIsWrongWithAPicture) {
    // Stands in for the marker and the 768 palette bytes; the colours do not matter to these
    // cases.
    const Bytes palette(769, 0x0C);
    // The size given here goes into the header, while the check below always asks for 4x2. The
    // codes are taken by value because the palette is appended to them.
    auto entry = [&](uint16_t w, uint16_t h, Layout l, Bytes codes) {
        codes.insert(codes.end(), palette.begin(), palette.end());
        return with_header(w, h, l, codes);
    };
    const Bytes rows_4x2 = {1, 2, 3, 4, 5, 6, 7, 8};
    // Runs are measured against whole padded lines. Two lines of 6 bytes make 12, and the eight
    // bytes before the run leave room for four: 196 (four) fits exactly and 197 (five) does not.
    // Without padding the limit is 8, and six pixels plus 195 (three) make 9.
    struct Case {
        const char* label;
        Bytes entry;
        std::string fault;  // for a 4x2 picture
    } cases[] = {
        {"good", entry(4, 2, {.bytes_per_line = 4}, rows_4x2), ""},
        {"good, padded to 6 bytes a line",
         entry(4, 2, {.bytes_per_line = 6}, {1, 2, 3, 4, 0, 0, 5, 6, 7, 8}), ""},
        {"a run into the last line's padding",
         entry(4, 2, {.bytes_per_line = 6}, {1, 2, 3, 4, 0, 0, 5, 6, 196, 8}), ""},
        {"shorter than a header", Bytes(127, 10), "holds 127 bytes, too few for a picture"},
        {"not a PCX", entry(4, 2, {.manufacturer = 0x89, .bytes_per_line = 4}, rows_4x2),
         "is not a run-length-encoded PCX picture"},
        {"not run-length encoded", entry(4, 2, {.encoding = 0, .bytes_per_line = 4}, rows_4x2),
         "is not a run-length-encoded PCX picture"},
        {"24-bit", entry(4, 2, {.planes = 3, .bytes_per_line = 4}, rows_4x2),
         "is not an 8-bit picture with one plane (it has 3 planes of 8 bits)"},
        {"1-bit", entry(4, 2, {.bits_per_pixel = 1, .bytes_per_line = 2}, rows_4x2),
         "is not an 8-bit picture with one plane (it has 1 plane of 1 bit)"},
        {"4-bit in planes",
         entry(4, 2, {.bits_per_pixel = 1, .planes = 4, .bytes_per_line = 2}, rows_4x2),
         "is not an 8-bit picture with one plane (it has 4 planes of 1 bit)"},
        {"bytes per line 0", entry(4, 2, {.bytes_per_line = 0}, rows_4x2),
         "has 0 bytes per line, fewer than its 4 pixels"},
        {"bytes per line below the width", entry(4, 2, {.bytes_per_line = 3}, rows_4x2),
         "has 3 bytes per line, fewer than its 4 pixels"},
        {"huge bytes per line", entry(4, 2, {.bytes_per_line = 60000}, rows_4x2),
         "ends before its 8 pixels (2 lines of 60000 bytes) and 768-byte palette"},
        {"another size", entry(5, 2, {.bytes_per_line = 6}, rows_4x2),
         "is 5x2 pixels; the show needs 4x2"},
        {"the same pixels in another shape", entry(8, 1, {.bytes_per_line = 8}, rows_4x2),
         "is 8x1 pixels; the show needs 4x2"},
        {"a run past the padding",
         entry(4, 2, {.bytes_per_line = 6}, {1, 2, 3, 4, 0, 0, 5, 6, 197, 8}),
         "has a run past its 2 lines of 6 bytes"},
        {"a run past the pixels", entry(4, 2, {.bytes_per_line = 4}, {1, 2, 3, 4, 5, 6, 195, 8}),
         "has a run past its 8 pixels"},
        {"no room for the palette after the pixels",
         [&] {
             Bytes codes;
             // These 400 bytes give no pixels. The entry is 128 + 400 + 8 + 400 = 936 bytes, more
             // than the 904 that a header, eight literal pixels and a palette need, so its length
             // alone looks sufficient. Only following the codes shows that 400 bytes remain after
             // the pixels, too few for the palette.
             for (int i = 0; i < 200; ++i) codes.insert(codes.end(), {192, 0});  // empty runs
             codes.insert(codes.end(), rows_4x2.begin(), rows_4x2.end());
             codes.resize(codes.size() + 400, 1);
             return with_header(4, 2, {.bytes_per_line = 4}, codes);
         }(),
         "ends before its 8 pixels and 768-byte palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveStream* s = open_single(c.entry);
        EXPECT_EQ(pcx_check_picture(s, c.entry.size(), 4, 2), c.fault);
    }
    // The header's window may start anywhere: only its size counts.
    Bytes moved = entry(4, 2, {.bytes_per_line = 4}, rows_4x2);
    moved[4] = 100;  // x 100..103
    moved[8] = 103;
    EXPECT_EQ(pcx_check_picture(open_single(moved), moved.size(), 4, 2), "");
    // The last column now lies before the first, a width of 0, which has its own message instead
    // of a size mismatch.
    moved[8] = 99;
    EXPECT_EQ(pcx_check_picture(open_single(moved), moved.size(), 4, 2),
              "has an empty picture window (x 100..99, y 0..1)");
}

// ---- pictures written by other programs ----

struct Picture {
    int w, h;
    // Three bytes a pixel, row by row from the top, the order in which a PPM stores them.
    Bytes rgb;  // 8 bits a channel
};

// 200 colours, so that every writer keeps an 8-bit palette picture.
Picture palette_picture(int w, int h) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int i = (x * 7 + y * 13) % 200;
            // 37 is odd, so i * 37 does not repeat modulo 256 for i below 200, and red alone
            // already tells the colours apart.
            p.rgb.push_back(static_cast<uint8_t>(i * 37));
            p.rgb.push_back(static_cast<uint8_t>(i * 91));
            p.rgb.push_back(static_cast<uint8_t>(i * 5));
        }
    }
    return p;
}

// Every pixel its own colour: writers make a 24-bit picture of it.
Picture true_colour_picture(int w, int h) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Column and row identify the pixel as long as neither side exceeds 256.
            p.rgb.push_back(static_cast<uint8_t>(x));
            p.rgb.push_back(static_cast<uint8_t>(y));
            p.rgb.push_back(static_cast<uint8_t>(x ^ y));
        }
    }
    return p;
}

// Five colours: netpbm writes planes of bits, Python's imaging library 1 bit once made black and
// white.
Picture few_colour_picture(int w, int h) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Five colours are one more than two bits can number, so a writer that keeps them
            // needs at least three bits a pixel. The channels stay in a byte: i * 60 is at most
            // 240.
            const int i = (x / 3 + y) % 5;
            p.rgb.insert(p.rgb.end(),
                         {static_cast<uint8_t>(i * 60), static_cast<uint8_t>(255 - i * 60), 0});
        }
    }
    return p;
}

std::string write_ppm(const Picture& p, const std::string& name) {
    const fs::path path = temp_dir() / name;
    std::ofstream f(path, std::ios::binary);
    // P6 is the binary PPM form: size, highest channel value, then a single newline before the raw
    // bytes.
    f << "P6\n" << p.w << " " << p.h << "\n255\n";
    f.write(reinterpret_cast<const char*>(p.rgb.data()),
            static_cast<std::streamsize>(p.rgb.size()));
    // The file is closed when the function returns, so it is complete before a writer is started
    // on it.
    return path.string();
}

// A writer: the command that turns the PPM at {in} into a PCX at {out}, and the program it needs.
struct Writer {
    const char* label;
    const char* program;  // looked for on PATH; the test is skipped without it
    // Must contain both {in} and {out}, once each: run_writer replaces the first of each, and a
    // missing one would make replace throw.
    const char* command;
};

// Each command asks for a palette picture outright, since some of these programs choose another
// format for themselves.
const Writer kPaletteWriters[] = {
    {"Python's imaging library", "python3-pil",
     "/usr/bin/python3 -c 'import sys; from PIL import Image; "
     "Image.open(sys.argv[1]).convert(\"P\", palette=Image.ADAPTIVE, "
     "colors=256).save(sys.argv[2])' {in} {out}"},
    {"ImageMagick", "convert", "convert {in} -type Palette {out}"},
    {"netpbm", "ppmtopcx", "ppmtopcx -8bit {in} > {out}"},
};

bool have(const char* program) {
    // This name stands for a Python module and not a program on PATH, so the test is whether the
    // interpreter used by the commands can import it.
    if (std::string(program) == "python3-pil") {
        return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    }
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the writer on the picture; the PCX file's bytes, or empty when the writer is missing.
Bytes run_writer(const Writer& w, const Picture& p, const std::string& name) {
    // An empty result tells the caller to pass over this writer. A writer that is present but
    // fails is a test failure, recorded below.
    if (!have(w.program)) return {};
    const std::string in = write_ppm(p, name + ".ppm");
    const std::string out = (temp_dir() / (name + ".pcx")).string();
    std::string cmd = w.command;
    // The quotes keep a temporary path with spaces as one shell word.
    cmd.replace(cmd.find("{in}"), 4, "'" + in + "'");
    cmd.replace(cmd.find("{out}"), 5, "'" + out + "'");
    // Only error output is dropped; the netpbm commands send the picture itself through standard
    // output.
    cmd += " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_bytes(out);
}

TEST(PcxReader, PicturesWrittenByOtherPrograms) {
    // Counts the pictures really checked, so the test is skipped only when no writer could run and
    // passes when at least one did.
    int ran = 0;
    // Odd widths are where writers differ: some pad each line to an even length, some do not.
    for (const Writer& writer : kPaletteWriters) {
        for (const auto& [w, h] : {std::pair{37, 11}, std::pair{64, 32}, std::pair{1, 3}}) {
            SCOPED_TRACE(std::string(writer.label) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            const Picture picture = palette_picture(w, h);
            const Bytes file = run_writer(writer, picture, "palette");
            if (file.empty()) continue;
            ++ran;
            // Longer than header, marker and palette together, so there are pixel codes, and the
            // header bytes read next are within the file.
            ASSERT_GT(file.size(), 128u + 769u);
            ASSERT_EQ(file[3], 8);
            ASSERT_EQ(file[65], 1);
            EXPECT_EQ(pcx_check_picture(open_single(file), file.size(), w, h), "");

            Bytes dest(static_cast<std::size_t>(w) * h);
            pcx_decode(dest.data(), open_single(file), w, h);
            pcx_load_palette(open_single(file));
            for (int i = 0; i < w * h; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Each writer may order its palette as it likes, so the colours are compared
                    // and not the indices. The loaded palette has six bits a channel, hence the
                    // same shift on the original.
                    ASSERT_EQ(Dac.rgb[dest[i]][k], picture.rgb[i * 3 + k] >> 2) << "pixel " << i;
                }
            }
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "none of Python's imaging library, ImageMagick, netpbm is installed";
}

TEST(PcxCheck, RefusesWhatOtherProgramsWriteThatIsNot8BitWithOnePlane) {
    // 33 x 9 is 297 pixels. In the true-colour picture each has its own colour, more than the 256
    // an 8-bit palette can hold.
    constexpr int kW = 33, kH = 9;
    const Writer true_colour[] = {
        {"ImageMagick", "convert", "convert {in} {out}"},
        {"netpbm", "ppmtopcx", "ppmtopcx {in} > {out}"},
        {"Python's imaging library", "python3-pil",
         "/usr/bin/python3 -c 'import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).save(sys.argv[2])' {in} {out}"},
    };
    const Writer few_colour[] = {
        {"netpbm, planes of bits", "ppmtopcx", "ppmtopcx {in} > {out}"},
        {"netpbm, packed 4-bit", "ppmtopcx", "ppmtopcx -packed {in} > {out}"},
        {"Python's imaging library, 1 bit", "python3-pil",
         "/usr/bin/python3 -c 'import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).convert(\"1\").save(sys.argv[2])' {in} {out}"},
    };
    const std::string kPrefix = "is not an 8-bit picture with one plane (it has ";
    int ran = 0;
    // The faults are matched to the writers by position, so both lists must keep the same order.
    // The wording follows the count, with "1 plane" and "1 bit" in the singular.
    for (const auto& [writers, picture, faults] :
         {std::tuple{std::vector<Writer>(std::begin(true_colour), std::end(true_colour)),
                     true_colour_picture(kW, kH),
                     std::vector<std::string>{"3 planes of 8 bits)", "3 planes of 8 bits)",
                                              "3 planes of 8 bits)"}},
          std::tuple{std::vector<Writer>(std::begin(few_colour), std::end(few_colour)),
                     few_colour_picture(kW, kH),
                     std::vector<std::string>{"3 planes of 1 bit)", "1 plane of 4 bits)",
                                              "1 plane of 1 bit)"}}}) {
        for (std::size_t i = 0; i < writers.size(); ++i) {
            SCOPED_TRACE(writers[i].label);
            const Bytes file = run_writer(writers[i], picture, "refused");
            if (file.empty()) continue;
            ++ran;
            // The size asked for is the picture's real size, so only its depth and planes can be
            // the reason for refusal.
            EXPECT_EQ(pcx_check_picture(open_single(file), file.size(), kW, kH),
                      kPrefix + faults[i]);
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "none of Python's imaging library, ImageMagick, netpbm is installed";
}

}  // namespace
