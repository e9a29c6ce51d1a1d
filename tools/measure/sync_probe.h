// Sound against picture: plays a module through the music kit in a frame loop shaped like the
// show's, marks each presented frame with the row it shows, and relates the time each row is
// heard to the time its first frame is presented. Used by the sync tool and the sync test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sync_probe {

// A module made for measuring: rows that outlast a refresh and fall at every phase of it, a note
// on every fourth row, the flash command (sync 66) on rows 8 and 24 of every pattern.
std::vector<uint8_t> make_probe_module(int positions);
bool is_flash_row(uint32_t row);

// Row starts found by rendering the module one sample frame at a time.
struct RowStart {
    uint32_t position;
    uint32_t row;
    uint64_t frame;  // first sample frame of the row, counted from the song's start
};
std::vector<RowStart> row_starts(const std::vector<uint8_t>& module, int rate_hz,
                                 uint64_t max_frames);

enum class LoopShape {
    Animation,  // poll, retrace wait, draw: the show's paced animations and table scenes
    Still,      // poll until the row changes, then retrace wait and draw: its scene changes
};

struct Options {
    bool live = false;  // the installed backend is the live one
    LoopShape shape = LoopShape::Animation;
    int rate_hz = 48000;
    int positions = 6;        // the loop ends when the last one is reached
    std::string module_path;  // where the probe module is written
    std::string device;       // "" default device; unused with no_sound
    bool no_sound = true;
};

struct Match {
    uint32_t position;
    uint32_t row;
    bool flash;
    double heard_ms;   // backend clock time at which the row's first sample is heard
    double shown_ms;   // present time of the first frame that shows it
    int64_t refresh;   // virtual backend: refresh index of that frame, counted from the
                       // first frame presented in graphics mode (the recording's frame)
    int64_t expected;  // virtual backend: round(time of the row in the recording * 70)
};

struct Result {
    bool ok = false;
    std::string error;
    std::vector<Match> rows;     // row changes without a flash
    std::vector<Match> flashes;  // flash rows whose flash frame was presented
    int flash_rows = 0;          // flash rows heard during the run
    uint64_t presents = 0;
};

// Runs the probe on the installed backend (virtual or live): music set-up, the loop, shutdown of
// the music and back to text mode.
Result run(const Options& options);

struct Summary {
    std::size_t count = 0;
    double mean_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
};
Summary summarise(const std::vector<Match>& matches);

}  // namespace sync_probe
