// Fuzzes pcx_decode and pcx_load_palette on one bounded archive entry. The input's first byte
// picks the picture size (the show's sizes, or width = first byte and height = second byte);
// the rest is the entry. Entries before and after it hold bytes that would show in the output if
// a reader crossed the entry's bounds, and the results are compared with a plain reading of the
// format: runs cut at the picture's end, the padding of each line that the header's bytes per
// line give skipped, a short entry leaving the rest black, the palette from
// the entry's last 768 bytes (from its first byte when it is shorter).
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "tools/data/archive_writer.h"

namespace {

struct Size {
    uint32_t width;
    uint32_t height;
};

constexpr Size kShowSizes[] = {{26, 2314}, {160, 100}, {320, 100}, {128, 128},
                               {320, 200}, {0, 0},     {1, 1},     {0, 7}};
constexpr std::size_t kHeaderBytes = 128;

// Line padding: what the header's bytes per line add to the width, for a header of 8-bit
// single-plane run-length pixels.
std::size_t reference_padding(const std::vector<uint8_t>& entry, std::size_t width) {
    if (entry.size() < kHeaderBytes) return 0;
    if (entry[0] != 10 || entry[2] != 1 || entry[3] != 8 || entry[65] != 1) return 0;
    const std::size_t bytes_per_line = entry[66] | entry[67] << 8;
    return bytes_per_line > width ? bytes_per_line - width : 0;
}

// Byte after byte of the decoded stream, dropping each line's padding.
std::vector<uint8_t> reference_decode(const std::vector<uint8_t>& entry, std::size_t width,
                                      std::size_t total) {
    std::vector<uint8_t> out(total, 0);
    const std::size_t stride = width + reference_padding(entry, width);
    std::size_t at = kHeaderBytes;
    std::size_t i = 0;
    std::size_t column = 0;
    auto put = [&](uint8_t v) {
        if (column < width) out[i++] = v;
        if (++column == stride) column = 0;
    };
    while (i < total && at < entry.size()) {
        const uint8_t c = entry[at++];
        if (c < 192) {
            put(c);
            continue;
        }
        if (at >= entry.size()) break;
        const uint8_t v = entry[at++];
        for (std::size_t n = c - 192u; n > 0 && i < total; --n) put(v);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Size picture{data[0], data[1]};
    std::size_t skip = 2;
    if (data[0] < std::size(kShowSizes)) {
        picture = kShowSizes[data[0]];
        skip = 1;
    }
    const std::vector<uint8_t> entry(data + skip, data + size);
    const std::vector<uint8_t> guard_before(300, 0xC5);
    const std::vector<uint8_t> guard_after(1024, 0xFF);
    const std::vector<uint8_t> file =
        archive::pack({{"before", guard_before}, {"pic.pcx", entry}, {"after", guard_after}});
    FUZZ_CHECK(archive_open_memory("fuzz-pcx.dat", file.data(), file.size()) == 1, "%s",
               archive_error().c_str());

    const std::size_t total = std::size_t{picture.width} * picture.height;
    auto pixels = std::make_unique<uint8_t[]>(total);
    std::memset(pixels.get(), 0xAA, total);
    pcx_decode(pixels.get(), archive_open_entry("pic.pcx"), picture.width, picture.height);
    const std::vector<uint8_t> expected = reference_decode(entry, picture.width, total);
    FUZZ_CHECK(total == 0 || std::memcmp(pixels.get(), expected.data(), total) == 0,
               "%ux%u picture decodes otherwise", picture.width, picture.height);

    // The decoder leaves the stream where the pixels end; the palette load reopens the entry.
    std::memset(&Dac, 0x77, sizeof Dac);
    pcx_load_palette(archive_open_entry("pic.pcx"));
    const std::size_t palette_at = entry.size() >= 768 ? entry.size() - 768 : 0;
    for (std::size_t i = 0; i < 768; ++i) {
        const std::size_t at = palette_at + i;
        const uint8_t want = at < entry.size() ? static_cast<uint8_t>(entry[at] >> 2) : 0;
        FUZZ_CHECK(Dac.rgb[i / 3][i % 3] == want, "colour byte %zu", i);
    }
    FUZZ_CHECK(Dac.write_index == 0 && Dac.component == 0, "index after 256 colours");

    // The start-up check reads the same entry without crashing and says what it finds in one line.
    const std::string fault = pcx_check_picture(archive_open_entry("pic.pcx"), entry.size(),
                                                picture.width, picture.height);
    FUZZ_CHECK(is_one_printable_line(fault), "check fault is not one line of text");

    // No stream: nothing is read, the picture is black and the colours stay.
    pcx_decode(pixels.get(), nullptr, picture.width, picture.height);
    for (std::size_t i = 0; i < total; ++i) FUZZ_CHECK(pixels[i] == 0, "pixel %zu", i);
    Dac.rgb[5][1] = 9;
    pcx_load_palette(nullptr);
    FUZZ_CHECK(Dac.rgb[5][1] == 9, "a null stream loaded colours");
    return 0;
}
