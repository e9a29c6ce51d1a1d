// PCX pictures: run-length-encoded 8-bit pixels after a 128-byte header, a 768-byte palette at
// the end of the entry.
#pragma once

#include <cstdint>

#include "resources/archive.h"

// Expands width * height pixels from the stream into dest (which has room for them).
void pcx_decode(uint8_t* dest, ArchiveStream* stream, uint32_t width, uint32_t height);
// Loads the entry's last 768 bytes, shifted right by two, into colour-table entries 0..255.
void pcx_load_palette(ArchiveStream* stream);
