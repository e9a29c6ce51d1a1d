// The transfer form's writer: the word forms on a hand-worked example, the file's layout, the
// runs it finds in XM modules and archives, and what it refuses. The page's unpacker is checked
// against the same example and the built files by tests/web/transfer.test.mjs.
#include "tools/transfer/transfer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tools/data/archive_writer.h"
#include "tools/xm/xm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian. The top byte is widened to unsigned before its shift, because as an int a value
// of 0x80 or more would run into the sign bit. There is no bounds check, so the caller must know
// that four bytes exist at the offset.
uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The words 5, 7, 4, 0xFFFF, 0, 300, little-endian.
const Bytes kWords = {5, 0, 7, 0, 4, 0, 0xFF, 0xFF, 0, 0, 0x2C, 0x01};

// Zigzag turns n into 2n, or into -2n - 1 when n is negative, so small differences of either sign
// get a zero high byte. In order 1, -3 becomes 5, and 300 becomes 600, which is 0x0258: the last
// high byte is 2 and the last low byte 88. The step from 4 to 0xFFFF wraps to -5 and is coded as
// 9.
TEST(TransferForm, EachOrderOfTheWordsAsWorkedByHand) {
    // Differences 0..3 times over (from 0, wrapping in 16 bits), zigzag-coded, high bytes then
    // low bytes: 5 7 4 -1 0 300; 5 2 -3 -5 1 300; 5 -3 -5 -2 6 299; 5 -8 -2 3 8 293.
    const Bytes expected[4] = {
        {0, 0, 0, 0, 0, 2, 10, 14, 8, 1, 0, 88},
        {0, 0, 0, 0, 0, 2, 10, 4, 5, 9, 2, 88},
        {0, 0, 0, 0, 0, 2, 10, 5, 9, 3, 12, 86},
        {0, 0, 0, 0, 0, 2, 10, 15, 3, 6, 16, 74},
    };
    for (int order = 0; order <= transfer::kMaxOrder; ++order)
        EXPECT_EQ(transfer::encode_words(kWords.data(), kWords.size(), order), expected[order])
            << "order " << order;
    // Five bytes are not a whole number of words, and order 4 is one past the last.
    EXPECT_THROW(transfer::encode_words(kWords.data(), 5, 0), std::invalid_argument);
    EXPECT_THROW(transfer::encode_words(kWords.data(), kWords.size(), 4), std::invalid_argument);
}

TEST(TransferForm, HeaderSegmentsAndPayloads) {
    Bytes plain = {'A', 'B'};
    plain.insert(plain.end(), kWords.begin(), kWords.end());
    plain.push_back('Z');
    // The first run covers bytes 2 to 13 of the 15, which leaves AB before it and Z after it as
    // stored segments. The second run is empty and starts exactly where the first ends, which is
    // allowed.
    const Bytes packed = transfer::pack(plain, {{2, kWords.size()}, {14, 0}});
    // Encoding keeps a run's length, so the payloads together are as long as the plain file.
    ASSERT_EQ(packed.size(), transfer::kHeaderBytes + 3 * transfer::kSegmentBytes + plain.size());
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "SVPK");
    EXPECT_EQ(u32(packed, 4), plain.size());
    // The checksum is taken over the plain bytes, not over the encoded payload.
    EXPECT_EQ(u32(packed, 8), crc32(0L, plain.data(), static_cast<uInt>(plain.size())));
    EXPECT_EQ(u32(packed, 12), 3u);  // the empty run is left out
    const std::size_t table = transfer::kHeaderBytes;
    // A table entry is a form byte followed by a four-byte length, so the three entries start at
    // 0, 5 and 10 from the table.
    EXPECT_EQ(packed[table], transfer::kStored);
    EXPECT_EQ(u32(packed, table + 1), 2u);
    // A word segment's form is its order plus one. The test does not fix which order the packer
    // picks, so it checks the range first and then encodes again with form - 1 to get the expected
    // payload.
    const uint8_t form = packed[table + 5];
    ASSERT_GE(form, 1);
    ASSERT_LE(form, 1 + transfer::kMaxOrder);
    EXPECT_EQ(u32(packed, table + 6), kWords.size());
    EXPECT_EQ(packed[table + 10], transfer::kStored);
    EXPECT_EQ(u32(packed, table + 11), 1u);
    const std::size_t payload = table + 3 * transfer::kSegmentBytes;
    EXPECT_EQ(Bytes(packed.begin() + payload, packed.begin() + payload + 2), Bytes({'A', 'B'}));
    EXPECT_EQ(Bytes(packed.begin() + payload + 2, packed.end() - 1),
              transfer::encode_words(kWords.data(), kWords.size(), form - 1));
    EXPECT_EQ(packed.back(), 'Z');

    // No runs: one stored segment; an empty file: no segment at all.
    const Bytes stored = transfer::pack(plain, {});
    EXPECT_EQ(u32(stored, 12), 1u);
    EXPECT_EQ(Bytes(stored.end() - static_cast<std::ptrdiff_t>(plain.size()), stored.end()), plain);
    const Bytes empty = transfer::pack({}, {});
    EXPECT_EQ(empty.size(), transfer::kHeaderBytes);
    EXPECT_EQ(u32(empty, 4), 0u);
    EXPECT_EQ(u32(empty, 8), 0u);
    EXPECT_EQ(u32(empty, 12), 0u);
}

TEST(TransferForm, RunsThatDoNotFitAreRefused) {
    const Bytes plain(20, 1);
    // The file is 20 bytes long. An empty run is still refused when it starts at 21, and the last
    // pair does not overlap but goes backwards.
    const std::vector<std::vector<transfer::WordRun>> bad = {
        {{0, 3}},           // odd
        {{18, 4}},          // past the end
        {{21, 0}},          // starts past the end
        {{4, 8}, {10, 4}},  // overlapping
        {{10, 4}, {0, 4}},  // out of order
    };
    for (const auto& runs : bad) EXPECT_THROW(transfer::pack(plain, runs), std::invalid_argument);
}

TEST(TransferForm, ChoosesNoDifferenceForNoiseAndSomeForASmoothWave) {
    Bytes noise, wave;
    // A fixed non-zero seed gives the same noise on each run; this shift-and-xor generator would
    // stay at zero if it started there.
    uint32_t state = 0x1234567;
    for (int i = 0; i < 4000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noise.push_back(static_cast<uint8_t>(state));
        noise.push_back(static_cast<uint8_t>(state >> 8));
        // A slow parabola: its second difference is constant.
        const uint16_t v = static_cast<uint16_t>((i - 2000) * (i - 2000) / 200);
        // The values run from 20000 down to 0 and back up, so they fit 16 bits. Neighbours differ
        // by up to about 20, while second differences stay close to 0, which is why an order of at
        // least 2 is expected.
        wave.push_back(static_cast<uint8_t>(v));
        wave.push_back(static_cast<uint8_t>(v >> 8));
    }
    EXPECT_EQ(transfer::choose_order(noise.data(), noise.size()), 0);
    EXPECT_GE(transfer::choose_order(wave.data(), wave.size()), 2);
}

xm::Sample sample16(std::vector<int16_t> data) {
    xm::Sample s;
    s.data16 = std::move(data);
    return s;
}

xm::Sample sample8(std::vector<int8_t> data, bool packed_4bit) {
    xm::Sample s;
    s.sixteen_bit = false;
    s.packed_4bit = packed_4bit;
    s.data8 = std::move(data);
    return s;
}

// Three instruments: 16-bit, 8-bit, 4-bit packed and 16-bit samples; none; one 16-bit sample.
xm::Module fixture_module() {
    xm::Module m;
    m.channels = 2;
    m.orders = {0};
    m.patterns.emplace_back(4, 2);
    m.patterns[0].at(0, 0).note = 49;
    m.patterns[0].at(0, 0).instrument = 1;
    m.instruments.resize(3);
    // The 8-bit and 4-bit samples lie between two 16-bit ones, so the search has to step over
    // their data to find the second run. The instrument after this one stays empty, to be passed
    // over in the same way.
    m.instruments[0].samples = {sample16({1, 2, 3}), sample8({1, -1, 7}, false),
                                sample8({0, 5, 10}, true), sample16({-7})};
    m.instruments[2].samples = {sample16({100, 200})};
    return m;
}

TEST(TransferRuns, TheSixteenBitSampleDataOfAnXm) {
    const Bytes file = xm::write_module(fixture_module());
    const std::vector<transfer::WordRun> runs = transfer::xm_word_runs(file);
    ASSERT_EQ(runs.size(), 3u);
    // Each run holds its sample's frames, the first stored as its value (its delta from 0).
    const std::size_t bytes[] = {6, 2, 4};
    // XM stores samples as deltas, so the first word equals the first frame: -7 reads as 0xFFF9 in
    // 16 bits.
    const uint16_t first[] = {1, 0xFFF9, 100};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].bytes, bytes[i]) << i;
        EXPECT_EQ(u16(file, runs[i].start), first[i]) << i;
    }
    // Strictly less, since runs that touched would make the two sides equal.
    EXPECT_LT(runs[0].start + runs[0].bytes, runs[1].start);  // the 8-bit data between them
    EXPECT_EQ(runs[2].start + runs[2].bytes, file.size());

    // A last instrument without samples that the file cuts short changes nothing.
    xm::Module cut = fixture_module();
    cut.instruments.emplace_back();
    cut.short_end_bytes = 200;
    const std::vector<transfer::WordRun> cut_runs = transfer::xm_word_runs(xm::write_module(cut));
    ASSERT_EQ(cut_runs.size(), 3u);
    EXPECT_EQ(cut_runs[2].start, runs[2].start);
}

TEST(TransferRuns, AnXmOfAnotherLayoutIsRefusedWithWhatDoesNotFit) {
    const Bytes file = xm::write_module(fixture_module());
    xm::Module old = fixture_module();
    old.version = 0x0103;
    struct Case {
        Bytes bytes;
        std::string words;
    };
    const std::vector<Case> cases = {
        {Bytes(file.begin(), file.end() - 1), "ends inside instrument 3's sample data"},
        {Bytes(file.begin(), file.begin() + 400), "ends inside instrument 1"},
        {Bytes(file.begin(), file.begin() + 70), "ends inside its header"},
        {Bytes(12, 'x'), "no XM signature"},
        {xm::write_module(old), "a version other than 1.04"},
    };
    for (const Case& c : cases) {
        // The exception is caught by hand because its text is checked too. If nothing is thrown,
        // the failure is recorded and the remaining cases still run.
        try {
            transfer::xm_word_runs(c.bytes);
            ADD_FAILURE() << "accepted: " << c.words;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

TEST(TransferRuns, TheTablesOfAnArchive) {
    const Bytes file =
        archive::pack({{"a.pcx", {1, 2, 3}}, {"t.tbl", {1, 0, 2, 0, 3}}, {"b.tbl", {9, 9}}});
    const std::vector<transfer::WordRun> runs = transfer::archive_word_runs(file);
    ASSERT_EQ(runs.size(), 2u);
    // The three names are equally long, so the records are the same size and the data starts at 4
    // + 3 * 14 = 46. The tables then start at 49 and 54, after 3 and 3 + 5 bytes, and a.pcx gives
    // no run.
    const std::size_t data = 4 + 3 * (6 + 8);  // the count and three records
    EXPECT_EQ(runs[0].start, data + 3);
    EXPECT_EQ(runs[0].bytes, 4u);  // the odd last byte stays stored
    EXPECT_EQ(runs[1].start, data + 8);
    EXPECT_EQ(runs[1].bytes, 2u);
    EXPECT_THROW(transfer::archive_word_runs(Bytes(file.begin(), file.end() - 1)),
                 std::runtime_error);
    // The first record ends at byte 18, so 20 bytes cut the second one short. The two bytes in the
    // next check do not even hold the four-byte count.
    EXPECT_THROW(transfer::archive_word_runs(Bytes(file.begin(), file.begin() + 20)),
                 std::runtime_error);
    EXPECT_THROW(transfer::archive_word_runs({1, 0}), std::runtime_error);
}

TEST(TransferTool, BadInputIsOneLineAndExitCodeOne) {
    const std::string tool = SARVEL_BINARY_DIR "/sarvel-transfer";
    const std::string dir = scratch_dir();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string line;
    };
    // Where a line is given, it must equal the whole output, so extra text fails the case. An
    // empty line stands for the usage case, where the unknown mode exits with 2 and the output
    // need just contain the usage text.
    const std::vector<Case> cases = {
        {{"xm", SARVEL_BINARY_DIR "/sarvel.dat", dir + "/out"},
         1,
         "sarvel-transfer: " SARVEL_BINARY_DIR "/sarvel.dat: not an XM module of the song maker's "
         "layout: no XM signature\n"},
        {{"archive", dir + "/missing", dir + "/out"},
         1,
         "sarvel-transfer: " + dir + "/missing: cannot open\n"},
        {{"zip", "a", "b"}, 2, ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(dir, tool, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        if (!c.line.empty()) {
            EXPECT_EQ(r.output, c.line);
        } else {
            EXPECT_NE(r.output.find("usage: sarvel-transfer"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
