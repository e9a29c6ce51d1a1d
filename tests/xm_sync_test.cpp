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
    const std::vector<Expected> expected = {{0, 2, 1, 66}, {0, 2, 3, 7}, {0, 5, 0, 0}, {2, 199, 2, 255}};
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

TEST(XmSync, EveryCutOffFileIsRefused) {
    const std::vector<uint8_t> bytes = xm::write_module(sync_module());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        // A copy of exactly `size` bytes, so that a read past the end is a read past the
        // allocation (visible under AddressSanitizer).
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        XmSongInfo info;
        std::string error;
        EXPECT_FALSE(read_xm_song_info(cut.data(), cut.size(), info, error)) << "size " << size;
        if (size == 0) {
            EXPECT_EQ(error, "file is empty");
        } else {
            EXPECT_NE(error.find("truncated"), std::string::npos) << "size " << size << ": " << error;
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
        {"old version", 58, {0x03, 0x01}, "version 1.03 is not supported"},
        {"empty order list", 64, {0, 0}, "order list length 0"},
        {"too many orders", 64, {0x01, 0x01}, "order list length 257"},
        {"no channels", 68, {0, 0}, "channel count 0"},
        {"too many patterns", 70, {0x01, 0x01}, "pattern count 257"},
        {"too many instruments", 72, {129, 0}, "instrument count 129"},
        {"header too short for orders", 60, {10, 0, 0, 0}, "cannot hold 4 orders"},
        {"header past the end", 60, {0, 0, 0, 1}, "truncated in the module header"},
        {"pattern header size", kPattern0, {8, 0, 0, 0}, "pattern 0 has a header size of 8"},
        {"pattern without rows", kPattern0 + 5, {0, 0}, "pattern 0 has 0 rows"},
        {"pattern with too many rows", kPattern0 + 5, {0x01, 0x04}, "pattern 0 has 1025 rows"},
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

TEST(XmSync, SampleSizesBeyondTheFileAreCaught) {
    std::vector<uint8_t> bytes = xm::write_module(sync_module());
    XmSongInfo info;
    std::string error;
    ASSERT_TRUE(read_xm_song_info(bytes.data(), bytes.size(), info, error)) << error;
    // The sample data (8 bytes) is the file's end; a sample header claiming one byte more than
    // the file holds is a cut-off file.
    const std::size_t sample_header = bytes.size() - 8 - 40;
    ASSERT_EQ(bytes[sample_header], 8);
    bytes[sample_header] = 9;
    EXPECT_FALSE(read_xm_song_info(bytes.data(), bytes.size(), info, error));
    EXPECT_NE(error.find("truncated in the sample data of instrument 1"), std::string::npos) << error;
}

TEST(XmSync, RandomDamageNeverReadsOutside) {
    const std::vector<uint8_t> good = xm::write_module(sync_module());
    std::mt19937 random(12345);
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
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
