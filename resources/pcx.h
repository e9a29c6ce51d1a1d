// PCX pictures: run-length-encoded 8-bit pixels after a 128-byte header, a 768-byte palette at
// the end of the entry.
#pragma once

#include <cstdint>
#include <string>

#include "resources/archive.h"

// Expands width * height pixels from the stream into dest (which has room for them). Lines are
// `width` pixels; when the header describes 8-bit single-plane pixels with more bytes per line
// than that (writers pad odd widths to an even length), the extra bytes of each line are skipped.
void pcx_decode(uint8_t* dest, ArchiveStream* stream, uint32_t width, uint32_t height);
// Loads the entry's last 768 bytes, shifted right by two, into colour-table entries 0..255.
void pcx_load_palette(ArchiveStream* stream);

// Checks the entry of entry_bytes bytes that the stream stands at the start of: empty when it is
// a run-length PCX picture of width x height 8-bit pixels in one plane whose pixels and palette
// are all there, else the fault as the end of a sentence that begins with the entry's name
// ("is not an 8-bit picture with one plane (it has 3 planes of 8 bits)").
std::string pcx_check_picture(ArchiveStream* stream, uint64_t entry_bytes, uint32_t width,
                              uint32_t height);
