// Table-mapped texture: set-up from the archive and the frame that streams the texture through
// the fixed table.
#include "effects/lookup.h"

#include <bit>
#include <cstddef>

#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "video/video.h"

uint8_t LookupTexture[kLookupTextureBytes];
uint16_t LookupTable[kLookupTableEntries];
uint32_t LookupOffset = 0;

void LookupSetup() {
    // Deviation: Missing pictures
    if (ArchiveStream* texture = archive_open_entry("bolle.pcx")) {
        pcx_decode(LookupTexture, texture, 128, 128);
    }
    if (ArchiveStream* texture = archive_open_entry("bolle.pcx")) {
        pcx_load_palette(texture);
    }
    // One block read of the whole table; the stream is bounded to the entry, so a short entry
    // leaves the rest of the table as it was.
    if (ArchiveStream* table = archive_open_entry("table.tbl")) {
        archive_read(table, LookupTable, sizeof(LookupTable));
        if constexpr (std::endian::native == std::endian::big) {
            for (uint16_t& entry : LookupTable)
                entry = static_cast<uint16_t>((entry >> 8) | (entry << 8));
        }
    }
}

void lookup_draw() {
    // The 0x3FFF mask wraps the texture as one linear run of 16384 texels: a column that passes
    // 127 carries into the row.
    const uint32_t offset = LookupOffset;
    uint8_t* out = Screen + kLookupBandStart;
    for (int k = 0; k < kLookupBandPixels; ++k) {
        out[k] = LookupTexture[(LookupTable[k] + offset) & 0x3FFFu];
    }
}

void LookupFrame(int32_t step, void (*poll)()) {
    LookupOffset += static_cast<uint32_t>(step);
    if (poll != nullptr) poll();
    wait_retrace();
    lookup_draw();
}
