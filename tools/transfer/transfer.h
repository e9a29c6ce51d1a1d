// The transfer form of the page's data files: the same bytes, with every run of 16-bit words (the
// song's sample data, the lookup table) differenced and split into a plane of high bytes and one
// of low bytes, which the host's gzip or brotli then packs far better than the plain file. The
// page unpacks it (web/transfer.js) before the program starts, into the plain file's bytes.
//
// Layout, little-endian:
//   "SVPK", u32 plain size, u32 CRC-32 of the plain file, u32 segment count,
//   per segment: u8 form, u32 plain bytes,
//   then each segment's payload, as many bytes as it has plain bytes:
//     form 0: the plain bytes as they are;
//     form 1 + k (k = 0..3): 16-bit words, each replaced by its k-th difference (the words before
//       the segment taken as 0, wrapping in 16 bits), zigzag-coded (0, -1, 1, -2 ... as 0, 1, 2,
//       3 ...), stored as all the high bytes, then all the low bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace transfer {

inline constexpr uint8_t kMagic[4] = {'S', 'V', 'P', 'K'};
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kSegmentBytes = 5;
inline constexpr uint8_t kStored = 0;
inline constexpr int kMaxOrder = 3;

// A run of 16-bit little-endian words in a file: its first byte and its length in bytes (even).
struct WordRun {
    std::size_t start = 0;
    std::size_t bytes = 0;
};

// The payload of one word segment of the given difference order (0..kMaxOrder).
std::vector<uint8_t> encode_words(const uint8_t* words, std::size_t bytes, int order);

// The order whose payload packs smallest with zlib's strongest deflate, as the host's gzip would
// pack it (the lowest order on a tie).
int choose_order(const uint8_t* words, std::size_t bytes);

// The transfer form of plain, with each run in the form of its chosen order and the bytes between
// them stored. The runs must be in order, apart, even-sized and inside plain; empty ones are
// left out. Throws std::invalid_argument otherwise, or for a file of 4 GiB or more.
std::vector<uint8_t> pack(const std::vector<uint8_t>& plain, const std::vector<WordRun>& runs);

// The 16-bit sample data of an XM module (version 1.04, the layout the song maker writes).
// Throws std::runtime_error naming what does not fit that layout.
std::vector<WordRun> xm_word_runs(const std::vector<uint8_t>& xm);

// The entries of a data archive that are tables of 16-bit words (named *.tbl). Throws
// std::runtime_error for an archive whose index does not fit the file.
std::vector<WordRun> archive_word_runs(const std::vector<uint8_t>& archive);

}  // namespace transfer
