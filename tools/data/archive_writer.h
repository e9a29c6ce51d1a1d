// Packs named entries into one archive: a little-endian entry count, index records of a
// 0-terminated name, start offset and size, then the entries' data in index order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace archive {

struct Entry {
    std::string name;  // 1..14 characters, stored as given
    std::vector<uint8_t> data;
};

inline constexpr std::size_t kMaxNameLength = 14;
inline constexpr std::size_t kMaxEntries = 256;

inline void put_u32(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// The archive's bytes. Throws std::invalid_argument for an entry the format cannot hold.
inline std::vector<uint8_t> pack(const std::vector<Entry>& entries) {
    if (entries.size() > kMaxEntries) {
        throw std::invalid_argument("archive: more than 256 entries");
    }
    uint64_t index_bytes = 4;
    for (const Entry& e : entries) {
        if (e.name.empty() || e.name.size() > kMaxNameLength) {
            throw std::invalid_argument("archive: entry name \"" + e.name +
                                        "\" must be 1 to 14 characters");
        }
        if (e.name.find('\0') != std::string::npos) {
            throw std::invalid_argument("archive: entry name holds a 0 byte");
        }
        index_bytes += e.name.size() + 1 + 8;
    }
    uint64_t total = index_bytes;
    for (const Entry& e : entries) total += e.data.size();
    if (total > 0xFFFFFFFFull) throw std::invalid_argument("archive: larger than 4 GiB");

    std::vector<uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    put_u32(out, entries.size());
    uint64_t offset = index_bytes;
    for (const Entry& e : entries) {
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.push_back(0);
        put_u32(out, offset);
        put_u32(out, e.data.size());
        offset += e.data.size();
    }
    for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

}  // namespace archive
