// The XM structure reader: sync cells found in packed and raw cells, and every kind of damaged
// file refused with its reason, without reading outside the bytes it was given.
#include "music/xm_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/xm/xm_writer.h"

namespace {

xm::Module sync_module() {
    xm::Module m;
    m.channels = 4;
    m.restart_position = 1;
    m.orders = {0, 1, 0, 2};
    m.patterns.emplace_back(8, 4);
    m.patterns.emplace_back(3, 4);
    m.patterns.emplace_back(200, 4);
    // Effect and parameter only: a packed cell.
    m.patterns[0].at(2, 1) = {0, 0, 0, xm::kEffectSync, 66};
    // All five fields: written raw, note first.
    m.patterns[0].at(2, 3) = {49, 1, 0x40, xm::kEffectSync, 7};
    m.patterns[0].at(5, 0) = {0, 0, 0, xm::kEffectSync, 0};
    // Not a sync: effect 31 and a parameter that looks like one.
    m.patterns[0].at(6, 0) = {0, 0, 0, 31, 66};
    m.patterns[2].at(199, 2) = {0, 0, 0, xm::kEffectSync, 255};
    xm::Instrument ins;
    ins.name = "tone";
    xm::Sample s;
    s.sixteen_bit = false;
    s.data8 = {0, 40, 80, 40, 0, -40, -80, -40};
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    return m;
}

TEST(XmSync, ReadsHeaderOrdersRowsAndEverySyncCell) {
    const std::vector<uint8_t> bytes = xm::write_module(sync_module());
    XmSongInfo info;
    std::string error;
    ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;
    EXPECT_EQ(info.version, 0x0104);
    EXPECT_EQ(info.restart_position, 1);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.orders, (std::vector<uint8_t>{0, 1, 0, 2}));
    EXPECT_EQ(info.pattern_rows, (std::vector<uint16_t>{8, 3, 200}));

    struct Expected {
        uint16_t pattern, row;
        uint8_t channel, param;
    };
    const std::vector<Expected> expected = {
        {0, 2, 1, 66}, {0, 2, 3, 7}, {0, 5, 0, 0}, {2, 199, 2, 255}};
    ASSERT_EQ(info.sync_cells.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.sync_cells[i].pattern, expected[i].pattern) << i;
        EXPECT_EQ(info.sync_cells[i].row, expected[i].row) << i;
        EXPECT_EQ(info.sync_cells[i].channel, expected[i].channel) << i;
        EXPECT_EQ(info.sync_cells[i].param, expected[i].param) << i;
    }

    const XmSyncRange two = xm_sync_cells_at(info, 0, 2);
    ASSERT_EQ(two.last - two.first, 2);
    EXPECT_EQ(two.first[0].channel, 1);  // channel order
    EXPECT_EQ(two.first[1].param, 7);
    EXPECT_EQ(xm_sync_cells_at(info, 0, 5).last - xm_sync_cells_at(info, 0, 5).first, 1);
    EXPECT_TRUE(xm_sync_cells_at(info, 0, 6).empty());
    EXPECT_TRUE(xm_sync_cells_at(info, 1, 2).empty());
    EXPECT_TRUE(xm_sync_cells_at(info, 2, 198).empty());
    EXPECT_FALSE(xm_sync_cells_at(info, 2, 199).empty());
    EXPECT_TRUE(xm_sync_cells_at(info, 9, 0).empty());
}

// The sync module as other editors write it: in an older layout, with 4-bit packed samples, or
// ending inside a trailing empty instrument.
struct Shape {
    const char* what;
    uint16_t version;
    bool packed;
    std::size_t short_end_bytes;
};
const Shape kShapes[] = {
    {"1.04", 0x0104, false, 0},
    {"1.04, packed samples", 0x0104, true, 0},
    {"1.04, ends 200 bytes into an empty last instrument", 0x0104, false, 200},
    {"1.03", 0x0103, false, 0},
    {"1.03, packed samples", 0x0103, true, 0},
    {"1.02", 0x0102, false, 0},
    {"1.02, packed samples", 0x0102, true, 0},
};

xm::Module shaped(const Shape& shape) {
    xm::Module m = sync_module();
    m.version = shape.version;
    m.instruments[0].samples[0].packed_4bit = shape.packed;
    if (shape.short_end_bytes > 0) {
        m.instruments.emplace_back();
        m.instruments.emplace_back();
        m.short_end_bytes = shape.short_end_bytes;
    }
    return m;
}

// Where the bytes the reader needs end: after the last pattern in 1.04; in the older layouts the
// sample data (8 bytes, or a 16-byte table and 4 bytes packed) follows the patterns.
std::size_t needed_bytes(const Shape& shape, std::size_t file_bytes) {
    if (shape.version == 0x0104) {
        xm::Module m = sync_module();
        m.instruments.clear();
        return xm::write_module(m).size();
    }
    return file_bytes - (shape.packed ? 16 + 4 : 8);
}

TEST(XmSync, FilesOfOtherEditorsGiveTheSameSong) {
    const std::vector<uint8_t> plain = xm::write_module(sync_module());
    XmSongInfo expected;
    std::string error;
    ASSERT_TRUE(read_xm_song_info(plain.data(), plain.size(), expected, error)) << error;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const std::vector<uint8_t> bytes = xm::write_module(shaped(shape));
        XmSongInfo info;
        ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;
        EXPECT_EQ(info.version, shape.version);
        EXPECT_EQ(info.orders, expected.orders);
        EXPECT_EQ(info.pattern_rows, expected.pattern_rows);
        ASSERT_EQ(info.sync_cells.size(), expected.sync_cells.size());
        for (std::size_t i = 0; i < expected.sync_cells.size(); ++i) {
            EXPECT_EQ(info.sync_cells[i].pattern, expected.sync_cells[i].pattern) << i;
            EXPECT_EQ(info.sync_cells[i].row, expected.sync_cells[i].row) << i;
            EXPECT_EQ(info.sync_cells[i].param, expected.sync_cells[i].param) << i;
        }
    }
}

TEST(XmSync, FilesCutBeforeTheirLastPatternEndsAreRefusedAndAfterItAccepted) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const std::vector<uint8_t> bytes = xm::write_module(shaped(shape));
        const std::size_t needed = needed_bytes(shape, bytes.size());
        ASSERT_LT(needed, bytes.size());
        for (std::size_t size = 0; size <= bytes.size(); ++size) {
            // A copy of exactly `size` bytes, so that a read past the end is a read past the
            // allocation (visible under AddressSanitizer).
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
            XmSongInfo info;
            std::string error;
            const bool ok = read_xm_song_info(cut.data(), cut.size(), info, error);
            if (size >= needed) {
                // Instrument and sample data are the player's to judge.
                EXPECT_TRUE(ok) << "size " << size << ": " << error;
            } else if (size == 0) {
                EXPECT_EQ(error, "file is empty");
            } else {
                EXPECT_FALSE(ok) << "size " << size;
                EXPECT_NE(error.find("truncated"), std::string::npos)
                    << "size " << size << ": " << error;
            }
        }
    }
}

// Offsets in the file the writer makes: module header fields, then the first pattern header
// right after the 276-byte header.
constexpr std::size_t kPattern0 = 60 + 276;

struct Damage {
    const char* what;
    std::size_t offset;
    std::vector<uint8_t> bytes;
    const char* message;
};

TEST(XmSync, MalformedFilesAreRefusedWithTheirReason) {
    const std::vector<Damage> cases = {
        {"signature", 9, {'!'}, "not an XM module"},
        {"empty order list", 64, {0, 0}, "order list length 0"},
        {"too many orders", 64, {0x01, 0x01}, "order list length 257"},
        {"no channels", 68, {0, 0}, "channel count 0"},
        {"too many patterns", 70, {0x01, 0x01}, "pattern count 257"},
        {"too many channels", 68, {128, 0}, "channel count 128 is outside 1..127"},
        {"header too short for orders", 60, {10, 0, 0, 0}, "cannot hold 4 orders"},
        {"header past the end", 60, {0, 0, 0, 1}, "truncated in the module header"},
        {"pattern header size", kPattern0, {8, 0, 0, 0}, "pattern 0 has a header size of 8"},
        // A row count of 0 is read as 64 rows and one above 1024 as 1024, as the player does:
        // the 8 rows of data then end too soon.
        {"pattern without rows", kPattern0 + 5, {0, 0}, "pattern 0 data ends at row 8"},
        {"pattern with too many rows", kPattern0 + 5, {0xFF, 0xFF}, "pattern 0 data ends at row 8"},
        {"pattern data too short", kPattern0 + 7, {3, 0}, "pattern 0 data ends"},
    };
    const std::vector<uint8_t> good = xm::write_module(sync_module());
    for (const Damage& d : cases) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + d.offset, d.bytes.data(), d.bytes.size());
        XmSongInfo info;
        std::string error;
        EXPECT_FALSE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << d.what;
        EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
    }
}

TEST(XmSync, RowCountsAreThoseThePlayerUses) {
    xm::Module m = sync_module();
    m.patterns[1] = xm::Pattern(64, 4);  // stored with a row count of 0 below
    std::vector<uint8_t> bytes = xm::write_module(m);
    const std::size_t pattern1 = kPattern0 + 9 + (bytes[kPattern0 + 7] | bytes[kPattern0 + 8] << 8);
    ASSERT_EQ(bytes[pattern1 + 5], 64);
    bytes[pattern1 + 5] = 0;
    XmSongInfo info;
    std::string error;
    ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;
    EXPECT_EQ(info.pattern_rows, (std::vector<uint16_t>{8, 64, 200}));

    // Version 1.02 stores the rows less one, in one byte: 256 rows fit.
    m.version = 0x0102;
    m.patterns[1] = xm::Pattern(256, 4);
    bytes = xm::write_module(m);
    ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;
    EXPECT_EQ(info.pattern_rows, (std::vector<uint16_t>{8, 256, 200}));
}

TEST(XmSync, RandomDamageNeverReadsOutside) {
    const std::vector<uint8_t> good = xm::write_module(sync_module());
    std::mt19937 random(12345);
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        bytes.resize(bytes.size() - random() % 16);
        XmSongInfo info;
        std::string error;
        if (!read_xm_song_info(bytes.data(), bytes.size(), info, error)) {
            EXPECT_FALSE(error.empty());
            ++refused;
        } else {
            for (const XmSyncCell& c : info.sync_cells) {
                EXPECT_LT(c.pattern, info.pattern_rows.size());
                EXPECT_LT(c.row, info.pattern_rows[c.pattern]);
                EXPECT_LT(c.channel, info.channels);
            }
        }
    }
    // Most damage that also shortens the file is caught.
    EXPECT_GT(refused, 1000);
}

}  // namespace
