// Fuzzes the XM structure reader that finds the sync commands: the input is the module file.
// A refused file must come with a one-line reason; an accepted one must describe itself
// consistently, and every lookup of a row's sync cells must give exactly that row's cells.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "music/xm_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // An exact copy, so that a read one byte past the file is caught even for empty inputs.
    std::vector<uint8_t> bytes(data, data + size);
    XmSongInfo info;
    std::string error;
    const bool ok =
        read_xm_song_info(bytes.empty() ? nullptr : bytes.data(), bytes.size(), info, error);
    if (!ok) {
        FUZZ_CHECK(!error.empty(), "refused without a reason");
        FUZZ_CHECK(is_one_printable_line(error), "reason is not one line of text");
        return 0;
    }
    FUZZ_CHECK(!info.orders.empty() && info.orders.size() <= 256, "%zu orders", info.orders.size());
    FUZZ_CHECK(info.channels >= 1 && info.channels <= 128, "%u channels", info.channels);
    FUZZ_CHECK(info.pattern_rows.size() <= 256, "%zu patterns", info.pattern_rows.size());
    const auto before = [](const XmSyncCell& a, const XmSyncCell& b) {
        if (a.pattern != b.pattern) return a.pattern < b.pattern;
        if (a.row != b.row) return a.row < b.row;
        return a.channel < b.channel;
    };
    FUZZ_CHECK(std::is_sorted(info.sync_cells.begin(), info.sync_cells.end(), before),
               "sync cells out of order");
    std::size_t found = 0;
    for (std::size_t p = 0; p < info.pattern_rows.size(); ++p) {
        for (uint32_t row = 0; row < info.pattern_rows[p]; ++row) {
            const XmSyncRange range = xm_sync_cells_at(info, static_cast<uint32_t>(p), row);
            for (const XmSyncCell* c = range.first; c != range.last; ++c) {
                FUZZ_CHECK(c->pattern == p && c->row == row, "cell of %u/%u given for %zu/%u",
                           c->pattern, c->row, p, row);
                FUZZ_CHECK(c->channel < info.channels, "channel %u", c->channel);
            }
            found += static_cast<std::size_t>(range.last - range.first);
        }
        // Rows past the pattern's end hold nothing.
        FUZZ_CHECK(xm_sync_cells_at(info, static_cast<uint32_t>(p), info.pattern_rows[p]).empty(),
                   "cells past the end of pattern %zu", p);
    }
    FUZZ_CHECK(found == info.sync_cells.size(), "%zu of %zu sync cells found by lookup", found,
               info.sync_cells.size());
    return 0;
}
