// PCX decoding into a caller's buffer, palette loading into the colour table, and the check of a
// picture entry against the size the show decodes it at. Sizes come from the caller; the header
// is read only for its bytes per line (and, by the check, for what kind of picture it is).
#include "resources/pcx.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t kHeaderBytes = 128;
constexpr int kPaletteBytes = 768;

// The header fields that describe the pixel layout (all little-endian).
struct Header {
    bool complete = false;  // the entry held all 128 bytes
    uint8_t manufacturer = 0;
    uint8_t encoding = 0;
    uint8_t bits_per_pixel = 0;
    uint8_t planes = 0;
    uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    uint16_t bytes_per_line = 0;  // per plane; the format asks for an even number

    bool is_rle_pcx() const { return manufacturer == 10 && encoding == 1; }
    bool is_8bit_one_plane() const { return bits_per_pixel == 8 && planes == 1; }
};

uint16_t u16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// Reads the 128 header bytes, leaving the stream at the first pixel code.
Header read_header(ArchiveStream* stream) {
    uint8_t b[kHeaderBytes] = {};
    Header h;
    h.complete = archive_read(stream, b, sizeof b) == sizeof b;
    h.manufacturer = b[0];
    h.encoding = b[2];
    h.bits_per_pixel = b[3];
    h.x_min = u16(b + 4);
    h.y_min = u16(b + 6);
    h.x_max = u16(b + 8);
    h.y_max = u16(b + 10);
    h.planes = b[65];
    h.bytes_per_line = u16(b + 66);
    return h;
}

// Deviation: PCX lines and kinds
// Bytes of each line beyond its width pixels. Only a header of 8-bit single-plane run-length
// pixels is trusted: anything else is read as the original read every picture, with no padding.
uint32_t line_padding(const Header& h, uint32_t width) {
    if (!h.complete || !h.is_rle_pcx() || !h.is_8bit_one_plane()) return 0;
    return h.bytes_per_line > width ? h.bytes_per_line - width : 0;
}

// The entry's pixel codes, read ahead a block at a time. What was read ahead and not used goes
// back to the stream at the end, so that it stands just behind the last byte taken.
class CodeReader {
public:
    explicit CodeReader(ArchiveStream* stream) : stream_(stream) {}
    ~CodeReader() { archive_skip_back(stream_, static_cast<uint32_t>(size_ - at_)); }
    CodeReader(const CodeReader&) = delete;
    CodeReader& operator=(const CodeReader&) = delete;

    // The next byte, or -1 at the entry's end.
    int next() noexcept {
        if (at_ == size_) {
            size_ = archive_read(stream_, block_, sizeof block_);
            at_ = 0;
            if (size_ == 0) return -1;
        }
        return block_[at_++];
    }

private:
    ArchiveStream* stream_;
    uint8_t block_[4096];
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

// The next code of the pixel stream as a value and its count (a byte below 192 is one pixel,
// 192 + n is n copies of the next byte). Returns the bytes it took, 0 when the entry ends inside
// it.
int read_code(CodeReader& codes, uint8_t& value, uint32_t& count) {
    const int c = codes.next();
    if (c < 0) return 0;
    if (c < 192) {
        value = static_cast<uint8_t>(c);
        count = 1;
        return 1;
    }
    const int v = codes.next();
    if (v < 0) return 0;
    value = static_cast<uint8_t>(v);
    count = static_cast<uint32_t>(c - 192);
    return 2;
}

std::string plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Deviation: PCX decoding
void pcx_decode(uint8_t* dest, ArchiveStream* stream, uint32_t width, uint32_t height) {
    const uint64_t total = static_cast<uint64_t>(width) * height;
    const uint32_t padding = line_padding(read_header(stream), width);
    const uint64_t stride = static_cast<uint64_t>(width) + padding;
    uint64_t i = 0;       // pixels written
    uint64_t column = 0;  // byte of the current line, padding included
    CodeReader codes(stream);
    // A run may cross a line end and its padding: the decoded bytes follow one another line
    // after line, and only the padding is dropped.
    while (i < total) {
        const int c = codes.next();
        if (c < 0) break;
        if (c < 192 && column < width) {
            dest[i++] = static_cast<uint8_t>(c);
            if (++column == stride) column = 0;
            continue;
        }
        uint64_t n = 1;
        uint8_t value = static_cast<uint8_t>(c);
        if (c >= 192) {
            const int v = codes.next();
            if (v < 0) break;
            n = static_cast<uint64_t>(c - 192);
            value = static_cast<uint8_t>(v);
        }
        while (n > 0 && i < total) {
            uint64_t k = 0;
            if (column < width) {
                // A run that would pass the picture's end is cut there: the buffer holds no more.
                k = std::min({n, width - column, total - i});
                std::memset(dest + i, value, static_cast<std::size_t>(k));
                i += k;
            } else {
                k = std::min(n, stride - column);
            }
            column += k;
            n -= k;
            if (column == stride) column = 0;
        }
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

// Deviation: PCX lines and kinds
std::string pcx_check_picture(ArchiveStream* stream, uint64_t entry_bytes, uint32_t width,
                              uint32_t height) {
    const std::string too_few =
        "holds " + std::to_string(entry_bytes) + " bytes, too few for a picture";
    if (entry_bytes < kHeaderBytes) return too_few;
    const Header h = read_header(stream);
    if (!h.complete) return too_few;
    if (!h.is_rle_pcx()) return "is not a run-length-encoded PCX picture";
    if (!h.is_8bit_one_plane()) {
        return "is not an 8-bit picture with one plane (it has " +
               plural(h.planes, "plane", "planes") + " of " +
               plural(h.bits_per_pixel, "bit", "bits") + ")";
    }
    if (h.x_max < h.x_min || h.y_max < h.y_min) {
        return "has an empty picture window (x " + std::to_string(h.x_min) + ".." +
               std::to_string(h.x_max) + ", y " + std::to_string(h.y_min) + ".." +
               std::to_string(h.y_max) + ")";
    }
    const uint32_t own_width = uint32_t{h.x_max} - h.x_min + 1;
    const uint32_t own_height = uint32_t{h.y_max} - h.y_min + 1;
    if (h.bytes_per_line < own_width) {
        return "has " + plural(h.bytes_per_line, "byte", "bytes") + " per line, fewer than its " +
               std::to_string(own_width) + " pixels";
    }
    if (own_width != width || own_height != height) {
        return "is " + std::to_string(own_width) + "x" + std::to_string(own_height) +
               " pixels; the show needs " + std::to_string(width) + "x" + std::to_string(height);
    }
    if (entry_bytes < kHeaderBytes + 1 + kPaletteBytes) return too_few;

    // The pixel codes, as the decoder reads them: up to the last pixel of the last line. A run
    // may carry into that line's padding, never past it: the show's buffers end there, so such a
    // picture is refused rather than cut.
    const uint64_t stride = h.bytes_per_line;
    const uint64_t needed =
        uint64_t{width} * height == 0 ? 0 : (uint64_t{height} - 1) * stride + width;
    const uint64_t limit = static_cast<uint64_t>(height) * stride;
    const std::string pixels = std::to_string(uint64_t{width} * height) + " pixels";
    const std::string lines =
        std::to_string(height) + " lines of " + std::to_string(stride) + " bytes";
    const std::string layout = stride == width ? pixels : pixels + " (" + lines + ")";
    uint64_t decoded = 0;
    uint64_t code_bytes = 0;
    uint8_t value = 0;
    uint32_t count = 0;
    CodeReader codes(stream);
    while (decoded < needed) {
        const int took = read_code(codes, value, count);
        if (took == 0) return "ends before its " + layout + " and 768-byte palette";
        decoded += count;
        code_bytes += static_cast<uint64_t>(took);
    }
    if (decoded > limit) {
        return "has a run past its " + (stride == width ? pixels : lines);
    }
    if (kHeaderBytes + code_bytes + kPaletteBytes > entry_bytes) {
        return "ends before its " + layout + " and 768-byte palette";
    }
    return {};
}
