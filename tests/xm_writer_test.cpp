// The XM writer's output read back through libopenmpt: header fields, orders, patterns and their
// cells (the sync command included), samples; and the descriptions it must refuse.
#include "tools/xm/xm_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <stdexcept>

namespace {

// Sample and loop values count frames here. The `looped` flag only sets the loop fields, so a
// false value leaves them at the defaults of `xm::Sample`.
xm::Instrument tone_instrument(const std::string& name, bool sixteen_bit, uint32_t frames,
                               bool looped) {
    xm::Instrument ins;
    ins.name = name;
    xm::Sample s;
    s.name = name;
    s.sixteen_bit = sixteen_bit;
    for (uint32_t i = 0; i < frames; ++i) {
        // Square wave with a step every 16 frames: plenty of large deltas that wrap.
        const bool high = (i / 16) % 2 == 0;
        // A fall from 30000 to -30000 is a delta of -60000, stored in 16 bits as 5536; in 8 bits
        // 120 to -120 is -240, stored as 16. Writer and reader must therefore both wrap.
        if (sixteen_bit)
            s.data16.push_back(high ? 30000 : -30000);
        else
            s.data8.push_back(high ? 120 : -120);
    }
    // For 1000 frames the loop starts at 250 and runs 500, so it ends at 750, inside the data.
    if (looped) {
        s.loop_type = 1;
        s.loop_start = frames / 4;
        s.loop_length = frames / 2;
    }
    ins.samples.push_back(s);
    ins.volume_envelope.points = {{0, 64}, {10, 40}, {40, 0}};
    ins.volume_envelope.sustain_point = 1;
    ins.fadeout = 512;
    return ins;
}

// Three patterns of different lengths, two instruments (16- and 8-bit), a sync row.
xm::Module fixture() {
    // Tests repeat this song's numbers as literals (row counts, cell positions, sample lengths,
    // file offsets), so a change here means changing them too.
    xm::Module m;
    m.name = "fixture";
    m.channels = 4;
    // Not 0, so that looping to the restart position can be told from looping to the start.
    m.restart_position = 2;
    m.speed = 3;
    m.tempo = 150;
    // Pattern 1 is played twice, which makes the order count (4) differ from the pattern count
    // (3).
    m.orders = {0, 1, 2, 1};
    m.patterns.emplace_back(16, 4);
    m.patterns.emplace_back(43, 4);
    m.patterns.emplace_back(48, 4);
    m.patterns[0].at(0, 0) = {49, 1, 0x50, 0, 0};     // C-4, full volume
    m.patterns[0].at(4, 1) = {52, 2, 0, 0x0C, 0x20};  // E-4, effect C (volume) 0x20
    m.patterns[1].at(7, 3) = {0, 0, 0, xm::kEffectSync, 66};
    m.patterns[1].at(8, 2) = {xm::kNoteOff, 0, 0, 0, 0};
    m.patterns[2].at(47, 0) = {61, 1, 0x30, 0x0F, 0x04};  // every field set: written raw
    // The 16-bit instrument must stay first and the 8-bit one last: tests index them that way and
    // find the second by counting from the end of the file.
    m.instruments.push_back(tone_instrument("lead", true, 1000, true));
    m.instruments.push_back(tone_instrument("pluck", false, 777, false));
    return m;
}

// The libopenmpt constructor throws on bytes it cannot load, so a rejected file fails the calling
// test with an exception.
openmpt::module load(const std::vector<uint8_t>& bytes) {
    std::ostringstream log;
    return openmpt::module(bytes, log);
}

TEST(XmWriter, HeaderOrdersAndPatternsReadBack) {
    const std::vector<uint8_t> bytes = xm::write_module(fixture());
    // 336 is the 60 bytes before the header size field plus the 276-byte header. Asserted first
    // because the lines below index into that range.
    ASSERT_GT(bytes.size(), 336u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 17), "Extended Module: ");
    EXPECT_EQ(bytes[58], 0x04);  // version 0x0104, little-endian
    EXPECT_EQ(bytes[59], 0x01);

    openmpt::module mod = load(bytes);
    EXPECT_EQ(mod.get_metadata("type"), "xm");
    EXPECT_EQ(mod.get_metadata("title"), "fixture");
    EXPECT_EQ(mod.get_num_channels(), 4);
    EXPECT_EQ(mod.get_num_orders(), 4);
    EXPECT_EQ(mod.get_num_patterns(), 3);
    EXPECT_EQ(mod.get_num_instruments(), 2);
    EXPECT_EQ(mod.get_num_samples(), 2);
    const int expected_pattern[] = {0, 1, 2, 1};
    for (int o = 0; o < 4; ++o) EXPECT_EQ(mod.get_order_pattern(o), expected_pattern[o]);
    EXPECT_EQ(mod.get_pattern_num_rows(0), 16);
    EXPECT_EQ(mod.get_pattern_num_rows(1), 43);
    EXPECT_EQ(mod.get_pattern_num_rows(2), 48);
    // Nothing has been rendered yet, so these are the initial speed and tempo, before any effect
    // in the patterns changes them.
    EXPECT_EQ(mod.get_current_speed(), 3);
    EXPECT_EQ(mod.get_current_tempo(), 150);
    EXPECT_EQ(mod.get_instrument_names()[1], "pluck");
}

TEST(XmWriter, CellsReadBackThroughPatternAccessors) {
    openmpt::module mod = load(xm::write_module(fixture()));
    using openmpt::module;
    // libopenmpt numbers notes an octave higher than XM (XM C-4 = 49 reads as 61) and shows
    // key off as 255.
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 0, module::command_note), 49 + 12);
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 0, module::command_instrument), 1);
    // The volume column counts from 0x10, so 0x50 reads back as 64 and the 0x30 of pattern 2 as
    // 32.
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 0, module::command_volume), 64);
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 4, 1, module::command_note), 52 + 12);
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 4, 1, module::command_instrument), 2);
    EXPECT_EQ(mod.get_pattern_row_channel_command(0, 4, 1, module::command_parameter), 0x20);
    EXPECT_EQ(mod.get_pattern_row_channel_command(2, 47, 0, module::command_note), 61 + 12);
    EXPECT_EQ(mod.get_pattern_row_channel_command(2, 47, 0, module::command_volume), 32);
    EXPECT_EQ(mod.get_pattern_row_channel_command(2, 47, 0, module::command_parameter), 4);
    // The sync command keeps its parameter and shows as effect W.
    EXPECT_EQ(mod.get_pattern_row_channel_command(1, 7, 3, module::command_parameter), 66);
    // libopenmpt uses its own effect numbers, so the number is only required to be set; the letter
    // below identifies the command.
    EXPECT_NE(mod.get_pattern_row_channel_command(1, 7, 3, module::command_effect), 0);
    EXPECT_EQ(mod.format_pattern_row_channel_command(1, 7, 3, module::command_effect), "W");
    // Cells left empty stay empty.
    EXPECT_EQ(mod.get_pattern_row_channel_command(1, 7, 2, module::command_note), 0);
    // Channel 2 is next to the sync cell in channel 3, so a cell unpacked one channel off would
    // show here.
    EXPECT_EQ(mod.get_pattern_row_channel_command(1, 7, 2, module::command_parameter), 0);
    EXPECT_EQ(mod.get_pattern_row_channel_command(1, 8, 2, module::command_note), 255);
}

TEST(XmWriter, RestartPositionIsWhereTheSongLoops) {
    openmpt::module mod = load(xm::write_module(fixture()));
    // -1 repeats forever; with the default of 0 playback would stop at the end of the song.
    mod.set_repeat_count(-1);
    // Render past the end once and see where playback continues: the restart position.
    std::vector<float> buffer(2 * 4800);
    int last_order = 0;
    bool looped_to_restart = false;
    // Each pass renders 0.1 s, so the limit is 40 s of sound. At speed 3 and tempo 150 a row lasts
    // 0.05 s and the whole song about 8 s, so the loop point comes well within the limit, and a
    // song that never loops still ends the test.
    for (int i = 0; i < 400 && !looped_to_restart; ++i) {
        mod.read_interleaved_stereo(48000, 4800, buffer.data());
        const int order = mod.get_current_order();
        // Order 3 is the last one, so leaving it is the moment of looping. Even the shortest
        // pattern lasts several passes, so no order is skipped between two looks.
        if (last_order == 3 && order != 3) {
            EXPECT_EQ(order, 2);
            looped_to_restart = true;
        }
        last_order = order;
    }
    // Without this, a song that never left order 3 would pass with nothing checked.
    EXPECT_TRUE(looped_to_restart);
}

TEST(XmWriter, SampleDataRoundTripsThroughDeltaCoding) {
    const xm::Module m = fixture();
    const std::vector<uint8_t> bytes = xm::write_module(m);
    openmpt::module mod = load(bytes);
    // libopenmpt's API has no sample accessor, so the stored lengths are read from the file and
    // a render shows the decoded data sounds.
    const auto le32 = [&](std::size_t at) {
        // Each byte is widened to unsigned before its shift; a plain byte would be promoted to
        // int, and shifting a high one by 24 would run into the sign bit.
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    std::size_t at = 60 + le32(60);  // the header size counts from its own field at offset 60
    // Steps over each pattern: a 9-byte header, then the packed data, whose 16-bit length is at
    // offset 7. Afterwards `at` is the first instrument header, 263 bytes long, with its sample
    // header behind it.
    for (int p = 0; p < 3; ++p) at += 9 + (bytes[at + 7] | bytes[at + 8] << 8);
    // Instrument 1: 16-bit, 1000 frames.
    const std::size_t sample_header = at + 263;
    // The file counts bytes, not frames: 1000 frames make 2000, the loop start of 250 makes 500
    // and the loop length of 500 makes 1000.
    EXPECT_EQ(le32(sample_header), 2000u);
    EXPECT_EQ(le32(sample_header + 4), 500u);
    EXPECT_EQ(le32(sample_header + 8), 1000u);
    EXPECT_EQ(bytes[sample_header + 14], 0x11);  // forward loop, 16-bit
    // Decode the stored deltas and compare with the source frames.
    std::size_t data = sample_header + 40;
    // The running sum starts at 0, so the first delta is the first frame itself. It must wrap like
    // the encoder: 30000 + 5536 = 35536, which narrows to -30000.
    int16_t value = 0;
    for (std::size_t i = 0; i < m.instruments[0].samples[0].data16.size(); ++i) {
        value = static_cast<int16_t>(
            value + static_cast<int16_t>(bytes[data + 2 * i] | bytes[data + 2 * i + 1] << 8));
        ASSERT_EQ(value, m.instruments[0].samples[0].data16[i]) << "frame " << i;
    }
    // In this layout each instrument's sample data follows its own headers, so the second
    // instrument begins right after these 2000 bytes.
    data += 2000;
    const std::size_t header8 = data + 263;
    // At one byte a frame, the byte length equals the frame count.
    EXPECT_EQ(le32(header8), 777u);
    EXPECT_EQ(le32(header8 + 8), 0u);
    EXPECT_EQ(bytes[header8 + 14], 0x00);
    int8_t v8 = 0;
    for (std::size_t i = 0; i < 777; ++i) {
        // The same wrap in 8 bits: 120 + 16 = 136 narrows to -120.
        v8 = static_cast<int8_t>(v8 + static_cast<int8_t>(bytes[header8 + 40 + i]));
        ASSERT_EQ(v8, m.instruments[1].samples[0].data8[i]) << "frame " << i;
    }
    // The last sample's data must end exactly at the end of the file, with nothing left over.
    EXPECT_EQ(header8 + 40 + 777, bytes.size());

    std::vector<float> left(4800), right(4800);
    mod.read(48000, 4800, left.data(), right.data());
    float peak = 0;
    // The note on row 0 starts at once, so these first 0.1 s are enough to hear the first
    // instrument.
    for (float f : left) peak = std::max(peak, std::fabs(f));
    EXPECT_GT(peak, 0.05f);
}

TEST(XmWriter, RefusesWhatXmCannotHold) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(xm::Module&);
    };
    // Limits that depend on the fixture: with 4 orders the last valid restart is 3, with 3
    // patterns the last valid order entry is 2, and a loop from frame 250 over 900 frames would
    // end at 1150 of 1000. Each instrument has one sample, so a note may map only to sample 0.
    const Case cases[] = {
        {"odd channels", [](xm::Module& m) { m.channels = 5; }},
        {"too many channels", [](xm::Module& m) { m.channels = 34; }},
        {"no orders", [](xm::Module& m) { m.orders.clear(); }},
        {"257 orders", [](xm::Module& m) { m.orders.assign(257, 0); }},
        {"restart past end", [](xm::Module& m) { m.restart_position = 4; }},
        {"order to missing pattern", [](xm::Module& m) { m.orders[1] = 3; }},
        {"257 rows", [](xm::Module& m) { m.patterns[0] = xm::Pattern(257, 4); }},
        {"0 rows", [](xm::Module& m) { m.patterns[0] = xm::Pattern(0, 4); }},
        {"cells short", [](xm::Module& m) { m.patterns[0].cells.pop_back(); }},
        {"note 98", [](xm::Module& m) { m.patterns[0].at(1, 1).note = 98; }},
        {"17 samples", [](xm::Module& m) { m.instruments[0].samples.resize(17); }},
        {"13 envelope points",
         [](xm::Module& m) {
             auto& e = m.instruments[0].volume_envelope;
             e.points.clear();
             // Times rise from 0 to 12 and the values are in range, so the number of points, one
             // above the format's 12, is what gets refused.
             for (uint16_t t = 0; t < 13; ++t) e.points.push_back({t, 32});
         }},
        {"loop past data", [](xm::Module& m) { m.instruments[0].samples[0].loop_length = 900; }},
        {"map to missing sample", [](xm::Module& m) { m.instruments[0].note_sample[10] = 1; }},
        {"speed 0", [](xm::Module& m) { m.speed = 0; }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that one case's damage cannot make the next one throw.
        xm::Module m = fixture();
        c.spoil(m);
        EXPECT_THROW(xm::write_module(m), std::invalid_argument) << c.what;
    }
}

TEST(XmWriter, SaveWritesTheBytesAndReportsFailure) {
    const xm::Module m = fixture();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "sarvel_xm_writer_test.xm";
    std::string error;
    ASSERT_TRUE(xm::save_module(m, path.string(), error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), xm::write_module(m).size());
    // Removed here so that the last check of this test shows the refused module created no file,
    // rather than finding this one.
    std::filesystem::remove(path);

    EXPECT_FALSE(xm::save_module(m, "/nonexistent-dir/x.xm", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.xm"), std::string::npos);
    xm::Module bad = m;
    bad.channels = 3;
    // `write_module` throws for such a module; `save_module` has to turn that into false and a
    // message.
    EXPECT_FALSE(xm::save_module(bad, path.string(), error));
    EXPECT_NE(error.find("channel"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

namespace {

// Loads a new module on each call, so two renders both start at the first row and can be compared
// value by value.
std::vector<float> render(const std::vector<uint8_t>& bytes, std::size_t frames) {
    openmpt::module mod = load(bytes);
    std::vector<float> out(2 * frames);
    mod.read_interleaved_stereo(48000, frames, out.data());
    return out;
}

TEST(XmWriter, OlderLayoutsHoldTheSameSong) {
    const std::vector<uint8_t> current = xm::write_module(fixture());
    for (const uint16_t version : {uint16_t{0x0102}, uint16_t{0x0103}}) {
        SCOPED_TRACE(version);
        xm::Module m = fixture();
        m.version = version;
        const std::vector<uint8_t> bytes = xm::write_module(m);
        // Little-endian, so 0x0102 is stored as 02 01.
        EXPECT_EQ(bytes[58] | bytes[59] << 8, version);
        // The first instrument's header comes right after the module header, before the patterns.
        EXPECT_EQ(bytes[60 + 276] | bytes[60 + 277] << 8, 263);
        // The same pattern bytes, less one per pattern in 1.02 (its row count takes one byte).
        EXPECT_EQ(bytes.size(), current.size() - (version == 0x0102 ? 3 : 0));
        openmpt::module mod = load(bytes);
        EXPECT_EQ(mod.get_num_orders(), 4);
        EXPECT_EQ(mod.get_pattern_num_rows(1), 43);
        EXPECT_EQ(mod.get_pattern_num_rows(2), 48);
        EXPECT_EQ(mod.get_pattern_row_channel_command(1, 7, 3, openmpt::module::command_parameter),
                  66);
        EXPECT_EQ(mod.get_pattern_row_channel_command(2, 47, 0, openmpt::module::command_note),
                  61 + 12);
        EXPECT_EQ(mod.get_num_samples(), 2);
        // Exact equality is meant: the layout moves data about but must not change the sound. 9600
        // frames are 0.2 s, rows 0 to 3 of the first pattern.
        EXPECT_EQ(render(bytes, 9600), render(current, 9600));
    }
}

TEST(XmWriter, PackedSamplesDecodeToTheirSteps) {
    // Values the steps reach exactly decode to the same sound as the plain delta coding.
    xm::Module plain = fixture();
    std::vector<int8_t>& data = plain.instruments[1].samples[0].data8;
    // Neighbouring values differ by 8, 16, 32 or 64, up or down, and the cycle ends on 0, so its
    // repeat begins with a step of 16 like its start.
    const int8_t cycle[] = {16,  48,  112,  120,  112,  48,  16,  0,
                            -16, -48, -112, -120, -112, -48, -16, 0};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = cycle[i % 16];
    // Copied only after the data is replaced, so both modules hold the same values and differ in
    // the packing alone.
    xm::Module packed = plain;
    packed.instruments[1].samples[0].packed_4bit = true;
    const std::vector<uint8_t> a = xm::write_module(plain);
    const std::vector<uint8_t> b = xm::write_module(packed);
    // 777 values: a 16-byte step table and 389 bytes of nibbles in place of 777 bytes.
    EXPECT_EQ(b.size(), a.size() - 777 + 16 + 389);
    // The packed sample is the last thing in the file, so its header is found from the end: back
    // over 389 bytes of nibbles (777 halved, rounded up), the 16-byte table and the 40-byte
    // header.
    EXPECT_EQ(b[b.size() - 389 - 16 - 40 + 17], 0xAD);  // the packing's mark in the sample header
    // One second is 20 rows, which takes in row 4, where the packed instrument first plays.
    EXPECT_EQ(render(b, 48000), render(a, 48000));

    xm::Module wrong = packed;
    wrong.instruments[1].samples[0].sixteen_bit = true;
    // Given some 16-bit data so that the refusal is about packing a 16-bit sample, not about an
    // empty one.
    wrong.instruments[1].samples[0].data16.assign(4, 0);
    EXPECT_THROW(xm::write_module(wrong), std::invalid_argument);
}

TEST(XmWriter, ShortEndStopsInsideTheLastEmptyInstrument) {
    xm::Module m = fixture();
    // An instrument without samples ends the file with nothing but its header, which is the part
    // that may be cut short.
    m.instruments.emplace_back();
    const std::vector<uint8_t> whole = xm::write_module(m);
    m.short_end_bytes = 200;
    const std::vector<uint8_t> cut = xm::write_module(m);
    ASSERT_EQ(cut.size(), whole.size() - 200);
    // The shortened file must be a plain prefix of the whole one. The size assertion above keeps
    // this comparison within `whole`.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
    openmpt::module mod = load(cut);
    EXPECT_EQ(mod.get_num_instruments(), 3);
    EXPECT_EQ(render(cut, 9600), render(whole, 9600));

    xm::Module with_samples = fixture();
    // Here the last instrument has a sample, so a cut would take sample data, and the writer must
    // refuse it.
    with_samples.short_end_bytes = 10;
    EXPECT_THROW(xm::write_module(with_samples), std::invalid_argument);
}

}  // namespace
