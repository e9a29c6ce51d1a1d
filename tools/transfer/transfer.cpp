// The transfer form's writer and the two layouts it knows, the XM module and the data archive.
#include "tools/transfer/transfer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace transfer {
namespace {

// Builds the packed form in two stages. xm_word_runs or archive_word_runs walks a file's layout
// and lists where its 16-bit words lie; pack then cuts the file into word segments and stored
// gaps, and writes header, segment table and payloads. For each run choose_order encodes the words
// at every order and deflates the results just to compare sizes, so the output itself holds no
// deflated data. The list must be sorted and free of overlaps, which pack checks. The
// little-endian readers check no bounds, so their callers test the length first.
uint32_t u16_at(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8);
}

uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t at) {
    return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

// Keeps the low 32 bits of v; pack's limit on the file size makes the lengths it passes fit.
void put_u32(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// The words' k-th difference, in place, wrapping in 16 bits.
void difference(std::vector<uint16_t>& w, int order) {
    // Each pass differences the result of the one before: 10, 13, 17 becomes 10, 3, 4 at order 1
    // and 10, -7, 1 at order 2, with -7 held as 65529.
    for (int k = 0; k < order; ++k) {
        uint16_t previous = 0;
        for (uint16_t& x : w) {
            const uint16_t here = x;
            x = static_cast<uint16_t>(here - previous);
            previous = here;
        }
    }
}

// Puts the sign in bit 0, so small values of either sign get a zero high byte: 3 becomes 6, and -2
// (0xFFFE) shifts to 0xFFFC in 16 bits and flips to 3.
uint16_t zigzag(uint16_t x) {
    const int16_t s = static_cast<int16_t>(x);
    return static_cast<uint16_t>((static_cast<uint16_t>(s) << 1) ^ (s < 0 ? 0xFFFF : 0));
}

std::vector<uint16_t> zigzag_residuals(const uint8_t* words, std::size_t bytes, int order) {
    if (bytes % 2 != 0) throw std::invalid_argument("transfer: a word run of an odd length");
    if (order < 0 || order > kMaxOrder) throw std::invalid_argument("transfer: no such order");
    std::vector<uint16_t> w(bytes / 2);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<uint16_t>(words[2 * i] | words[2 * i + 1] << 8);
    difference(w, order);
    for (uint16_t& x : w) x = zigzag(x);
    return w;
}

// What zlib's strongest deflate makes of the bytes: the measure of how well the host's gzip
// packs a payload.
std::size_t deflated_size(const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst case, so the buffer is large enough for input that does not
    // shrink; compress2 then sets size to the length it used.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9) != Z_OK)
        throw std::runtime_error("transfer: zlib could not deflate a payload");
    return size;
}

[[noreturn]] void bad_xm(const std::string& what) {
    throw std::runtime_error("not an XM module of the song maker's layout: " + what);
}

}  // namespace

std::vector<uint8_t> encode_words(const uint8_t* words, std::size_t bytes, int order) {
    const std::vector<uint16_t> z = zigzag_residuals(words, bytes, order);
    std::vector<uint8_t> out(bytes);
    const std::size_t n = z.size();
    // The words 0x0102 and 0x0304, once coded, are stored as 01 03 02 04.
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(z[i] >> 8);
        out[n + i] = static_cast<uint8_t>(z[i] & 0xFF);
    }
    return out;
}

// Costs one full encode and deflate per order. A run of a single word has the same payload at
// every order, since the word before it counts as 0, and so gets order 0.
int choose_order(const uint8_t* words, std::size_t bytes) {
    int best = 0;
    std::size_t best_size = SIZE_MAX;
    for (int order = 0; order <= kMaxOrder; ++order) {
        const std::size_t size = deflated_size(encode_words(words, bytes, order));
        if (size < best_size) {
            best = order;
            best_size = size;
        }
    }
    return best;
}

// Works through the file with at as the first byte not yet in a segment. A 10-byte file with one
// run of 4 bytes at 4 gives stored 0..3, words 4..7 and stored 8..9: 16 + 3 * 5 + 10 = 41 bytes
// out.
std::vector<uint8_t> pack(const std::vector<uint8_t>& plain, const std::vector<WordRun>& runs) {
    if (plain.size() > 0xFFFFFFFFu)
        throw std::invalid_argument("transfer: a file of 4 GiB or more");
    struct Segment {
        uint8_t form;
        std::size_t start, bytes;
    };
    std::vector<Segment> segments;
    std::size_t at = 0;
    for (const WordRun& run : runs) {
        // The start is compared with the file size before the subtraction, which could wrap
        // otherwise.
        if (run.start < at || run.start > plain.size() || run.bytes > plain.size() - run.start)
            throw std::invalid_argument("transfer: word runs out of order or outside the file");
        if (run.bytes % 2 != 0)
            throw std::invalid_argument("transfer: a word run of an odd length");
        if (run.bytes == 0) continue;
        if (run.start > at) segments.push_back({kStored, at, run.start - at});
        const int order = choose_order(plain.data() + run.start, run.bytes);
        segments.push_back({static_cast<uint8_t>(1 + order), run.start, run.bytes});
        at = run.start + run.bytes;
    }
    if (at < plain.size()) segments.push_back({kStored, at, plain.size() - at});

    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put_u32(out, plain.size());
    // Taken over the plain bytes, so it checks the result of unpacking, not the payloads.
    put_u32(out, crc32(0L, plain.data(), static_cast<uInt>(plain.size())));
    put_u32(out, segments.size());
    for (const Segment& s : segments) {
        out.push_back(s.form);
        put_u32(out, s.bytes);
    }
    for (const Segment& s : segments) {
        if (s.form == kStored) {
            out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(s.start),
                       plain.begin() + static_cast<std::ptrdiff_t>(s.start + s.bytes));
        } else {
            // Encoded a second time, as choose_order returns the order and drops its payloads.
            const std::vector<uint8_t> payload =
                encode_words(plain.data() + s.start, s.bytes, s.form - 1);
            out.insert(out.end(), payload.begin(), payload.end());
        }
    }
    return out;
}

std::vector<WordRun> xm_word_runs(const std::vector<uint8_t>& xm) {
    static const char kSignature[] = "Extended Module: ";
    constexpr std::size_t kFixedHeader = 60 + 20;  // up to and with the instrument count
    if (xm.size() < 17 || std::memcmp(xm.data(), kSignature, 17) != 0) bad_xm("no XM signature");
    if (xm.size() < kFixedHeader) bad_xm("it ends inside its header");
    // The walk below depends on 1.04: patterns come before instruments, and a pattern's packed
    // size sits at offset 7 of its header. Version 1.02 has a shorter pattern header, and both
    // older versions put the instrument headers first.
    if (u16_at(xm, 58) != 0x0104) bad_xm("a version other than 1.04");
    const std::size_t size = xm.size();
    // Each step is checked against the bytes left, so no sum can wrap.
    auto advance = [&](std::size_t& at, uint64_t by, const std::string& where) {
        if (by > size - at) bad_xm("it ends inside " + where);
        at += static_cast<std::size_t>(by);
    };
    std::size_t at = 60;
    // The header size counts from its own field at 60, so this lands on the first pattern.
    advance(at, u32_at(xm, 60), "its header");
    const uint32_t patterns = u16_at(xm, 70);
    const uint32_t instruments = u16_at(xm, 72);
    for (uint32_t p = 0; p < patterns; ++p) {
        const std::string where = "pattern " + std::to_string(p);
        if (size - at < 9) bad_xm("it ends inside " + where);
        const uint64_t header = u32_at(xm, at), packed = u16_at(xm, at + 7);
        advance(at, header + packed, where);
    }
    std::vector<WordRun> runs;
    for (uint32_t i = 1; i <= instruments; ++i) {
        const std::string where = "instrument " + std::to_string(i);
        // The sample count ends at byte 29, so even a last instrument that is cut short must reach
        // that far.
        if (size - at < 29) bad_xm("it ends inside " + where);
        const uint32_t header = u32_at(xm, at);
        const uint32_t samples = u16_at(xm, at + 27);
        if (samples == 0) {
            // A trailing instrument without samples may be cut short, as some editors leave it.
            if (header > size - at && i == instruments) break;
            advance(at, header, where);
            continue;
        }
        if (header < 33 || size - at < 33) bad_xm("it ends inside " + where);
        const uint32_t sample_header = u32_at(xm, at + 29);
        // The loop below reads the type at offset 14 and the packing mark at offset 17.
        if (sample_header < 18) bad_xm(where + " has sample headers of under 18 bytes");
        advance(at, header, where);
        struct Data {
            uint64_t bytes;
            bool words;
        };
        // An instrument's sample headers all come before its data, so the sizes are gathered first
        // and walked afterwards.
        std::vector<Data> data;
        for (uint32_t s = 0; s < samples; ++s) {
            const std::size_t h = at;
            advance(at, sample_header, where + "'s sample headers");
            const uint32_t length = u32_at(xm, h);
            const bool sixteen_bit = (xm[h + 14] & 0x10) != 0;
            const bool packed_4bit = xm[h + 17] == 0xAD && !sixteen_bit;
            // A packed sample's length counts values, not bytes: 5 values take the 16-byte step
            // table and 3 bytes of nibbles, 19 in all. The 64-bit sum keeps the largest length
            // from wrapping.
            data.push_back({packed_4bit ? 16 + (uint64_t{length} + 1) / 2 : length,
                            sixteen_bit && !packed_4bit});
        }
        for (const Data& d : data) {
            const std::size_t start = at;
            advance(at, d.bytes, where + "'s sample data");
            // An odd last byte stays outside the run, and pack stores it with the bytes that
            // follow; at has already moved past it.
            if (d.words && d.bytes >= 2)
                runs.push_back({start, static_cast<std::size_t>(d.bytes & ~uint64_t{1})});
        }
    }
    return runs;
}

std::vector<WordRun> archive_word_runs(const std::vector<uint8_t>& archive) {
    const std::size_t size = archive.size();
    if (size < 4) throw std::runtime_error("the archive ends inside its entry count");
    const uint32_t count = u32_at(archive, 0);
    std::size_t at = 4;
    std::vector<WordRun> runs;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        while (at < size && archive[at] != 0) name += static_cast<char>(archive[at++]);
        // Nine bytes are the name's closing zero and two 32-bit fields. A name with no closing
        // zero stops at the end of the file and fails here too.
        if (size - at < 9) throw std::runtime_error("the archive ends inside its index");
        ++at;
        const uint32_t start = u32_at(archive, at), bytes = u32_at(archive, at + 4);
        at += 8;
        if (start > size || bytes > size - start)
            throw std::runtime_error("the archive's entry " + name + " reaches past its end");
        // The suffix must follow at least one character and match in case.
        const bool table = name.size() > 4 && name.compare(name.size() - 4, 4, ".tbl") == 0;
        if (table && bytes >= 2) runs.push_back({start, bytes & ~std::size_t{1}});
    }
    // The index need not list its entries in the order of their data.
    std::sort(runs.begin(), runs.end(),
              [](const WordRun& a, const WordRun& b) { return a.start < b.start; });
    return runs;
}

}  // namespace transfer
