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
// From 1.04 on the patterns follow the header; 1.02 stores a pattern's rows in one byte, less one.
constexpr uint16_t kPatternsFirstVersion = 0x0104;
constexpr uint16_t kByteRowsVersion = 0x0102;
constexpr int kMaxOrders = 256;
constexpr int kMaxPatterns = 256;
// The player reads no more instruments than this; the rest of the file is not its concern.
constexpr int kMaxInstruments = 255;
constexpr int kMaxChannels = 127;
// A row count of 0 stands for 64 rows, and larger patterns are cut to 1024, as the player does.
constexpr int kEmptyRowCountRows = 64;
constexpr int kMaxRows = 1024;
constexpr uint32_t kFullInstrumentHeaderBytes = 263;
constexpr uint32_t kSampleHeaderBytes = 40;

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
                error = format("pattern %ld data ends at row %ld, before the pattern does", pattern,
                               row);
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

// Files before version 1.04 store every instrument and sample header before the patterns (the
// sample data comes after them), so the patterns begin where those headers end. They are read as
// the player reads them: a header size of 0 stands for the full 263 bytes, fields past a shorter
// header read as zero, and every sample header takes 40 bytes whatever the instrument says.
bool skip_old_instruments(const Reader& file, uint64_t& at, int count, std::string& error) {
    for (int ins = 1; ins <= count; ++ins) {
        if (!file.has(at, 4)) {
            error = format("file is truncated at instrument %ld", ins);
            return false;
        }
        uint32_t header_bytes = file.u32(at);
        if (header_bytes == 0) header_bytes = kFullInstrumentHeaderBytes;
        if (!file.has(at, header_bytes)) {
            error = format("file is truncated in the header of instrument %ld", ins);
            return false;
        }
        uint32_t samples = 0;
        if (header_bytes > 27) samples = file.u8(at + 27);
        if (header_bytes > 28) samples |= uint32_t{file.u8(at + 28)} << 8;
        at += header_bytes;
        const uint64_t sample_header_bytes = uint64_t{samples} * kSampleHeaderBytes;
        if (!file.has(at, sample_header_bytes)) {
            error = format("file is truncated in the sample headers of instrument %ld", ins);
            return false;
        }
        at += sample_header_bytes;
    }
    return true;
}

}  // namespace

// Deviation: XM files from other editors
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
    // Players take any version number: below 1.04 the old layout, from it on the current one.
    info.version = file.u16(58);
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
    if (header_bytes < kFixedHeaderBytes + song_length) {
        error =
            format("module header of %ld bytes cannot hold %ld orders", header_bytes, song_length);
        return false;
    }
    if (!file.has(kHeaderSizeOffset, header_bytes)) {
        error = "file is truncated in the module header";
        return false;
    }
    info.orders.assign(data + kOrderTableOffset, data + kOrderTableOffset + song_length);

    uint64_t at = kHeaderSizeOffset + uint64_t{header_bytes};
    const bool patterns_first = info.version >= kPatternsFirstVersion;
    // Instruments and samples are the player's to read; only the old layout's headers are
    // walked, to find the patterns behind them.
    if (!patterns_first &&
        !skip_old_instruments(file, at, std::min<int>(instrument_count, kMaxInstruments), error)) {
        return false;
    }
    const bool byte_rows = info.version == kByteRowsVersion;
    const uint32_t fixed_bytes = byte_rows ? 8 : 9;  // size, packing type, rows, packed size
    info.pattern_rows.reserve(pattern_count);
    for (int p = 0; p < pattern_count; ++p) {
        if (!file.has(at, fixed_bytes)) {
            error = format("file is truncated at pattern %ld", p);
            return false;
        }
        const uint32_t pattern_header_bytes = file.u32(at);
        int rows = byte_rows ? file.u8(at + 5) + 1 : file.u16(at + 5);
        const uint16_t packed_bytes = file.u16(at + fixed_bytes - 2);
        if (pattern_header_bytes < fixed_bytes) {
            error = format("pattern %ld has a header size of %ld bytes", p, pattern_header_bytes);
            return false;
        }
        if (rows == 0) rows = kEmptyRowCountRows;
        rows = std::min(rows, kMaxRows);
        if (!file.has(at, uint64_t{pattern_header_bytes} + packed_bytes)) {
            error = format("file is truncated in pattern %ld", p);
            return false;
        }
        if (!read_pattern(file, at + pattern_header_bytes, packed_bytes, p, rows, info.channels,
                          info.sync_cells, error)) {
            return false;
        }
        info.pattern_rows.push_back(static_cast<uint16_t>(rows));
        at += uint64_t{pattern_header_bytes} + packed_bytes;
    }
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
