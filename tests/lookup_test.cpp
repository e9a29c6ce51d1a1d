// Table-mapped texture: the 0x3FFF mask and the growing offset, the band's place in the Screen,
// the poll and the retrace inside a frame, the set-up from an archive and a whole frame.
#include "effects/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"
#include "resources/archive.h"
#include "tests/support/fixture_pcx.h"
#include "tests/support/hash.h"
#include "video/video.h"

namespace {

// Texel (u, v) holds a value that tells u and v apart over the whole texture.
uint8_t texel_value(int index) { return static_cast<uint8_t>(index * 13 + (index >> 7) * 5); }

void fill_texture() {
    for (int i = 0; i < kLookupTextureBytes; ++i) LookupTexture[i] = texel_value(i);
}

// LookupFrame takes its poll as a bare function, so what the poll saw is kept at namespace scope.
// SetUp zeroes the count before each test.
int polls = 0;
uint64_t poll_time_ns = 0;
void count_poll() {
    ++polls;
    poll_time_ns = platform_now_ns();
}

// SetUp refills the texture, since a test that loads an archive overwrites it. It leaves
// LookupTable and LookupOffset alone, so a test that depends on either must set it first.
class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        virtual_backend_install({});
        set_video_mode(kModeGraphics);
        fill_texture();
        polls = 0;
    }
};

}  // namespace

// With every table entry 0, a pixel's texel index is the offset alone, so the whole band takes one
// value. The offset grows before the draw: frame 1 already shows texel 128, not texel 0.
TEST_F(LookupTest, AllZeroTableShowsOneTexelRowPerFrameInPhaseOne) {
    std::fill(LookupTable, LookupTable + kLookupTableEntries, uint16_t{0});
    LookupOffset = 0;
    for (int n = 1; n <= 130; ++n) {
        LookupFrame(128, count_poll);
        // The full-band check runs at the start and on both sides of the wrap. Frame 127 shows
        // texel 16256; frame 128 reaches 16384, which masks to texel 0; frame 129 shows texel 128
        // again.
        if (n == 1 || n == 2 || n == 127 || n == 128 || n == 129 || n == 130) {
            const uint8_t expected = texel_value((n % 128) * 128);  // texel (0, n mod 128)
            ASSERT_TRUE(std::all_of(Screen + 8000, Screen + 56000,
                                    [&](uint8_t v) { return v == expected; }))
                << "frame " << n;
        }
    }
    // The mask applies to the lookup and not to the stored offset, which has gone past 16383 to
    // 16640.
    EXPECT_EQ(LookupOffset, 130u * 128u);
    EXPECT_EQ(polls, 130);
}

TEST_F(LookupTest, OnlyTheLow14BitsOfEntryPlusOffsetCount) {
    struct Case {
        uint16_t entry;
        uint32_t offset;
        int texel;
    };
    const Case cases[] = {
        {0xC000, 0, 0},  // top two bits never matter
        {0xC000 | 0x1234, 0, 0x1234},
        {0x3FFF, 129, 128},  // (127, 127) + (1, 1): column carries into the row -> (0, 1)
        {0x0000, 129, 129},  // (1, 1)
        {0x007F, 129, 256},  // column 127 + 1 carries: (0, 2)
        {0x3F80, 128, 0},    // row 127 + 1 wraps to row 0
        {0x0005, 0xFFFFFF80u, 0x3F85},  // the sum wraps in 32 bits before the mask
    };
    for (const Case& c : cases) {
        // Every other entry gets a different value, so the neighbour check below also catches an
        // entry applied to the wrong pixel.
        std::fill(LookupTable, LookupTable + kLookupTableEntries, uint16_t{0x2222});
        LookupTable[1000] = c.entry;
        LookupOffset = c.offset;
        // Drawing alone leaves the offset as set, so the expected texels use c.offset with no step
        // added.
        lookup_draw();
        EXPECT_EQ(Screen[8000 + 1000], texel_value(c.texel))
            << std::hex << "entry " << c.entry << " offset " << c.offset;
        EXPECT_EQ(Screen[8000 + 999], texel_value((0x2222 + c.offset) & 0x3FFF));
    }
}

TEST_F(LookupTest, BandFillsRows25To174FromTableRows0To149) {
    // An identity table ties each pixel to its own index. From entry 16384 on the values exceed
    // the mask, so pixel 16384 shows texel 128 once the offset is added.
    for (int k = 0; k < kLookupTableEntries; ++k) LookupTable[k] = static_cast<uint16_t>(k);
    // Entries past the band would show texel 0x3FF0 if they were used.
    std::fill(LookupTable + 48000, LookupTable + kLookupTableEntries, uint16_t{0x3FF0});
    // The first and last entries of the band break the identity pattern, so the two corner pixels
    // show exactly where the band begins and ends. The loop below skips both.
    LookupTable[0] = 0x0101;
    LookupTable[47999] = 0x2345;
    // The filler makes stray writes visible: rows 0 to 24 and 175 to 199 must still hold 0xAB
    // after the frame.
    std::memset(Screen, 0xAB, kScreenBytes);
    LookupOffset = 0;
    LookupFrame(128, nullptr);  // a null poll is allowed
    EXPECT_EQ(Screen[25 * 320 + 0], texel_value(0x0101 + 128));
    EXPECT_EQ(Screen[174 * 320 + 319], texel_value(0x2345 + 128));
    for (int k = 1; k < 47999; ++k) {
        ASSERT_EQ(Screen[8000 + k], texel_value((k + 128) & 0x3FFF)) << "pixel " << k;
    }
    EXPECT_TRUE(std::all_of(Screen, Screen + 8000, [](uint8_t v) { return v == 0xAB; }));
    EXPECT_TRUE(
        std::all_of(Screen + 56000, Screen + kScreenBytes, [](uint8_t v) { return v == 0xAB; }));
}

TEST_F(LookupTest, FramePollsThenWaitsForOneRetraceThenDraws) {
    std::fill(LookupTable, LookupTable + kLookupTableEntries, uint16_t{0});
    LookupOffset = 0;
    // Starting from a retrace fixes the position within the refresh, so one wait inside the frame
    // moves the index by exactly one.
    wait_retrace();
    const uint64_t refresh = refresh_index(platform_now_ns());
    std::memset(Screen, 0xAB, kScreenBytes);
    LookupFrame(129, count_poll);
    EXPECT_EQ(polls, 1);
    EXPECT_LT(poll_time_ns, platform_now_ns());  // the poll came before the retrace wait
    EXPECT_EQ(refresh_index(platform_now_ns()), refresh + 1);
    EXPECT_TRUE(in_retrace_at(platform_now_ns()));
    EXPECT_EQ(LookupOffset, 129u);
    EXPECT_EQ(Screen[8000], texel_value(129));
}

TEST_F(LookupTest, PhaseTwoContinuesFromPhaseOneAndMatchesItsHash) {
    for (int k = 0; k < kLookupTableEntries; ++k) {
        LookupTable[k] = static_cast<uint16_t>(k * 37 + (k / 320) * 1000);
    }
    LookupOffset = 0;
    // The hashes cover the whole Screen, including the rows outside the band, so those need known
    // contents first.
    clear_screen();
    for (int n = 0; n < 3; ++n) LookupFrame(128, count_poll);
    EXPECT_EQ(fnv1a32(Screen, kScreenBytes), 953326282u) << "phase 1, frame 3";
    // The offset carries over from 384 and is not reset: the two frames draw at 513 and 642.
    for (int n = 0; n < 2; ++n) LookupFrame(129, count_poll);
    EXPECT_EQ(LookupOffset, 3u * 128u + 2u * 129u);
    EXPECT_EQ(fnv1a32(Screen, kScreenBytes), 2667413126u) << "phase 2, frame 2";
}

TEST_F(LookupTest, SetupLoadsTextureColoursAndTheLittleEndianTable) {
    std::vector<uint8_t> texture(kLookupTextureBytes);
    for (int i = 0; i < kLookupTextureBytes; ++i)
        texture[i] = static_cast<uint8_t>(i * 3 + (i >> 7));
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> table(128000);
    for (int k = 0; k < 64000; ++k) {
        // Odd entries have bit 15 flipped, so the load is seen to keep all 16 bits; entry 1 is
        // 0x8005, stored as the bytes 05 80.
        const uint16_t v = static_cast<uint16_t>(k * 5 + 0x8000 * (k & 1));
        table[2 * k] = static_cast<uint8_t>(v);
        table[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
    const std::string path = fixture_temp_path("lookup.dat");
    write_fixture_archive(
        path, {{"bolle.pcx", make_fixture_pcx(texture, 128, 128, palette)}, {"table.tbl", table}});
    ASSERT_EQ(archive_open(path.c_str()), 1) << archive_error();
    LookupSetup();
    EXPECT_TRUE(std::equal(texture.begin(), texture.end(), LookupTexture));
    for (int k = 0; k < 64000; ++k) {
        ASSERT_EQ(LookupTable[k], static_cast<uint16_t>(k * 5 + 0x8000 * (k & 1))) << "entry " << k;
    }
    for (int i = 0; i < 256; ++i) {
        // The file's 8-bit colour levels become the DAC's 6-bit ones: 255 loads as 63.
        ASSERT_EQ(Dac.rgb[i][0], palette[3 * i] >> 2) << i;
        ASSERT_EQ(Dac.rgb[i][2], palette[3 * i + 2] >> 2) << i;
    }
}

TEST_F(LookupTest, ShortOrMissingEntriesReadNothingPastThem) {
    std::fill(LookupTable, LookupTable + kLookupTableEntries, uint16_t{0x1111});
    const std::string path = fixture_temp_path("lookup_short.dat");
    // Six bytes make three entries, so entry 2 is the last one loaded and entry 3 must keep its
    // 0x1111.
    write_fixture_archive(path, {{"table.tbl", {1, 2, 3, 4, 5, 6}}});
    ASSERT_EQ(archive_open(path.c_str()), 1) << archive_error();
    LookupSetup();  // no "bolle.pcx": the texture stays as it was
    EXPECT_EQ(LookupTable[0], 0x0201);
    EXPECT_EQ(LookupTable[2], 0x0605);
    EXPECT_EQ(LookupTable[3], 0x1111);
    EXPECT_EQ(LookupTable[63999], 0x1111);
    EXPECT_EQ(LookupTexture[5], texel_value(5));
}
