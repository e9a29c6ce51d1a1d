// XM structure reader: every read goes through a bounds-checked cursor over the file bytes, so
// a damaged file ends in an error message, never in a read outside it.
#include "music/xm_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kSignature[] = "Extended Module: ";
constexpr std::size_t kSignatureBytes = 17;
constexpr std::size_t kHeaderSizeOffset = 60;  // the header size counts from here
constexpr std::size_t kFixedHeaderBytes = 20;  // header fields before the order table
constexpr std::size_t kOrderTableOffset = 80;
constexpr uint16_t kVersion = 0x0104;
constexpr int kMaxOrders = 256;
constexpr int kMaxPatterns = 256;
constexpr int kMaxInstruments = 128;
constexpr int kMaxChannels = 128;
constexpr int kMaxRows = 1024;

struct Reader {
    const uint8_t* data;
    std::size_t size;

    bool has(uint64_t offset, uint64_t bytes) const {
        return offset <= size && bytes <= size - offset;
    }
    uint8_t u8(uint64_t at) const { return data[at]; }
    uint16_t u16(uint64_t at) const {
        return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    }
    uint32_t u32(uint64_t at) const {
        return static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
               (static_cast<uint32_t>(data[at + 2]) << 16) |
               (static_cast<uint32_t>(data[at + 3]) << 24);
    }
};

std::string format(const char* fmt, long a, long b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// Decodes one packed pattern and collects its sync cells. A cell is either five raw bytes
// (note, instrument, volume, effect, parameter) or a flag byte with bit 7 set whose low five
// bits say which of those fields follow.
bool read_pattern(const Reader& file, uint64_t at, uint32_t length, int pattern, int rows,
                  int channels, std::vector<XmSyncCell>& cells, std::string& error) {
    uint64_t pos = at;
    const uint64_t end = at + length;
    if (length == 0) return true;  // an empty pattern is stored without data
    for (int row = 0; row < rows; ++row) {
        for (int channel = 0; channel < channels; ++channel) {
            if (pos >= end) {
                error = format("pattern %ld data ends at row %ld, before the pattern does",
                               pattern, row);
                return false;
            }
            const uint8_t first = file.u8(pos++);
            uint8_t fields[5] = {0, 0, 0, 0, 0};
            const uint8_t present = (first & 0x80) != 0 ? first : 0x1F;
            int field = 0;
            if ((first & 0x80) == 0) {
                fields[0] = first;
                field = 1;
            }
            for (; field < 5; ++field) {
                if ((present & (1u << field)) == 0) continue;
                if (pos >= end) {
                    error = format("pattern %ld data ends inside a cell of row %ld", pattern, row);
                    return false;
                }
                fields[field] = file.u8(pos++);
            }
            if (fields[3] == kXmSyncEffect) {
                cells.push_back({static_cast<uint16_t>(pattern), static_cast<uint16_t>(row),
                                 static_cast<uint8_t>(channel), fields[4]});
            }
        }
    }
    return true;
}

// Walks the instrument headers, sample headers and sample data only to find where they end,
// so that a file cut off inside them is refused like one cut off in a pattern.
bool check_instruments(const Reader& file, uint64_t at, int count, std::string& error) {
    for (int ins = 1; ins <= count; ++ins) {
        if (!file.has(at, 4)) {
            error = format("file is truncated at instrument %ld", ins);
            return false;
        }
        const uint32_t header_bytes = file.u32(at);
        if (header_bytes < 4) {
            error = format("instrument %ld has a header size of %ld bytes", ins, header_bytes);
            return false;
        }
        if (!file.has(at, header_bytes)) {
            error = format("file is truncated in the header of instrument %ld", ins);
            return false;
        }
        uint32_t samples = 0;
        uint32_t sample_header_bytes = 0;
        if (header_bytes >= 29) samples = file.u16(at + 27);
        if (samples > 0) {
            if (header_bytes < 33) {
                error = format("instrument %ld has samples but a %ld-byte header", ins,
                               header_bytes);
                return false;
            }
            sample_header_bytes = file.u32(at + 29);
            if (sample_header_bytes < 4) {
                error = format("instrument %ld has a sample header size of %ld bytes", ins,
                               sample_header_bytes);
                return false;
            }
        }
        at += header_bytes;
        uint64_t data_bytes = 0;
        for (uint32_t s = 0; s < samples; ++s) {
            if (!file.has(at, sample_header_bytes)) {
                error = format("file is truncated in the sample headers of instrument %ld", ins);
                return false;
            }
            data_bytes += file.u32(at);
            at += sample_header_bytes;
        }
        if (!file.has(at, data_bytes)) {
            error = format("file is truncated in the sample data of instrument %ld", ins);
            return false;
        }
        at += data_bytes;
    }
    return true;
}

}  // namespace

bool read_xm_song_info(const uint8_t* data, std::size_t size, XmSongInfo& info,
                       std::string& error) {
    info = XmSongInfo{};
    const Reader file{data, size};
    if (size == 0) {
        error = "file is empty";
        return false;
    }
    if (std::memcmp(data, kSignature, std::min(size, kSignatureBytes)) != 0) {
        error = "not an XM module (no \"Extended Module: \" signature)";
        return false;
    }
    if (!file.has(0, kOrderTableOffset)) {
        error = "file is truncated in the module header";
        return false;
    }
    info.version = file.u16(58);
    if (info.version != kVersion) {
        error = format("XM version %lx.%02lx is not supported (only 1.04)", info.version >> 8,
                       info.version & 0xFF);
        return false;
    }
    const uint32_t header_bytes = file.u32(kHeaderSizeOffset);
    const uint16_t song_length = file.u16(64);
    info.restart_position = file.u16(66);
    info.channels = file.u16(68);
    const uint16_t pattern_count = file.u16(70);
    const uint16_t instrument_count = file.u16(72);
    if (song_length == 0 || song_length > kMaxOrders) {
        error = format("order list length %ld is outside 1..256", song_length);
        return false;
    }
    if (info.channels == 0 || info.channels > kMaxChannels) {
        error = format("channel count %ld is outside 1..%ld", info.channels, kMaxChannels);
        return false;
    }
    if (pattern_count > kMaxPatterns) {
        error = format("pattern count %ld is above %ld", pattern_count, kMaxPatterns);
        return false;
    }
    if (instrument_count > kMaxInstruments) {
        error = format("instrument count %ld is above %ld", instrument_count, kMaxInstruments);
        return false;
    }
    if (header_bytes < kFixedHeaderBytes + song_length) {
        error = format("module header of %ld bytes cannot hold %ld orders", header_bytes,
                       song_length);
        return false;
    }
    if (!file.has(kHeaderSizeOffset, header_bytes)) {
        error = "file is truncated in the module header";
        return false;
    }
    info.orders.assign(data + kOrderTableOffset, data + kOrderTableOffset + song_length);

    uint64_t at = kHeaderSizeOffset + uint64_t{header_bytes};
    info.pattern_rows.reserve(pattern_count);
    for (int p = 0; p < pattern_count; ++p) {
        if (!file.has(at, 9)) {
            error = format("file is truncated at pattern %ld", p);
            return false;
        }
        const uint32_t pattern_header_bytes = file.u32(at);
        const uint16_t rows = file.u16(at + 5);
        const uint16_t packed_bytes = file.u16(at + 7);
        if (pattern_header_bytes < 9) {
            error = format("pattern %ld has a header size of %ld bytes", p, pattern_header_bytes);
            return false;
        }
        if (rows == 0 || rows > kMaxRows) {
            error = format("pattern %ld has %ld rows", p, rows);
            return false;
        }
        if (!file.has(at, uint64_t{pattern_header_bytes} + packed_bytes)) {
            error = format("file is truncated in pattern %ld", p);
            return false;
        }
        if (!read_pattern(file, at + pattern_header_bytes, packed_bytes, p, rows, info.channels,
                          info.sync_cells, error)) {
            return false;
        }
        info.pattern_rows.push_back(rows);
        at += uint64_t{pattern_header_bytes} + packed_bytes;
    }
    if (!check_instruments(file, at, instrument_count, error)) return false;
    // Patterns are read in order and each row's cells in channel order, so the list is sorted.
    return true;
}

XmSyncRange xm_sync_cells_at(const XmSongInfo& info, uint32_t pattern, uint32_t row) {
    const auto key = [](uint32_t p, uint32_t r) { return (uint64_t{p} << 32) | r; };
    const uint64_t wanted = key(pattern, row);
    const XmSyncCell* begin = info.sync_cells.data();
    const XmSyncCell* end = begin + info.sync_cells.size();
    const XmSyncCell* first = std::lower_bound(
        begin, end, wanted,
        [&](const XmSyncCell& c, uint64_t k) { return key(c.pattern, c.row) < k; });
    const XmSyncCell* last = first;
    while (last != end && last->pattern == pattern && last->row == row) ++last;
    return {first, last};
}
