// Fixture modules: one pattern per position with a note on each row, so the song is never silent.
#include "tests/support/fixture_song.h"

#include <gtest/gtest.h>

#include <cmath>

// Builds a two-channel module in memory, which write_fixture_song then saves. Order p plays
// pattern p, so positions and pattern numbers are the same in all the options. Channel 0 carries
// the notes, speed changes and jumps, and channel 1 only the syncs, so a sync never replaces
// another command.
xm::Module make_fixture_song(const FixtureSongOptions& options) {
    xm::Module module;
    module.name = "fixture";
    module.channels = 2;
    module.speed = options.speed;
    module.tempo = options.tempo;
    module.restart_position = options.restart_position;

    xm::Instrument tone;
    tone.name = "tone";
    xm::Sample sample;
    sample.name = "square";
    sample.sixteen_bit = true;
    // One period of a square wave, 32 samples up and 32 down; the loop keeps so short a sample
    // sounding until the next note.
    for (int i = 0; i < 64; ++i)
        sample.data16.push_back(static_cast<int16_t>(i < 32 ? 6000 : -6000));
    sample.loop_start = 0;
    sample.loop_length = 64;
    sample.loop_type = 1;
    sample.volume = 40;
    tone.samples.push_back(sample);
    module.instruments.push_back(tone);

    for (int p = 0; p < options.positions; ++p) {
        int rows = options.rows;
        // With a position listed twice, the last entry counts.
        for (const auto& [position, count] : options.long_positions) {
            if (position == p) rows = count;
        }
        xm::Pattern pattern(rows, module.channels);
        for (int r = 0; r < rows; r += 4) {
            // The note moves with the position and every fourth row but stays within 49..60:
            // position 11, row 4 gives (11 + 1) % 12 = 0, so 49 again.
            pattern.at(r, 0).note = static_cast<uint8_t>(49 + (p + r / 4) % 12);
            pattern.at(r, 0).instrument = 1;
        }
        // In XM, effect F sets the speed only for values below 32; from 32 on it sets the tempo.
        for (const auto& [position, speed] : options.speed_changes) {
            if (position == p) {
                pattern.at(0, 0).effect = 0x0F;
                pattern.at(0, 0).param = static_cast<uint8_t>(speed);
            }
        }
        // A cell holds one effect and jumps are placed after speeds, so a jump on row 0 replaces
        // the speed change there. Rows past the pattern's end are left out.
        for (const auto& [position, row, target] : options.jumps) {
            if (position == p && row < rows) {
                pattern.at(row, 0).effect = 0x0B;
                pattern.at(row, 0).param = static_cast<uint8_t>(target);
            }
        }
        for (const FixtureSync& sync : options.syncs) {
            if (sync.position == p && sync.row < rows) {
                pattern.at(sync.row, 1).effect = xm::kEffectSync;
                pattern.at(sync.row, 1).param = static_cast<uint8_t>(sync.value);
            }
        }
        module.patterns.push_back(pattern);
        module.orders.push_back(static_cast<uint8_t>(p));
    }
    return module;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this one: the caller
// runs on unless it checks.
void write_fixture_song(const std::string& path, const FixtureSongOptions& options) {
    std::string error;
    ASSERT_TRUE(xm::save_module(make_fixture_song(options), path, error)) << error;
}
