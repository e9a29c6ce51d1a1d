// Writes FastTracker 2 XM modules from a plain description: header, order list with restart
// position, patterns of notes, volumes and effects (effect 32 included), and instruments with 8-
// or 16-bit samples. Besides version 1.04 it writes what other editors write: the 1.02 and 1.03
// layouts, 4-bit packed samples, and files that end inside a trailing empty instrument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xm {

inline constexpr uint8_t kNoteOff = 97;
inline constexpr uint8_t kEffectSync = 32;  // 'W', the music-sync command

struct Cell {
    uint8_t note = 0;        // 0 none, 1..96 (1 = C-0), 97 key off
    uint8_t instrument = 0;  // 0 none, 1..128
    uint8_t volume = 0;      // volume column byte (0x10..0x50 set volume 0..64), 0 none
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct Pattern {
    int rows = 64;  // 1..256
    int channels = 0;
    std::vector<Cell> cells;  // rows * channels, row-major
    Pattern() = default;
    Pattern(int row_count, int channel_count)
        : rows(row_count),
          channels(channel_count),
          cells(static_cast<std::size_t>(row_count) * channel_count) {}
    Cell& at(int row, int channel) {
        return cells[static_cast<std::size_t>(row) * channels + channel];
    }
    const Cell& at(int row, int channel) const {
        return cells[static_cast<std::size_t>(row) * channels + channel];
    }
};

struct Sample {
    std::string name;
    bool sixteen_bit = true;
    std::vector<int16_t> data16;  // used when sixteen_bit
    std::vector<int8_t> data8;    // used otherwise
    // 8-bit data stored as 4-bit deltas (ModPlug's packing, marked 0xAD in the sample header): a
    // table of 16 steps, then one nibble per value, so the values are approximated.
    bool packed_4bit = false;
    uint32_t loop_start = 0;   // in sample frames
    uint32_t loop_length = 0;  // 0: no loop
    uint8_t loop_type = 0;     // 0 none, 1 forward, 2 ping-pong
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;  // 0..64
};

struct Envelope {
    std::vector<EnvelopePoint> points;  // at most 12; empty: envelope off
    int sustain_point = -1;
    int loop_start = -1;
    int loop_end = -1;
};

struct Instrument {
    std::string name;
    std::vector<Sample> samples;            // at most 16
    std::array<uint8_t, 96> note_sample{};  // sample number for each note
    Envelope volume_envelope;
    Envelope panning_envelope;
    uint16_t fadeout = 0;
};

struct Module {
    std::string name;
    std::string tracker = "sarvel tools";
    // 0x0104; 0x0103 and 0x0102 put every instrument and sample header before the patterns and
    // all sample data after them, and 0x0102 stores a pattern's rows in one byte, less one.
    uint16_t version = 0x0104;
    // The file ends this many bytes early, inside the last instrument's header, as some editors
    // leave trailing empty instruments; that instrument must have no samples (0: a whole file).
    std::size_t short_end_bytes = 0;
    int channels = 8;  // 2..32, even
    int restart_position = 0;
    bool linear_frequencies = true;
    int speed = 6;    // ticks per row
    int tempo = 125;  // BPM
    std::vector<uint8_t> orders;
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
};

// The module as XM file bytes. Throws std::invalid_argument for a description that XM cannot
// hold (too many channels, orders, rows, samples or envelope points).
std::vector<uint8_t> write_module(const Module& module);
// Writes the file; false with a message in error on failure.
bool save_module(const Module& module, const std::string& path, std::string& error);

}  // namespace xm
