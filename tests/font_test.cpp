// Bitmap font: glyph placement, the line break and the wrap, the key, the glyph's place in the
// buffer, pixels that would fall outside the Screen, and loading the font picture.
#include "video/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"
#include "resources/archive.h"
#include "tests/support/fixture_pcx.h"

namespace {

constexpr uint8_t kKey = 1;
constexpr uint8_t kBackground = 0xC8;

// Glyph bytes: every 7th byte is the key, the rest 2..251, so glyphs and rows differ.
uint8_t font_byte(std::size_t i) { return i % 7 == 0 ? kKey : static_cast<uint8_t>(i % 250 + 2); }

void fill_font() {
    for (std::size_t i = 0; i < 60164; ++i) FontBuffer[i] = font_byte(i);
    std::memset(FontBuffer + 60164, 0, kFontBufferBytes - 60164);
}

struct Placement {
    char code;
    int x, y;
};

// The frame that drawing these glyphs must give: linear addressing, bytes outside the frame
// dropped, key pixels left alone.
std::vector<uint8_t> expected_frame(const std::vector<Placement>& glyphs, int w, int h,
                                    bool keyed) {
    std::vector<uint8_t> frame(kScreenBytes, kBackground);
    for (const Placement& g : glyphs) {
        const std::size_t source =
            static_cast<std::size_t>(static_cast<uint8_t>(g.code) - 33) * w * h;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                const long target = static_cast<long>(g.y + row) * 320 + g.x + col;
                const uint8_t b = FontBuffer[source + row * w + col];
                if (target < 0 || target >= static_cast<long>(kScreenBytes)) continue;
                if (keyed && b == kKey) continue;
                frame[target] = b;
            }
        }
    }
    return frame;
}

// Index of the first differing byte, or -1.
long first_difference(const std::vector<uint8_t>& expected) {
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
        if (Screen[i] != expected[i]) return static_cast<long>(i);
    }
    return -1;
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        fill_font();
        std::memset(Screen, kBackground, kScreenBytes);
    }
};

}  // namespace

TEST_F(FontTest, TextsBreakAndWrapWhereTheyShould) {
    struct Case {
        const char* name;
        std::string text;
        int x, y, size;
        std::vector<Placement> glyphs;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"empty text", "", 0, 0, 26, {}},
        {"line break", "AB\x05" "CD", 0, 52, 26, {{'A', 0, 52}, {'B', 26, 52}, {'C', 0, 78}, {'D', 26, 78}}},
        {"13th glyph wraps", "ABCDEFGHIJKLM", 0, 10, 26,
         {{'A', 0, 10}, {'B', 26, 10}, {'C', 52, 10}, {'D', 78, 10}, {'E', 104, 10}, {'F', 130, 10},
          {'G', 156, 10}, {'H', 182, 10}, {'I', 208, 10}, {'J', 234, 10}, {'K', 260, 10},
          {'L', 286, 10}, {'M', 0, 36}}},
        {"leading break", "\x05" "A", 0, 0, 26, {{'A', 0, 26}}},
        {"two breaks leave an empty line", "A\x05\x05" "B", 10, 0, 26, {{'A', 10, 0}, {'B', 10, 52}}},
        {"break on a full line moves down once", "ABCDEFGHIJKL\x05" "y", 0, 0, 26,
         {{'A', 0, 0}, {'B', 26, 0}, {'C', 52, 0}, {'D', 78, 0}, {'E', 104, 0}, {'F', 130, 0},
          {'G', 156, 0}, {'H', 182, 0}, {'I', 208, 0}, {'J', 234, 0}, {'K', 260, 0},
          {'L', 286, 0}, {'y', 0, 26}}},
        // The glyphs per line ignore the start: the 12th glyph from x = 40 runs past column 319
        // into the next row, linearly.
        {"start right of 0", "!!!!!!!!!!!!y", 40, 100, 26,
         {{'!', 40, 100}, {'!', 66, 100}, {'!', 92, 100}, {'!', 118, 100}, {'!', 144, 100},
          {'!', 170, 100}, {'!', 196, 100}, {'!', 222, 100}, {'!', 248, 100}, {'!', 274, 100},
          {'!', 300, 100}, {'!', 326, 100}, {'y', 40, 126}}},
        {"8-pixel glyphs wrap after 40", std::string(40, 'a') + "b", 0, 0, 8, [] {
             std::vector<Placement> g;
             for (int i = 0; i < 40; ++i) g.push_back({'a', 8 * i, 0});
             g.push_back({'b', 0, 8});
             return g;
         }()},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::memset(Screen, kBackground, kScreenBytes);
        font_draw_text(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), c.text.c_str(),
                       static_cast<int16_t>(c.size), static_cast<int16_t>(c.size), kKey);
        EXPECT_EQ(first_difference(expected_frame(c.glyphs, c.size, c.size, true)), -1) << c.name;

        std::memset(Screen, kBackground, kScreenBytes);
        font_draw_text_opaque(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), c.text.c_str(),
                              static_cast<int16_t>(c.size), static_cast<int16_t>(c.size));
        EXPECT_EQ(first_difference(expected_frame(c.glyphs, c.size, c.size, false)), -1)
            << c.name << " (opaque)";
    }
}

TEST_F(FontTest, KeyPixelsLeaveTheScreenAndEveryOtherValueIsWritten) {
    // Glyph '!' holds the key, 0 and 255 in turn.
    for (int i = 0; i < 676; ++i)
        FontBuffer[i] = static_cast<uint8_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 0 : 255);
    font_draw_glyph(100, 50, '!', 26, 26, kKey);
    for (int i = 0; i < 676; ++i) {
        const uint8_t got = Screen[(50 + i / 26) * 320 + 100 + i % 26];
        ASSERT_EQ(got, i % 3 == 0 ? kBackground : FontBuffer[i]) << "glyph pixel " << i;
    }
    // Another key: the 1s are drawn and the 0s kept out.
    std::memset(Screen, kBackground, kScreenBytes);
    font_draw_glyph(100, 50, '!', 26, 26, 0);
    EXPECT_EQ(Screen[50 * 320 + 100], 1);
    EXPECT_EQ(Screen[50 * 320 + 101], kBackground);
    // The opaque form writes the key as well.
    std::memset(Screen, kBackground, kScreenBytes);
    font_draw_glyph_opaque(100, 50, '!', 26, 26);
    EXPECT_EQ(Screen[50 * 320 + 100], 1);
    EXPECT_EQ(Screen[50 * 320 + 101], 0);
}

TEST_F(FontTest, EveryKeyLeavesExactlyItsOwnPixelsAtAnyWidthAndCut) {
    // Glyph bytes run through all 256 values; keys whose bytes differ from others in bit 7
    // alone, widths around a multiple of 8 and rows cut by either end of the frame.
    for (std::size_t i = 0; i < 60164; ++i) FontBuffer[i] = static_cast<uint8_t>(i * 37 + i / 256);
    struct Spot {
        int x, y;
    };
    const Spot spots[] = {{100, 50}, {-3, 0}, {310, 199}, {-300, 1}};
    for (const uint8_t key : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        for (const int size : {1, 7, 8, 9, 17, 26}) {
            for (const Spot& at : spots) {
                std::memset(Screen, kBackground, kScreenBytes);
                font_draw_glyph(static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), 'C',
                                static_cast<int16_t>(size), static_cast<int16_t>(size), key);
                std::vector<uint8_t> want(kScreenBytes, kBackground);
                const std::size_t source = static_cast<std::size_t>('C' - 33) * size * size;
                for (int i = 0; i < size * size; ++i) {
                    const long target = static_cast<long>(at.y + i / size) * 320 + at.x + i % size;
                    const uint8_t b = FontBuffer[source + i];
                    if (target >= 0 && target < static_cast<long>(kScreenBytes) && b != key) {
                        want[target] = b;
                    }
                }
                ASSERT_EQ(first_difference(want), -1)
                    << "key " << int{key} << " size " << size << " at " << at.x << ", " << at.y;
            }
        }
    }
}

TEST_F(FontTest, FirstAndLastGlyphsSpanTheDecodedBytes) {
    font_draw_glyph_opaque(0, 0, 33, 26, 26);
    font_draw_glyph_opaque(200, 100, 121, 26, 26);
    for (int i = 0; i < 676; ++i) {
        ASSERT_EQ(Screen[(i / 26) * 320 + i % 26], FontBuffer[i]) << i;
        ASSERT_EQ(Screen[(100 + i / 26) * 320 + 200 + i % 26], FontBuffer[59488 + i]) << i;
    }
    EXPECT_EQ(59488 + 675, 60163);
}

TEST_F(FontTest, PixelsOutsideTheScreenAreNotWrittenAndTheLayoutStaysLinear) {
    struct Case {
        const char* name;
        int x, y;
    };
    const Case cases[] = {
        {"below the last row", 10, 190},   {"above the first row", 10, -10},
        {"left of the first byte", -5, 0},  // glyph rows 1.. start at the end of the row above
        {"past the last byte", 310, 199},  {"far off the frame", 0, 30000},
    };
    for (const Case& c : cases) {
        std::memset(Screen, kBackground, kScreenBytes);
        font_draw_glyph(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), 'B', 26, 26, kKey);
        EXPECT_EQ(first_difference(expected_frame({{'B', c.x, c.y}}, 26, 26, true)), -1) << c.name;
    }
    // A text that runs down past the frame draws only what lies inside it.
    std::memset(Screen, kBackground, kScreenBytes);
    font_draw_text(0, 150,
                   "A\x05"
                   "B\x05"
                   "C",
                   26, 26, kKey);
    EXPECT_EQ(first_difference(
                  expected_frame({{'A', 0, 150}, {'B', 0, 176}, {'C', 0, 202}}, 26, 26, true)),
              -1);
}

TEST_F(FontTest, CodesWithoutAGlyphAndDegenerateSizesDrawNothing) {
    const std::vector<uint8_t> untouched(kScreenBytes, kBackground);
    font_draw_glyph(0, 0, ' ', 26, 26, kKey);  // below 33
    font_draw_glyph(0, 0, 5, 26, 26, kKey);
    font_draw_glyph(0, 0, 127, 26, 26, kKey);  // its 676 bytes would end past the buffer
    // 122..126 would lie in the buffer's tail, which the font picture never fills.
    for (int code = 122; code <= 126; ++code) {
        font_draw_glyph(0, 30, static_cast<uint8_t>(code), 26, 26, kKey);
        font_draw_glyph_opaque(100, 30, static_cast<uint8_t>(code), 26, 26);
    }
    font_draw_glyph(0, 0, 'A', 0, 26, kKey);
    font_draw_glyph(0, 0, 'A', 26, -3, kKey);
    font_draw_text(0, 0, "AB", 0, 26, kKey);
    font_draw_text(0, 0, nullptr, 26, 26, kKey);
    EXPECT_EQ(first_difference(untouched), -1);
    // A space in a text takes its place on the line but draws nothing; so does a z (122).
    font_draw_text(0, 0, "A BzC", 26, 26, kKey);
    EXPECT_EQ(
        first_difference(expected_frame({{'A', 0, 0}, {'B', 52, 0}, {'C', 104, 0}}, 26, 26, true)),
        -1);
    // Smaller glyphs reach further codes inside the font picture.
    std::memset(Screen, kBackground, kScreenBytes);
    font_draw_glyph_opaque(10, 10, 200, 8, 8);
    EXPECT_EQ(first_difference(expected_frame({{static_cast<char>(200), 10, 10}}, 8, 8, false)),
              -1);
}

TEST(FontLoad, DecodesTheStripIntoTheFirst60164Bytes) {
    virtual_backend_install({});
    std::vector<uint8_t> strip(60164);
    for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = font_byte(i * 3 + 1);
    const std::vector<uint8_t> palette(768, 77);
    const std::string path = fixture_temp_path("font.dat");
    write_fixture_archive(path, {{"font1.pcx", make_fixture_pcx(strip, 26, 2314, palette)}});
    ASSERT_EQ(archive_open(path.c_str()), 1) << archive_error();
    std::memset(FontBuffer, 0x5A, kFontBufferBytes);
    const ColourTable before = Dac;
    font_load();
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), FontBuffer));
    EXPECT_TRUE(std::all_of(FontBuffer + 60164, FontBuffer + kFontBufferBytes,
                            [](uint8_t v) { return v == 0x5A; }));
    EXPECT_EQ(std::memcmp(&before, &Dac, sizeof Dac), 0) << "no colours are loaded";

    // Without the entry the buffer is left as it was.
    write_fixture_archive(path, {{"other.pcx", strip}});
    ASSERT_EQ(archive_open(path.c_str()), 1) << archive_error();
    std::memset(FontBuffer, 0x5A, kFontBufferBytes);
    font_load();
    EXPECT_TRUE(std::all_of(FontBuffer, FontBuffer + kFontBufferBytes,
                            [](uint8_t v) { return v == 0x5A; }));
}
