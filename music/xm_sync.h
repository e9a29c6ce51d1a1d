// The project's own reader of XM module structure: header, order list and packed patterns, from
// which it collects every cell that carries the sync command (effect 32). Instruments and sample
// data are left to the player; they are walked only where the patterns lie behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kXmSyncEffect = 32;

struct XmSyncCell {
    uint16_t pattern;
    uint16_t row;
    uint8_t channel;
    uint8_t param;
};

struct XmSongInfo {
    uint16_t version = 0;
    uint16_t restart_position = 0;
    uint16_t channels = 0;
    std::vector<uint8_t> orders;         // song_length entries
    std::vector<uint16_t> pattern_rows;  // rows of each stored pattern, as the player counts them
    // Every sync cell, sorted by pattern, row, then channel.
    std::vector<XmSyncCell> sync_cells;
};

// Reads the module at data[0, size). Never reads outside that range. Versions 1.02, 1.03 and
// 1.04 are read in their own layouts. The header, the order list and every pattern must be whole;
// on a file where they are not, returns false with a one-line reason in error (lower case, no
// file name).
bool read_xm_song_info(const uint8_t* data, std::size_t size, XmSongInfo& info, std::string& error);

// The sync cells of one row, in channel order: [first, last) of info.sync_cells.
struct XmSyncRange {
    const XmSyncCell* first;
    const XmSyncCell* last;
    bool empty() const { return first == last; }
};
XmSyncRange xm_sync_cells_at(const XmSongInfo& info, uint32_t pattern, uint32_t row);
