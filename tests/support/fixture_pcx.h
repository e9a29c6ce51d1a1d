// Tiny fixtures for set-up tests: an 8-bit RLE PCX picture in memory and a data archive file
// holding named entries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An 8-bit single-plane PCX: 128-byte header, run-length-encoded rows, marker 12 and the
// 768-byte palette (8-bit values) at the end.
std::vector<uint8_t> make_fixture_pcx(const std::vector<uint8_t>& pixels, uint16_t width,
                                      uint16_t height, const std::vector<uint8_t>& palette);

// Writes an archive (entry count, name/offset/size records, then the data) to path.
void write_fixture_archive(
    const std::string& path,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

// A fresh path in the system's temporary directory.
std::string fixture_temp_path(const std::string& file_name);
