// Writes the seed inputs of the fuzz targets into <dir>/<target>/, made by the project's own
// archive, PCX and XM writers: tiny archives (one whose index points every show entry into the
// zero padding that fuzz_archive appends), pictures of each size the show decodes, and small
// modules with sync commands.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"
#include "tools/xm/xm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes with_prefix(uint8_t first, const Bytes& rest) {
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

pcx::Palette ramp_palette() {
    pcx::Palette palette{};
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    return palette;
}

// Bands of a few colours, values above 192 included, so that runs and literals both appear.
Bytes picture(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<uint8_t>(((x / 40) * 50 + (y / 25) * 3 + (x == y ? 1 : 0)) & 0xFF);
        }
    }
    return pcx::encode(pixels, width, height, ramp_palette());
}

const char* const kShowEntries[] = {"font1.pcx",    "mouse.pcx",    "city.pcx",   "bolle.pcx",
                                    "table.tbl",    "flash.pcx",    "emblem.pcx", "sarvel.pcx",
                                    "sarvelic.pcx", "endfirst.pcx", "mexico.pcx", "end2nd.pcx",
                                    "talvorn.pcx",  "venus.pcx",    "venus2.pcx", "embref.pcx"};

// An index of every show entry, all reaching into the zero bytes after the index. The check
// refuses it at the first picture (a zero header is no PCX header); an archive that passes the
// check has 15 pictures' worth of pixel codes to walk, some 1 MB, which would make each such
// input cost a thousand of the others (the archive tests and the PCX target cover that path).
Bytes padded_show_index() {
    Bytes out;
    archive::put_u32(out, std::size(kShowEntries));
    std::size_t index_bytes = 4;
    for (const char* name : kShowEntries) index_bytes += std::strlen(name) + 1 + 8;
    for (const char* name : kShowEntries) {
        out.insert(out.end(), name, name + std::strlen(name));
        out.push_back(0);
        archive::put_u32(out, index_bytes);
        archive::put_u32(out, 130000);
    }
    return out;
}

void archive_seeds(const std::filesystem::path& dir) {
    const Bytes small = picture(4, 2);
    write(dir, "small",
          with_prefix(0, archive::pack({{"font1.pcx", small},
                                        {"TABLE.TBL", Bytes(20, 3)},
                                        {"empty", {}},
                                        {"font1.pcx", Bytes(5, 1)}})));
    write(dir, "count-zero", with_prefix(0, archive::pack({})));
    write(dir, "show-padded", with_prefix(1, padded_show_index()));
}

void pcx_seeds(const std::filesystem::path& dir) {
    const int show_sizes[][2] = {{2314, 26}, {160, 100}, {320, 100}, {128, 128}, {320, 200}};
    for (uint8_t i = 0; i < std::size(show_sizes); ++i) {
        // The font is decoded as a 26-wide strip 2314 high; the writer takes it that way round.
        const int w = i == 0 ? 26 : show_sizes[i][0];
        const int h = i == 0 ? 2314 : show_sizes[i][1];
        write(dir, "show-size-" + std::to_string(i), with_prefix(i, picture(w, h)));
    }
    Bytes tiny = picture(16, 6);
    tiny.insert(tiny.begin(), {16, 6});
    write(dir, "16x6", tiny);
    // An odd width: each line carries a pad byte, as the format asks.
    Bytes odd = picture(15, 6);
    odd.insert(odd.begin(), {15, 6});
    write(dir, "15x6-padded", odd);
    write(dir, "short", Bytes{40, 3, 0x0A, 5, 1, 8});
}

xm::Module small_module(int channels, int patterns, int rows) {
    xm::Module m;
    m.channels = channels;
    m.speed = 2;
    m.tempo = 200;
    for (int p = 0; p < patterns; ++p) {
        xm::Pattern pattern(rows, channels);
        pattern.at(0, 0) = {49, 1, 0x40, 0, 0};
        if (rows > 2) pattern.at(2, channels - 1) = {0, 0, 0, xm::kEffectSync, 66};
        if (rows > 3)
            pattern.at(3, 0) = {xm::kNoteOff, 0, 0, xm::kEffectSync, static_cast<uint8_t>(p)};
        m.patterns.push_back(pattern);
        m.orders.push_back(static_cast<uint8_t>(p));
    }
    m.orders.push_back(0);
    xm::Instrument ins;
    ins.name = "beep";
    xm::Sample s;
    s.sixteen_bit = false;
    for (int i = 0; i < 32; ++i) s.data8.push_back(static_cast<int8_t>(i < 16 ? 60 : -60));
    s.loop_length = 32;
    s.loop_type = 1;
    ins.samples.push_back(s);
    ins.volume_envelope.points = {{0, 64}, {8, 32}, {16, 0}};
    m.instruments.push_back(ins);
    return m;
}

void module_seeds(const std::filesystem::path& dir) {
    write(dir, "two-patterns", xm::write_module(small_module(2, 2, 8)));
    xm::Module looped = small_module(4, 3, 4);
    looped.restart_position = 1;
    looped.instruments.clear();
    write(dir, "no-instruments", xm::write_module(looped));
    // As other editors write them: the older layouts, 4-bit packed samples, a file that ends
    // inside a trailing empty instrument.
    xm::Module old = small_module(2, 2, 6);
    old.version = 0x0102;
    old.instruments[0].samples[0].packed_4bit = true;
    write(dir, "v102-packed", xm::write_module(old));
    old.version = 0x0103;
    old.instruments[0].samples[0].packed_4bit = false;
    write(dir, "v103", xm::write_module(old));
    xm::Module short_end = small_module(2, 1, 4);
    short_end.instruments.emplace_back();
    short_end.short_end_bytes = 100;
    write(dir, "short-end", xm::write_module(short_end));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    archive_seeds(dir / "fuzz_archive");
    pcx_seeds(dir / "fuzz_pcx");
    module_seeds(dir / "fuzz_xm_sync");
    module_seeds(dir / "fuzz_music_load");
    return 0;
}
