// The real program on damaged data files, in a scratch folder with SDL's dummy drivers: each bad
// sarvel.dat or sarvel.xm must end the run with one line naming the file and the fault, exit
// code 255, and no crash or hang. The bad archives are the built sarvel.dat with one thing
// changed; the bad songs are a fixture song with one thing changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/fixture_song.h"
#include "tests/support/run_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBinaryDir = SARVEL_BINARY_DIR;
const std::string kSarvel = kBinaryDir + "/sarvel";
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
// Far longer than a run that fails at start-up takes; a run still going then has hung.
constexpr int kTimeLimitMs = 30000;

uint32_t get_u32(const Bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t get_u16(const Bytes& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
void set_u32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void set_u16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An archive as records of raw name bytes (the 0 byte included, or left out on purpose) and
// data, packed again with offsets that follow the index.
struct Record {
    std::string name_field;
    Bytes data;
};

struct Packed {
    Bytes bytes;
    std::vector<std::size_t> record_at;  // where each record's name begins
    std::vector<std::size_t> start_at;   // where its start offset is stored
};

Packed pack(const std::vector<Record>& records, uint32_t count) {
    Packed p;
    std::size_t index_bytes = 4;
    for (const Record& r : records) index_bytes += r.name_field.size() + 8;
    Bytes& out = p.bytes;
    out.resize(4);
    set_u32(out, 0, count);
    std::size_t offset = index_bytes;
    for (const Record& r : records) {
        p.record_at.push_back(out.size());
        out.insert(out.end(), r.name_field.begin(), r.name_field.end());
        p.start_at.push_back(out.size());
        out.resize(out.size() + 8);
        set_u32(out, p.start_at.back(), static_cast<uint32_t>(offset));
        set_u32(out, p.start_at.back() + 4, static_cast<uint32_t>(r.data.size()));
        offset += r.data.size();
    }
    for (const Record& r : records) out.insert(out.end(), r.data.begin(), r.data.end());
    return p;
}

// The built archive's records, read from its index.
std::vector<Record> real_records() {
    const Bytes file = read_bytes(kBinaryDir + "/sarvel.dat");
    std::vector<Record> records;
    if (file.size() < 4) return records;
    const uint32_t count = get_u32(file, 0);
    std::size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        Record r;
        while (at < file.size() && file[at] != 0)
            r.name_field.push_back(static_cast<char>(file[at++]));
        r.name_field.push_back('\0');
        ++at;
        const uint32_t start = get_u32(file, at);
        const uint32_t size = get_u32(file, at + 4);
        at += 8;
        r.data.assign(file.begin() + start, file.begin() + start + size);
        records.push_back(std::move(r));
    }
    return records;
}

std::size_t find_record(const std::vector<Record>& records, const std::string& name) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].name_field == name + '\0') return i;
    }
    ADD_FAILURE() << name << " is not in sarvel.dat";
    return 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Outcome {
    ProcessResult result;
    std::vector<std::string> lines;
};

Outcome run_sarvel(const std::string& dir) {
    Outcome o;
    o.result = run_process(dir, kSarvel, {}, kDummyDrivers, kTimeLimitMs);
    o.lines = lines_of(o.result.output);
    return o;
}

// A case builds the file's bytes from a good copy; nullopt leaves the file out.
struct ArchiveCase {
    const char* what;
    std::optional<Bytes> (*make)(std::vector<Record> records);
    std::string line;  // the run's last line
};

std::optional<Bytes> with_count(std::vector<Record> records, uint32_t count) {
    return pack(records, count).bytes;
}

const ArchiveCase kArchiveCases[] = {
    {"empty", [](std::vector<Record>) -> std::optional<Bytes> { return Bytes{}; },
     "sarvel.dat: file ends inside the index (no entry count)"},
    {"count cut to two bytes",
     [](std::vector<Record>) -> std::optional<Bytes> {
         return Bytes{16, 0};
     },
     "sarvel.dat: file ends inside the index (no entry count)"},
    {"count 0", [](std::vector<Record> r) { return with_count(r, 0); },
     "sarvel.dat: entry \"font1.pcx\" is missing"},
    // Records 16 on are read from the first picture's bytes: its header's first four bytes make
    // a name (shown escaped), the bytes after it an offset far beyond the file.
    {"count larger than the records", [](std::vector<Record> r) { return with_count(r, 250); },
     "sarvel.dat: entry \"\\x0A\\x05\\x01\\x08\" reaches past the end of the file"},
    // Records are checked as they are read: a file cut in its index first loses the data of
    // the entry at its start.
    {"file cut inside the index",
     [](std::vector<Record> r) -> std::optional<Bytes> {
         Packed p = pack(r, static_cast<uint32_t>(r.size()));
         p.bytes.resize(p.record_at[5] + 3);
         return p.bytes;
     },
     "sarvel.dat: entry \"font1.pcx\" reaches past the end of the file"},
    {"count one more than the records, which end the file",
     [](std::vector<Record> r) {
         for (Record& record : r) record.data.clear();
         return with_count(r, static_cast<uint32_t>(r.size() + 1));
     },
     "sarvel.dat: file ends inside the index (record 16)"},
    {"more than 256 records",
     [](std::vector<Record> r) {
         for (int i = static_cast<int>(r.size()); i < 257; ++i) {
             r.push_back({"extra" + std::to_string(i) + '\0', Bytes(4, 1)});
         }
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: index holds 257 records, more than 256"},
    {"absurd count", [](std::vector<Record> r) { return with_count(r, 0xFFFFFFFFu); },
     "sarvel.dat: index holds 4294967295 records, more than 256"},
    {"a name without its 0 byte",
     [](std::vector<Record> r) {
         r[3].name_field = "bolle.pcx.and.more.text";
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: index record 3 has a name longer than 14 characters (\"bolle.pcx.and....\")"},
    {"control bytes in a name, offset past the end",
     [](std::vector<Record> r) -> std::optional<Bytes> {
         r[2].name_field = std::string("\x1b[2Jcity\n.pcx") + '\0';
         Packed p = pack(r, static_cast<uint32_t>(r.size()));
         set_u32(p.bytes, p.start_at[2], static_cast<uint32_t>(p.bytes.size()));
         return p.bytes;
     },
     // Names are lower-cased as they are read, escape sequences included.
     "sarvel.dat: entry \"\\x1B[2jcity\\x0A.pcx\" reaches past the end of the file"},
    {"offset past the end",
     [](std::vector<Record> r) -> std::optional<Bytes> {
         Packed p = pack(r, static_cast<uint32_t>(r.size()));
         const std::size_t i = find_record(r, "venus.pcx");
         set_u32(p.bytes, p.start_at[i], static_cast<uint32_t>(p.bytes.size() + 10));
         return p.bytes;
     },
     "sarvel.dat: entry \"venus.pcx\" reaches past the end of the file"},
    {"size past the end",
     [](std::vector<Record> r) -> std::optional<Bytes> {
         Packed p = pack(r, static_cast<uint32_t>(r.size()));
         const std::size_t i = r.size() - 1;  // the last entry ends where the file does
         set_u32(p.bytes, p.start_at[i] + 4, static_cast<uint32_t>(r[i].data.size() + 1));
         return p.bytes;
     },
     "sarvel.dat: entry \"embref.pcx\" reaches past the end of the file"},
    {"offset and size wrap past 4 GiB",
     [](std::vector<Record> r) -> std::optional<Bytes> {
         Packed p = pack(r, static_cast<uint32_t>(r.size()));
         const std::size_t i = find_record(r, "flash.pcx");
         set_u32(p.bytes, p.start_at[i], 0xFFFFFF00u);
         set_u32(p.bytes, p.start_at[i] + 4, 0x200u);
         return p.bytes;
     },
     "sarvel.dat: entry \"flash.pcx\" reaches past the end of the file"},
    {"a show entry missing",
     [](std::vector<Record> r) {
         r[find_record(r, "talvorn.pcx")].name_field = std::string("talvorn.bak") + '\0';
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"talvorn.pcx\" is missing"},
    {"a picture shorter than its header",
     [](std::vector<Record> r) {
         r[find_record(r, "mexico.pcx")].data.resize(100);
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"mexico.pcx\" holds 100 bytes, too few for a picture"},
    {"a picture whose runs overflow",
     [](std::vector<Record> r) {
         // 128 x 128 = 16384 pixels: 260 runs of 63 give 16380, a run of 10 then passes the end.
         Bytes& data = r[find_record(r, "bolle.pcx")].data;
         Bytes pcx(data.begin(), data.begin() + 128);
         for (int i = 0; i < 260; ++i) pcx.insert(pcx.end(), {255, 17});
         pcx.insert(pcx.end(), {192 + 10, 17});
         pcx.insert(pcx.end(), data.end() - 769, data.end());
         data = pcx;
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"bolle.pcx\" has a run past its 16384 pixels"},
    {"a picture with no palette",
     [](std::vector<Record> r) {
         Bytes& data = r[find_record(r, "venus.pcx")].data;
         data.resize(data.size() - 769);  // the marker byte and the palette
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"venus.pcx\" ends before its 64000 pixels and 768-byte palette"},
    {"a 24-bit picture (three planes of 8 bits)",
     [](std::vector<Record> r) {
         r[find_record(r, "sarvelic.pcx")].data[65] = 3;
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"sarvelic.pcx\" is not an 8-bit picture with one plane (it has 3 planes "
     "of 8 bits)"},
    {"a picture of another size",
     [](std::vector<Record> r) {
         set_u16(r[find_record(r, "city.pcx")].data, 10, 199);  // 100 lines become 200
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"city.pcx\" is 320x200 pixels; the show needs 320x100"},
    {"a picture whose pixels end early",
     [](std::vector<Record> r) {
         Bytes& data = r[find_record(r, "font1.pcx")].data;
         data.erase(data.begin() + 128, data.end() - 769);
         data.insert(data.begin() + 128, 900, 0);  // 900 of the 60164 pixels
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"font1.pcx\" ends before its 60164 pixels and 768-byte palette"},
    {"\"table.tbl\" short",
     [](std::vector<Record> r) {
         r[find_record(r, "table.tbl")].data.resize(127999);
         return with_count(r, static_cast<uint32_t>(r.size()));
     },
     "sarvel.dat: entry \"table.tbl\" holds 127999 bytes, less than 128000"},
};

TEST(Malformed, BadArchivesEndBeforeTheMusicWithOneLine) {
    const std::vector<Record> records = real_records();
    ASSERT_EQ(records.size(), 16u) << "the built sarvel.dat";
    // The repacked archive itself is good: the show gets as far as the music.
    {
        const std::string dir = make_scratch_dir();
        write_bytes(dir + "/sarvel.dat", pack(records, 16).bytes);
        write_bytes(dir + "/sarvel.xm", Bytes{});
        const Outcome o = run_sarvel(dir);
        EXPECT_EQ(o.result.exit_code, 255);
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.back(), "MIDAS error: sarvel.xm: file is empty") << o.result.output;
        std::filesystem::remove_all(dir);
    }
    for (const ArchiveCase& c : kArchiveCases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_scratch_dir();
        write_fixture_song(dir + "/sarvel.xm", {});
        const std::optional<Bytes> bytes = c.make(records);
        if (bytes) write_bytes(dir + "/sarvel.dat", *bytes);
        const Outcome o = run_sarvel(dir);
        EXPECT_FALSE(o.result.timed_out);
        EXPECT_EQ(o.result.exit_code, 255) << o.result.output;
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.back(), c.line) << o.result.output;
        EXPECT_EQ(o.result.output.find("Loading music..."), std::string::npos) << o.result.output;
        // Exactly one line says what is wrong: the banner lines come before it, nothing after.
        EXPECT_EQ(o.lines.size(), 8u) << o.result.output;
        EXPECT_EQ(o.lines.front(), "-- Sarvel --");
        std::filesystem::remove_all(dir);
    }
}

// The fixture song and where its first pattern's header is.
struct Song {
    Bytes bytes;
    std::size_t pattern_at;
};

Song fixture_song() {
    FixtureSongOptions options;
    options.positions = 4;
    Song s;
    s.bytes = xm::write_module(make_fixture_song(options));
    s.pattern_at = 60 + get_u32(s.bytes, 60);
    return s;
}

struct MusicCase {
    const char* what;
    std::optional<Bytes> (*make)(Song song);
    std::string line;
};

const MusicCase kMusicCases[] = {
    {"empty", [](Song) -> std::optional<Bytes> { return Bytes{}; },
     "MIDAS error: sarvel.xm: file is empty"},
    {"truncated in the header",
     [](Song s) -> std::optional<Bytes> {
         s.bytes.resize(100);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in the module header"},
    {"truncated in a pattern",
     [](Song s) -> std::optional<Bytes> {
         s.bytes.resize(s.pattern_at + 12);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in pattern 0"},
    // Sample data is the player's to judge: a file cut there loads, and the song's length is
    // what refuses it.
    {"truncated in the samples",
     [](Song s) -> std::optional<Bytes> {
         s.bytes.resize(s.bytes.size() - 100);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: the show needs 46 song positions; this song has 4"},
    {"not XM",
     [](Song) -> std::optional<Bytes> {
         const std::string riff = "RIFF\x24\x08\x00\x00WAVEfmt ";
         Bytes b(riff.begin(), riff.end());
         b.resize(400, 0);
         return b;
     },
     "MIDAS error: sarvel.xm: not an XM module (no \"Extended Module: \" signature)"},
    // Read in the 1.02 layout, the first pattern's header is taken for an instrument's, and the
    // patterns then begin inside the real one.
    {"another XM version",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, 58, 0x0102);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in pattern 0"},
    {"no orders",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, 64, 0);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: order list length 0 is outside 1..256"},
    {"no channels",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, 68, 0);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: channel count 0 is outside 1..127"},
    {"absurd pattern count",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, 70, 60000);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: pattern count 60000 is above 256"},
    {"absurd row count",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, s.pattern_at + 5, 65535);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: pattern 0 data ends at row 40, before the pattern does"},
    {"absurd packed pattern size",
     [](Song s) -> std::optional<Bytes> {
         set_u16(s.bytes, s.pattern_at + 7, 65535);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in pattern 0"},
    {"absurd pattern header size",
     [](Song s) -> std::optional<Bytes> {
         set_u32(s.bytes, s.pattern_at, 0xFFFFFFF0u);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in pattern 0"},
    {"packed pattern shorter than its rows",
     [](Song s) -> std::optional<Bytes> {
         // The following bytes are still read as this pattern's cells: the size alone says where
         // the pattern ends.
         set_u16(s.bytes, s.pattern_at + 7, 1);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: pattern 0 data ends inside a cell of row 0"},
    {"absurd module header size",
     [](Song s) -> std::optional<Bytes> {
         set_u32(s.bytes, 60, 0x7FFFFFFFu);
         return s.bytes;
     },
     "MIDAS error: sarvel.xm: file is truncated in the module header"},
};

// Songs that load but cannot time the show: too few positions, or no pattern at position 15 or
// 16 long enough for row 48 (written as other editors write them, too).
struct ShortSongCase {
    const char* what;
    FixtureSongOptions options;
    uint16_t version;
    std::string line;
};

std::vector<ShortSongCase> short_song_cases() {
    std::vector<ShortSongCase> cases;
    FixtureSongOptions twelve;
    twelve.positions = 12;
    cases.push_back({"twelve positions", twelve, 0x0104,
                     "MIDAS error: sarvel.xm: the show needs 46 song positions; this song has 12"});
    FixtureSongOptions one_short;
    one_short.positions = 45;
    cases.push_back({"45 positions, in the 1.02 layout", one_short, 0x0102,
                     "MIDAS error: sarvel.xm: the show needs 46 song positions; this song has 45"});
    FixtureSongOptions short_rows;
    short_rows.long_positions = {{0, 40}, {14, 64}, {15, 48}, {16, 32}, {39, 48}};
    cases.push_back({"positions 15 and 16 too short", short_rows, 0x0103,
                     "MIDAS error: sarvel.xm: the show needs a pattern of 49 rows at song position "
                     "15 or 16; this song has 48 and 32 rows there"});
    return cases;
}

TEST(Malformed, SongsTooShortForTheShowEndBeforeTheSetupScreenWithOneLine) {
    for (const ShortSongCase& c : short_song_cases()) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
        xm::Module module = make_fixture_song(c.options);
        module.version = c.version;
        write_bytes(dir + "/sarvel.xm", xm::write_module(module));
        const Outcome o = run_sarvel(dir);
        EXPECT_FALSE(o.result.timed_out);
        EXPECT_EQ(o.result.exit_code, 255) << o.result.output;
        // One line, before the setup screen and the banner.
        EXPECT_EQ(o.lines, std::vector<std::string>{c.line}) << o.result.output;
        std::filesystem::remove_all(dir);
    }
}

TEST(Malformed, BadSongsEndBeforeTheSetupScreenWithTheKitsLine) {
    const Song song = fixture_song();
    ASSERT_GT(song.bytes.size(), song.pattern_at + 9);
    ASSERT_EQ(get_u16(song.bytes, 64), 4u);
    for (const MusicCase& c : kMusicCases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
        const std::optional<Bytes> bytes = c.make(song);
        if (bytes) write_bytes(dir + "/sarvel.xm", *bytes);
        const Outcome o = run_sarvel(dir);
        EXPECT_FALSE(o.result.timed_out);
        EXPECT_EQ(o.result.exit_code, 255) << o.result.output;
        // One line, before the setup screen and the banner.
        EXPECT_EQ(o.lines, std::vector<std::string>{c.line}) << o.result.output;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
