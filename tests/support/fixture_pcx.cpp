// Tiny fixtures for set-up tests: PCX pictures and data archives written in the test.
#include "tests/support/fixture_pcx.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Low byte first at a fixed place: a width of 320 put at 66 leaves 64 there and 1 at 67. Indexing
// does not grow the vector, so it must already reach past at + 1.
void put16(std::vector<uint8_t>& out, std::size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Grows the vector instead, low byte first whatever the host's own order: 258 is appended as 2, 1,
// 0, 0.
void append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> make_fixture_pcx(const std::vector<uint8_t>& pixels, uint16_t width,
                                      uint16_t height, const std::vector<uint8_t>& palette) {
    // The row pointers below are not checked again, so this is what keeps them inside pixels.
    if (pixels.size() != static_cast<std::size_t>(width) * height || palette.size() != 768) {
        throw std::invalid_argument("make_fixture_pcx: sizes do not match");
    }
    std::vector<uint8_t> out(128, 0);
    out[0] = 10;  // manufacturer
    out[1] = 5;   // version
    out[2] = 1;   // RLE
    out[3] = 8;   // bits per pixel
    // PCX stores the last column and row, not the size: a width of 320 is written as 319.
    put16(out, 8, static_cast<uint16_t>(width - 1));
    put16(out, 10, static_cast<uint16_t>(height - 1));
    out[65] = 1;  // planes
    put16(out, 66, width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
        uint32_t x = 0;
        while (x < width) {
            // A run ends with its row and at 63 pixels, the largest count that fits beside the two
            // marker bits: 192 + 63 = 255.
            uint32_t run = 1;
            while (x + run < width && run < 63 && row[x + run] == row[x]) ++run;
            // A byte of 192 or more reads as a count, so a lone pixel of that range needs a run of
            // one: 200 becomes 193, 200. A lone 5 stays 5, and three of them become 195, 5.
            if (run > 1 || row[x] >= 192) {
                out.push_back(static_cast<uint8_t>(192 + run));
            }
            out.push_back(row[x]);
            x += run;
        }
    }
    out.push_back(12);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

void write_fixture_archive(
    const std::string& path,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    std::vector<uint8_t> index;
    append32(index, static_cast<uint32_t>(entries.size()));
    uint32_t index_size = 4;
    // Offsets count from the start of the file, so the index size must be known before the first
    // record is written. A single entry with a five-letter name takes 5 + 1 + 8 bytes, and its
    // data starts at 4 + 14 = 18.
    for (const auto& [name, data] : entries)
        index_size += static_cast<uint32_t>(name.size()) + 1 + 8;
    uint32_t offset = index_size;
    for (const auto& [name, data] : entries) {
        index.insert(index.end(), name.begin(), name.end());
        index.push_back(0);
        append32(index, offset);
        append32(index, static_cast<uint32_t>(data.size()));
        offset += static_cast<uint32_t>(data.size());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(index.data()),
               static_cast<std::streamsize>(index.size()));
    // The data must follow in the order of the records, since each offset is the sum of the sizes
    // before it.
    for (const auto& [name, data] : entries) {
        file.write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    if (!file) throw std::runtime_error("write_fixture_archive: cannot write " + path);
}

// The process id in the folder name keeps test programs that run side by side apart. Within one
// process the same file name gives the same path.
std::string fixture_temp_path(const std::string& file_name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("sarvel_fixture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / file_name).string();
}
