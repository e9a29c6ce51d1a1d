// PCX decoding into a caller's buffer and palette loading into the colour table. The header is
// never read: sizes come from the caller, the palette from the entry's last 768 bytes.
#include "resources/pcx.h"

#include <cstring>

#include "platform/platform.h"

namespace {
constexpr uint32_t kHeaderBytes = 128;
constexpr int kPaletteBytes = 768;
}  // namespace

void pcx_decode(uint8_t* dest, ArchiveStream* stream, uint32_t width, uint32_t height) {
    const uint64_t total = static_cast<uint64_t>(width) * height;
    archive_skip(stream, kHeaderBytes);
    uint64_t i = 0;
    while (i < total) {
        const int c = archive_read_byte(stream);
        if (c < 0) break;
        if (c < 192) {
            dest[i++] = static_cast<uint8_t>(c);
            continue;
        }
        const int v = archive_read_byte(stream);
        if (v < 0) break;
        uint64_t n = static_cast<uint64_t>(c - 192);
        // A run that would pass the picture's end is cut there: the buffer holds no more.
        if (n > total - i) n = total - i;
        std::memset(dest + i, v, static_cast<std::size_t>(n));
        i += n;
    }
    // An entry that ends early (or a null stream) leaves the rest of the picture black.
    if (i < total) std::memset(dest + i, 0, static_cast<std::size_t>(total - i));
}

void pcx_load_palette(ArchiveStream* stream) {
    if (stream == nullptr || ArchiveEntryCount == 0) return;
    const uint32_t last = ArchiveIndex[LastOpenedEntry].last_byte_offset;
    // Forward by last - 767 brings a stream at the entry's first byte to its last 768 bytes. An
    // entry shorter than the palette is read from its first byte.
    if (last != 0xFFFFFFFFu && last >= static_cast<uint32_t>(kPaletteBytes - 1)) {
        archive_skip(stream, last - static_cast<uint32_t>(kPaletteBytes - 1));
    }
    uint8_t palette[kPaletteBytes] = {};
    archive_read(stream, palette, sizeof palette);  // missing bytes stay 0
    dac_write_index(0);
    for (uint8_t b : palette) dac_write_data(static_cast<uint8_t>(b >> 2));
}
