// The data archive: index reading and its limits, lookup by name, the bounded entry stream and
// the start-up check of the show's entries.
#include "resources/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/data/archive_writer.h"
#include "tools/data/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The process id in the directory's name keeps test runs at the same time from overwriting each
// other's files.
fs::path temp_path(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("sarvel_archive_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// The stream is a temporary that dies at the end of its statement, so the file is flushed and
// closed before the path is returned. Writing the same name again replaces the earlier contents.
std::string write_temp(const std::string& name, const Bytes& bytes) {
    const fs::path p = temp_path(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

// Lowest byte first, as the index stores its numbers: 257 becomes 1, 1, 0, 0.
void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raw index bytes, for names and offsets the packer would refuse.
struct RawRecord {
    std::string name;  // written with its 0 byte
    // The start counts from the beginning of the file, index included; neither number is checked
    // here.
    uint32_t start, size;
};
// Lays out the count, then for each record its name, a 0 byte, start and size, then the data
// bytes. A single "city.pcx" record takes 4 + 9 + 8 bytes, so its data begins at offset 21, the
// start that the cases below use.
Bytes raw_archive(const std::vector<RawRecord>& records, std::size_t data_bytes) {
    Bytes b;
    put_u32(b, static_cast<uint32_t>(records.size()));
    for (const RawRecord& r : records) {
        b.insert(b.end(), r.name.begin(), r.name.end());
        b.push_back(0);
        put_u32(b, r.start);
        put_u32(b, r.size);
    }
    b.resize(b.size() + data_bytes, 0xEE);
    return b;
}

// Goes through the packer, which works out the offsets itself; raw_archive is for indexes with
// chosen offsets.
std::string pack_temp(const std::string& file, const std::vector<archive::Entry>& entries) {
    return write_temp(file, archive::pack(entries));
}

// Each byte is one more than the byte before it, wrapping after 255, so a value read back tells
// both the entry and the position in it: filled(5, 100) is 100 to 104.
Bytes filled(std::size_t n, uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

TEST(ArchiveIndex, EmptyArchiveOpensAndFindsNothing) {
    Bytes b;
    put_u32(b, 0);
    ASSERT_EQ(archive_open(write_temp("empty.dat", b).c_str()), 1);
    EXPECT_EQ(ArchiveEntryCount, 0u);
    EXPECT_EQ(archive_open_entry("city.pcx"), nullptr);
    // No entries is not a fault: the open succeeds and leaves no message.
    EXPECT_EQ(archive_error(), "");
}

TEST(ArchiveIndex, StoredNamesAndSizes) {
    const std::string path = pack_temp("names.dat", {{"FONT1.PCX", filled(3, 10)},
                                                     {"fourteen_chars", filled(768, 0)},
                                                     {"twin", filled(2, 40)},
                                                     {"twin", filled(2, 80)},
                                                     {"nothing", {}}});
    ASSERT_EQ(archive_open(path.c_str()), 1);
    ASSERT_EQ(ArchiveEntryCount, 5u);
    EXPECT_STREQ(ArchiveIndex[0].name, "font1.pcx");
    EXPECT_STREQ(ArchiveIndex[1].name, "fourteen_chars");
    EXPECT_EQ(ArchiveIndex[1].last_byte_offset, 767u);
    // Size 0 is stored as size - 1, which wraps to the largest 32-bit number. Code that computes
    // with last_byte_offset has to treat this value apart.
    EXPECT_EQ(ArchiveIndex[4].last_byte_offset, 0xFFFFFFFFu);

    // For a request that is not found, slot and first_byte are placeholders and are not compared.
    struct Case {
        const char* request;
        bool found;
        uint32_t slot;
        int first_byte;
    } cases[] = {
        {"font1.pcx", true, 0, 10},      // stored lower-cased
        {"FONT1.PCX", false, 0, -1},     // a request keeps its capitals
        {"fourteen_chars", true, 1, 0},  // 14 characters and the 0 byte fit
        {"twin", true, 2, 40},           // the earlier of two equal names
        {"nothing", true, 4, -1},        // size 0: the stream reads nothing
        {"font1", false, 0, -1},         // whole-string comparison
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // No slot of this five-entry archive is 99, so the number shows whether the lookup wrote
        // to LastOpenedEntry. A failed lookup has to leave it alone.
        LastOpenedEntry = 99;
        ArchiveStream* s = archive_open_entry(c.request);
        EXPECT_EQ(s != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(LastOpenedEntry, 99u);
            continue;
        }
        EXPECT_EQ(LastOpenedEntry, c.slot);
        EXPECT_EQ(archive_read_byte(s), c.first_byte);
    }
}

TEST(ArchiveStream, ReadsStayInsideTheEntryOpenedLast) {
    const std::string path = pack_temp(
        "bounds.dat", {{"a", filled(10, 0)}, {"b", filled(5, 100)}, {"c", filled(4, 200)}});
    ASSERT_EQ(archive_open(path.c_str()), 1);
    ArchiveStream* s = archive_open_entry("b");
    ASSERT_NE(s, nullptr);
    uint8_t buf[16] = {};
    // Sixteen bytes are asked for and the entry has five. The count tells the caller how much
    // came; the read is not refused for being too long.
    EXPECT_EQ(archive_read(s, buf, sizeof buf), 5u);  // not into "c"
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(buf[4], 104);
    EXPECT_EQ(archive_read_byte(s), -1);
    EXPECT_EQ(archive_read(s, buf, 1), 0u);

    // "a" lies before "b" in the archive, so this lookup has to move both the position and the
    // bounds backwards.
    s = archive_open_entry("a");
    archive_skip(s, 3);
    EXPECT_EQ(archive_read_byte(s), 3);
    archive_skip(s, 1000);  // clamped at the entry's end
    EXPECT_EQ(archive_read_byte(s), -1);

    // Opening again returns to the first byte, whatever was read before.
    s = archive_open_entry("c");
    archive_read(s, buf, 3);
    s = archive_open_entry("c");
    EXPECT_EQ(archive_read_byte(s), 200);

    // A failed lookup leaves the position where it was.
    EXPECT_EQ(archive_open_entry("zzz"), nullptr);
    // One byte of "c", 200, was read before the failed lookup, so 201 comes next and the bounds
    // are still those of "c".
    EXPECT_EQ(archive_read_byte(s), 201);
    EXPECT_EQ(LastOpenedEntry, 2u);

    // Moving back gives bytes back, never past the entry's first byte (into "b").
    archive_skip_back(s, 1);
    // 201 is read a second time because one byte was given back. pcx_decode relies on this when
    // its reader returns the bytes it read ahead and did not use.
    EXPECT_EQ(archive_read_byte(s), 201);
    archive_skip_back(s, 1000);
    EXPECT_EQ(archive_read_byte(s), 200);
    archive_skip(s, 1000);
    archive_skip_back(s, 2);
    // From the end, two bytes back leaves 202 and 203 to read: a skip that was clamped at the end
    // counts from the end, not from where it would have gone.
    EXPECT_EQ(archive_read(s, buf, sizeof buf), 2u);
    EXPECT_EQ(buf[0], 202);
    archive_skip_back(nullptr, 3);
}

// A failed lookup returns nullptr, so a reader may pass its result on unchecked. The buffer must
// stay untouched, which the 1 in its first byte shows.
TEST(ArchiveStream, NullStreamReadsNothing) {
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(archive_read(nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(archive_read_byte(nullptr), -1);
    archive_skip(nullptr, 5);
    archive_close_entry(nullptr);
}

TEST(ArchiveIndex, FaultsAreRejectedWithTheFileAndTheReason) {
    Bytes too_many;
    // One more than kArchiveSlots, with no records behind it. The expected reason is the count and
    // not the file's early end, so the count has to be judged before any record is read.
    put_u32(too_many, 257);
    Bytes long_name;
    put_u32(long_name, 1);
    for (char ch : std::string("fifteen_chars_x")) long_name.push_back(static_cast<uint8_t>(ch));
    long_name.push_back(0);
    put_u32(long_name, 0);
    put_u32(long_name, 0);
    Bytes unterminated;
    // The file ends right after the four letters, so a reader looking for the 0 byte must stop at
    // the file's end.
    put_u32(unterminated, 1);
    for (char ch : std::string("city")) unterminated.push_back(static_cast<uint8_t>(ch));
    Bytes cut_offsets;
    put_u32(cut_offsets, 1);
    for (char ch : std::string("city")) cut_offsets.push_back(static_cast<uint8_t>(ch));
    cut_offsets.push_back(0);
    put_u32(cut_offsets, 0);  // the size is missing
    // Two of the count's four bytes.
    Bytes cut_count = {1, 0};
    // The count says three, but only one whole record follows; its size of 0 is no fault in
    // itself.
    const Bytes short_records = [] {
        Bytes b;
        put_u32(b, 3);
        b.push_back('a');
        b.push_back(0);
        put_u32(b, 0);
        put_u32(b, 0);
        return b;
    }();

    // The last three cases use a 37-byte file: 21 bytes of index and 16 of data. 21 + 17 = 38 is
    // one byte too far. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a place
    // inside the file, so the sum must not be taken in 32 bits.
    struct Case {
        const char* label;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"more than 256 records", too_many, "more than 256"},
        {"name of 15 characters", long_name, "longer than 14 characters"},
        {"name without its 0 byte", unterminated, "ends inside the index"},
        {"ends inside a record", cut_offsets, "ends inside the index"},
        {"ends inside the count", cut_count, "ends inside the index"},
        {"fewer records than counted", short_records, "ends inside the index"},
        {"offset past the end", raw_archive({{"city.pcx", 1000, 4}}, 16),
         "\"city.pcx\" reaches past the end"},
        {"size past the end", raw_archive({{"city.pcx", 21, 17}}, 16),
         "\"city.pcx\" reaches past the end"},
        {"offset and size wrap", raw_archive({{"city.pcx", 0xFFFFFFF0u, 0x20}}, 16),
         "reaches past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write_temp("fault.dat", c.bytes);
        EXPECT_EQ(archive_open(path.c_str()), 0);
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the path.
        EXPECT_EQ(archive_error().rfind(path + ": ", 0), 0u) << archive_error();
        EXPECT_NE(archive_error().find(c.reason), std::string::npos) << archive_error();
        // A refused archive leaves no partly read index behind, even when the fault lies in the
        // record's offsets and its name was already read.
        EXPECT_EQ(ArchiveEntryCount, 0u);
        EXPECT_EQ(archive_open_entry("city.pcx"), nullptr);
    }
    // The last byte of the file is still inside: accepted.
    EXPECT_EQ(archive_open(write_temp("edge.dat", raw_archive({{"city.pcx", 21, 16}}, 16)).c_str()),
              1);
    // The loop's last open left a message; a successful open has to clear it.
    EXPECT_EQ(archive_error(), "");
}

TEST(ArchiveIndex, MissingFile) {
    const std::string path = temp_path("does-not-exist.dat").string();
    EXPECT_EQ(archive_open(path.c_str()), 0);
    EXPECT_EQ(archive_error().rfind(path + ": cannot open", 0), 0u) << archive_error();
    EXPECT_EQ(archive_open_entry("font1.pcx"), nullptr);
    // With no archive open, the check returns the open's own message, so a caller that shows only
    // the check's line still names the real cause.
    EXPECT_EQ(archive_check_show_entries(), archive_error());
}

// ---- the start-up check of the show's sixteen entries ----

struct ShowEntry {
    const char* name;
    int w, h;
};
// Fifteen pictures; show_entries adds the table as the sixteenth entry. The sizes are those the
// check asks for, so a change to the show's pictures has to be made here too.
constexpr ShowEntry kShow[] = {
    {"font1.pcx", 26, 2314},  {"mouse.pcx", 160, 100},    {"city.pcx", 320, 100},
    {"bolle.pcx", 128, 128},  {"flash.pcx", 320, 200},    {"emblem.pcx", 320, 200},
    {"sarvel.pcx", 320, 200}, {"sarvelic.pcx", 320, 200}, {"endfirst.pcx", 320, 200},
    {"mexico.pcx", 320, 200}, {"end2nd.pcx", 320, 200},   {"talvorn.pcx", 320, 200},
    {"venus.pcx", 320, 200},  {"venus2.pcx", 320, 200},   {"embref.pcx", 320, 200},
};

// Builds a fresh, faultless set on each call, so a test can damage its own copy. The pictures are
// one flat colour with an empty palette, since the check looks at their layout and not at their
// content.
std::vector<archive::Entry> show_entries() {
    std::vector<archive::Entry> e;
    pcx::Palette pal{};
    for (const ShowEntry& s : kShow) {
        e.push_back(
            {s.name, pcx::encode(Bytes(static_cast<std::size_t>(s.w) * s.h, 7), s.w, s.h, pal)});
    }
    // Exactly the smallest size the check accepts: one byte less is the "short table" case below.
    e.push_back({"table.tbl", Bytes(128000, 0)});
    return e;
}

TEST(ArchiveCheck, AcceptsACompleteArchive) {
    ASSERT_EQ(archive_open(pack_temp("show.dat", show_entries()).c_str()), 1);
    EXPECT_EQ(archive_check_show_entries(), "");
    // Nothing was looked up by the test itself, so the check must not leave LastOpenedEntry on a
    // later entry it examined.
    EXPECT_EQ(LastOpenedEntry, 0u);

    // Lines padded beyond the width (322 bytes for 320 pixels) are a picture the show can read.
    std::vector<archive::Entry> entries = show_entries();
    // Rebuilds one picture by hand: the old header with a new line length, 200 padded lines, then
    // the old tail.
    for (archive::Entry& e : entries) {
        if (e.name != "venus.pcx") continue;
        Bytes padded(e.data.begin(), e.data.begin() + 128);
        // Bytes 66 and 67 hold the bytes per line, low byte first: 322 is 66 + 1 * 256.
        padded[66] = 322 & 0xFF;
        padded[67] = 322 >> 8;
        // A code of 192 + n repeats the next byte n times. Five runs of 63 and one of 5 make the
        // 320 pixels, and 194 adds two bytes of padding, 322 in all.
        for (int y = 0; y < 200; ++y)
            padded.insert(padded.end(), {255, 7, 255, 7, 255, 7, 255, 7, 255, 7, 197, 7, 194, 0});
        // The last 769 bytes are the marker byte and the 768-byte palette.
        padded.insert(padded.end(), e.data.end() - 769, e.data.end());
        e.data = padded;
    }
    ASSERT_EQ(archive_open(pack_temp("padded.dat", entries).c_str()), 1);
    EXPECT_EQ(archive_check_show_entries(), "");
}

// Each case damages one entry of an otherwise complete archive, so the message can only come from
// that entry. The texts are compared whole, so a change of wording in pcx_check_picture has to be
// made here as well.
TEST(ArchiveCheck, NamesTheFirstFault) {
    struct Case {
        const char* label;
        const char* entry;
        int change;  // 0 remove, 1 cut to 1000 bytes, 2 drop pixels, 3 one byte short of the table,
                     // 4 three planes in the header, 5 the size turned round
        const char* message;
    } cases[] = {
        {"missing picture", "city.pcx", 0, "entry \"city.pcx\" is missing"},
        {"missing table", "table.tbl", 0, "entry \"table.tbl\" is missing"},
        {"short table", "table.tbl", 3, "entry \"table.tbl\" holds 127999 bytes, less than 128000"},
        {"tiny picture", "venus.pcx", 1,
         "entry \"venus.pcx\" ends before its 64000 pixels and 768-byte palette"},
        {"pixels end early", "font1.pcx", 2,
         "entry \"font1.pcx\" ends before its 60164 pixels and 768-byte palette"},
        {"24-bit picture", "mexico.pcx", 4,
         "entry \"mexico.pcx\" is not an 8-bit picture with one plane (it has 3 planes of 8 bits)"},
        {"font strip lying down", "font1.pcx", 5,
         "entry \"font1.pcx\" is 2314x26 pixels; the show needs 26x2314"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<archive::Entry> entries = show_entries();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->name != c.entry) continue;
            if (c.change == 0) {
                // Erasing makes the iterator invalid; the break at the end of this body leaves the
                // loop before it is advanced.
                entries.erase(it);
            } else if (c.change == 1) {
                // 1000 bytes are more than the 128 + 1 + 768 that pcx_check_picture asks for at
                // least, so it goes on to the pixel codes. The 872 bytes after the header could
                // give at most 436 runs of 63, or 27468 pixels, well short of 64000.
                it->data.resize(1000);
            } else if (c.change == 2) {
                // Drop pixel data in front of the marker and palette.
                it->data.erase(it->data.begin() + 128, it->data.begin() + 628);
            } else if (c.change == 3) {
                it->data.resize(127999);
            } else if (c.change == 4) {
                // Byte 65 is the header's number of planes. The bits per pixel stay 8, hence "3
                // planes of 8 bits".
                it->data[65] = 3;
            } else {
                // The copy is needed for the swap: the first copy below overwrites bytes 10 and
                // 11, which the second still has to read. Bytes 8 and 10 start the window's right
                // and bottom edges.
                const Bytes header(it->data.begin(), it->data.begin() + 128);
                std::copy(header.begin() + 8, header.begin() + 10, it->data.begin() + 10);
                std::copy(header.begin() + 10, header.begin() + 12, it->data.begin() + 8);
                // The line length has to grow with the new width. If it stayed below 2314, the
                // check would report too few bytes per line before it compared the sizes.
                it->data[66] = static_cast<uint8_t>(2314 & 0xFF);
                it->data[67] = static_cast<uint8_t>(2314 >> 8);
            }
            break;
        }
        const std::string path = pack_temp("faulty_show.dat", entries);
        // The damage is inside the entries and the packer writes a valid index round them, so
        // opening succeeds and only the check can object.
        ASSERT_EQ(archive_open(path.c_str()), 1);
        EXPECT_EQ(archive_check_show_entries(), path + ": " + c.message);
    }
}

// ---- the archive opened from memory ----

// What an open archive gives its readers: the result, the message, the index, the check, and
// every entry read to its end through the bounded stream.
struct Seen {
    int result;
    std::string error, check;
    std::vector<std::string> names;
    std::vector<Bytes> entries;
    // The defaulted comparison takes in every member, so a field added later is compared without
    // further work.
    bool operator==(const Seen&) const = default;
};

// The caller's open runs first, as the argument, and everything here is then copied out of the
// shared archive state, because the next open replaces it. After a failed open the count is 0 and
// the loop does nothing.
Seen look_at(int result) {
    Seen seen{result, archive_error(), archive_check_show_entries(), {}, {}};
    for (uint32_t i = 0; i < ArchiveEntryCount; ++i) {
        seen.names.push_back(ArchiveIndex[i].name);
        ArchiveStream* s = archive_open_entry(ArchiveIndex[i].name);
        Bytes bytes;
        // Each entry is read in two ways: byte by byte from its second byte, then whole in one
        // block. Both go into the same vector, so a ten-byte entry gives 9 + 10 = 19 bytes and a
        // difference in skipping, single reads or block reads shows up.
        archive_skip(s, 1);
        for (int c = archive_read_byte(s); c >= 0; c = archive_read_byte(s))
            bytes.push_back(static_cast<uint8_t>(c));
        s = archive_open_entry(ArchiveIndex[i].name);
        // Larger than the 128000-byte table, so the read is ended by the entry's bounds and not by
        // the buffer; the resize then keeps just what was read.
        Bytes block(300000, 0);
        block.resize(archive_read(s, block.data(), block.size()));
        bytes.insert(bytes.end(), block.begin(), block.end());
        seen.entries.push_back(bytes);
    }
    return seen;
}

TEST(ArchiveMemory, OpensAsTheFileDoes) {
    Bytes too_many;
    put_u32(too_many, 257);
    Bytes empty_index;
    put_u32(empty_index, 0);
    std::vector<archive::Entry> bad_picture = show_entries();
    // The fourth entry, "bolle.pcx", gets three planes: the archive opens, but the check has to
    // fail in the same words both ways.
    bad_picture[3].data[65] = 3;
    const Bytes archives[] = {
        {},
        {1, 0},
        empty_index,
        too_many,
        raw_archive({{"city.pcx", 1000, 4}}, 16),
        raw_archive({{"city.pcx", 21, 16}}, 16),
        raw_archive({{"FONT1.PCX", 22, 0}, {"a", 22, 3}}, 8),
        archive::pack({{"a", filled(10, 0)}, {"b", filled(5, 100)}, {"c", filled(4, 200)}}),
        archive::pack(show_entries()),
        archive::pack(bad_picture),
    };
    // The test asks only that both ways of opening agree, for good and faulty archives alike;
    // which result is right is settled by the tests above.
    for (std::size_t i = 0; i < std::size(archives); ++i) {
        SCOPED_TRACE("archive " + std::to_string(i));
        const std::string path = write_temp("both.dat", archives[i]);
        const Seen from_file = look_at(archive_open(path.c_str()));
        // The same path is passed as the name, so messages that begin with it can be equal. The
        // bytes belong to archives and stay in place while look_at reads them.
        const Seen from_memory =
            look_at(archive_open_memory(path.c_str(), archives[i].data(), archives[i].size()));
        EXPECT_EQ(from_file, from_memory) << from_file.error << " / " << from_memory.error << "\n"
                                          << from_file.check << " / " << from_memory.check;
    }
    // No bytes at all are handled as an empty file: the open fails with a message under the given
    // name, though no such file exists.
    EXPECT_EQ(archive_open_memory("none.dat", nullptr, 0), 0);
    EXPECT_EQ(archive_error(), "none.dat: file ends inside the index (no entry count)");
}

}  // namespace
