// Fuzzes the archive index reader, the start-up check of the show's entries, lookups and the
// bounded reads of the one stream, on the archive opened in memory (the file path shares all of
// it but the opening; the archive tests hold the two to the same results). The first input byte
// picks the layout: with its low bit set, 256 KiB of zero bytes follow the rest of the input, so
// that entries as large as the show's pictures and table fit without large inputs; its other
// bits pick the picture decoded once the show's check has passed.
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "resources/archive.h"
#include "resources/pcx.h"

namespace {

constexpr std::size_t kPaddingBytes = 256 * 1024;
constexpr std::size_t kCompareBytes = 4096;

struct ShowPicture {
    const char* name;
    uint32_t width;
    uint32_t height;
};

constexpr ShowPicture kShowPictures[] = {
    {"font1.pcx", 26, 2314},  {"mouse.pcx", 160, 100},    {"city.pcx", 320, 100},
    {"bolle.pcx", 128, 128},  {"flash.pcx", 320, 200},    {"emblem.pcx", 320, 200},
    {"sarvel.pcx", 320, 200}, {"sarvelic.pcx", 320, 200}, {"endfirst.pcx", 320, 200},
    {"mexico.pcx", 320, 200}, {"end2nd.pcx", 320, 200},   {"talvorn.pcx", 320, 200},
    {"venus.pcx", 320, 200},  {"venus2.pcx", 320, 200},   {"embref.pcx", 320, 200},
};

// The archive's bytes: the input after its first byte, then the zeros when asked for. The buffer
// is kept from one input to the next (an allocation and a clearing of 256 KiB an input would
// cost more than the rest of the run); only what the previous input wrote past this one's end is
// cleared again.
class ArchiveBytes {
public:
    void set(const uint8_t* input, std::size_t bytes, bool padded) {
        size_ = bytes + (padded ? kPaddingBytes : 0);
        if (buffer_.size() < size_) buffer_.resize(size_, 0);
        if (written_ > bytes) std::memset(buffer_.data() + bytes, 0, written_ - bytes);
        if (bytes > 0) std::memcpy(buffer_.data(), input, bytes);
        written_ = bytes;
    }
    const uint8_t* data() const { return buffer_.data(); }
    std::size_t size() const { return size_; }
    uint8_t operator[](std::size_t i) const { return buffer_[i]; }

private:
    std::vector<uint8_t> buffer_;
    std::size_t written_ = 0;
    std::size_t size_ = 0;
};

// Reads the entry found last through every read call and compares with the file's bytes.
void check_entry_reads(const ArchiveBytes& file, const char* name) {
    ArchiveStream* stream = archive_open_entry(name);
    FUZZ_CHECK(stream != nullptr, "entry \"%s\" of the index is not found", name);
    const ArchiveEntry& entry = ArchiveIndex[LastOpenedEntry];
    FUZZ_CHECK(std::strcmp(entry.name, name) == 0, "lookup of \"%s\" gave \"%s\"", name,
               entry.name);
    const uint64_t size = static_cast<uint32_t>(entry.last_byte_offset + 1u);
    FUZZ_CHECK(entry.start_offset + size <= file.size(), "entry \"%s\" passes the file's end",
               name);

    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, kCompareBytes));
    std::vector<uint8_t> got(kCompareBytes + 1);
    const std::size_t n = archive_read(stream, got.data(), kCompareBytes + 1);
    FUZZ_CHECK(n == std::min<uint64_t>(size, kCompareBytes + 1), "read %zu of entry \"%s\"", n,
               name);
    FUZZ_CHECK(std::memcmp(got.data(), file.data() + entry.start_offset, want) == 0,
               "entry \"%s\" reads other bytes than the file holds", name);

    // Reopening starts over; a skip past the end and byte reads stop at the entry's end.
    stream = archive_open_entry(name);
    if (size > 0) {
        FUZZ_CHECK(archive_read_byte(stream) == file[entry.start_offset],
                   "first byte of \"%s\" after reopening", name);
    }
    archive_skip(stream, 0xFFFFFFFFu);
    FUZZ_CHECK(archive_read_byte(stream) == -1, "byte read past the end of \"%s\"", name);
    FUZZ_CHECK(archive_read(stream, got.data(), 1) == 0, "block read past the end of \"%s\"", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static ArchiveBytes file;
    static const std::string path = "fuzz.dat";
    if (size == 0) return 0;
    file.set(data + 1, size - 1, (data[0] & 1) != 0);

    if (archive_open_memory(path.c_str(), file.data(), file.size()) == 0) {
        FUZZ_CHECK(archive_error().rfind(path + ": ", 0) == 0, "error without the file name: %s",
                   archive_error().c_str());
        FUZZ_CHECK(is_one_printable_line(archive_error()), "error is not one line of text");
        FUZZ_CHECK(ArchiveEntryCount == 0, "a refused archive keeps %u entries", ArchiveEntryCount);
        FUZZ_CHECK(archive_open_entry("font1.pcx") == nullptr, "lookup in a refused archive");
        FUZZ_CHECK(archive_check_show_entries() == archive_error(), "check of a refused archive");
        return 0;
    }
    FUZZ_CHECK(archive_error().empty(), "an opened archive has an error");
    FUZZ_CHECK(ArchiveEntryCount <= static_cast<uint32_t>(kArchiveSlots), "%u entries",
               ArchiveEntryCount);

    const std::string fault = archive_check_show_entries();
    FUZZ_CHECK(fault.empty() || fault.rfind(path + ": ", 0) == 0, "fault without the file name: %s",
               fault.c_str());
    FUZZ_CHECK(is_one_printable_line(fault), "fault is not one line of text");

    for (uint32_t i = 0; i < ArchiveEntryCount; ++i) {
        const ArchiveEntry& entry = ArchiveIndex[i];
        FUZZ_CHECK(std::memchr(entry.name, 0, sizeof entry.name) != nullptr,
                   "name of slot %u has no 0 byte", i);
        for (const char* c = entry.name; *c != 0; ++c) {
            FUZZ_CHECK(*c < 'A' || *c > 'Z', "name of slot %u keeps a capital", i);
        }
        char name[sizeof entry.name];
        std::memcpy(name, entry.name, sizeof name);
        check_entry_reads(file, name);
    }
    // Requested names are compared unchanged: capitals never match a stored name.
    FUZZ_CHECK(archive_open_entry("FONT1.PCX") == nullptr, "a capital name matched");
    FUZZ_CHECK(archive_open_entry(nullptr) == nullptr, "a null name matched");

    // What the show does once the check has passed: a picture decoded into a buffer of exactly
    // its size, its colours loaded, and the table read in one block. One picture an input,
    // chosen by the first byte: each takes the same code at its own size, and decoding all 15
    // would cost some 1 MB of pixel codes an input.
    if (fault.empty()) {
        const ShowPicture& picture = kShowPictures[(data[0] >> 1) % std::size(kShowPictures)];
        const std::size_t bytes = std::size_t{picture.width} * picture.height;
        auto pixels = std::make_unique<uint8_t[]>(bytes);
        pcx_decode(pixels.get(), archive_open_entry(picture.name), picture.width, picture.height);
        pcx_load_palette(archive_open_entry(picture.name));
        std::vector<uint8_t> table(128000);
        FUZZ_CHECK(archive_read(archive_open_entry("table.tbl"), table.data(), table.size()) ==
                       table.size(),
                   "the checked table is short");
    }
    return 0;
}
