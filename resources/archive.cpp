// The packed data archive: index reading with its limits enforced, lookup by name, and the one
// stream, bounded to the entry opened last.
#include "resources/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "resources/pcx.h"

ArchiveEntry ArchiveIndex[kArchiveSlots];
uint32_t ArchiveEntryCount = 0;
uint32_t LastOpenedEntry = 0;

// The archive's bytes, in a file or in memory, and the window of them that reads may touch:
// [entry_start, entry_end), absolute.
struct ArchiveStream {
    std::FILE* file = nullptr;        // null when the bytes are in memory
    const uint8_t* memory = nullptr;  // the caller's bytes, when file is null
    uint64_t memory_bytes = 0;
    uint64_t position = 0;
    uint64_t entry_start = 0;
    uint64_t entry_end = 0;
};

namespace {

ArchiveStream TheStream;
ArchiveStream* OpenStream = nullptr;  // null while no archive is open
std::string ArchiveFileName = "sarvel.dat";
std::string LastError;

void reset_archive() {
    if (TheStream.file != nullptr) std::fclose(TheStream.file);
    TheStream = ArchiveStream{};
    OpenStream = nullptr;
    std::memset(ArchiveIndex, 0, sizeof ArchiveIndex);
    ArchiveEntryCount = 0;
    LastOpenedEntry = 0;
}

int fail(const std::string& reason) {
    LastError = ArchiveFileName + ": " + reason;
    reset_archive();
    return 0;
}

// The source's own reads, at its position and unbounded by any entry. A file is read through
// the C library's buffered stream, one call per byte for the pictures.
std::size_t source_read(ArchiveStream& s, void* dest, std::size_t bytes) {
    std::size_t got = 0;
    if (s.file != nullptr) {
        got = std::fread(dest, 1, bytes, s.file);
    } else if (s.position < s.memory_bytes) {
        got = static_cast<std::size_t>(std::min<uint64_t>(bytes, s.memory_bytes - s.position));
        std::memcpy(dest, s.memory + s.position, got);
    }
    s.position += got;
    return got;
}

int source_byte(ArchiveStream& s) {
    int c = EOF;
    if (s.file != nullptr) {
        c = std::fgetc(s.file);
    } else if (s.position < s.memory_bytes) {
        c = s.memory[s.position];
    }
    if (c != EOF) ++s.position;
    return c;
}

void source_seek(ArchiveStream& s, uint64_t position) {
    s.position = position;
    if (s.file != nullptr) std::fseek(s.file, static_cast<long>(position), SEEK_SET);
}

bool read_u32(uint32_t& value) {
    uint8_t b[4];
    if (source_read(TheStream, b, 4) != 4) return false;
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// Names come from the file: bytes that are not printable are shown as \xNN, so that a message
// stays on one line and sends the terminal nothing but text.
std::string printable(const char* name) {
    std::string out;
    for (const char* c = name; *c != 0; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

char lower_ascii(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Deviation: Archive index
// Reads the index from the start of TheStream's source of file_size bytes.
int read_index(uint64_t file_size) {
    uint32_t count = 0;
    if (!read_u32(count)) return fail("file ends inside the index (no entry count)");
    if (count > static_cast<uint32_t>(kArchiveSlots)) {
        return fail("index holds " + std::to_string(count) + " records, more than " +
                    std::to_string(kArchiveSlots));
    }

    for (uint32_t i = 0; i < count; ++i) {
        ArchiveEntry& entry = ArchiveIndex[i];
        std::size_t length = 0;
        for (;;) {
            const int c = source_byte(TheStream);
            if (c == EOF) {
                return fail("file ends inside the index (record " + std::to_string(i) + ")");
            }
            if (length == sizeof entry.name - 1 && c != 0) {
                entry.name[length] = 0;
                return fail("index record " + std::to_string(i) + " has a name longer than " +
                            std::to_string(sizeof entry.name - 1) + " characters (\"" +
                            printable(entry.name) + "...\")");
            }
            entry.name[length++] = lower_ascii(c);
            if (c == 0) break;
        }
        uint32_t start = 0;
        uint32_t size = 0;
        if (!read_u32(start) || !read_u32(size)) {
            return fail("file ends inside the index (record " + std::to_string(i) + ")");
        }
        if (static_cast<uint64_t>(start) + size > file_size) {
            return fail("entry \"" + printable(entry.name) + "\" reaches past the end of the file");
        }
        entry.start_offset = start;
        entry.last_byte_offset = size - 1;  // a size of 0 wraps to 0xFFFFFFFF, as stored
    }

    ArchiveEntryCount = count;
    OpenStream = &TheStream;
    return 1;
}

}  // namespace

int archive_open(const char* file_name) {
    reset_archive();
    LastError.clear();
    ArchiveFileName = file_name;

    std::FILE* file = std::fopen(file_name, "rb");
    if (file == nullptr) return fail(std::string("cannot open: ") + std::strerror(errno));
    // A folder opens for reading but yields no bytes: said as such, not as a short index.
    std::error_code error;
    if (std::filesystem::is_directory(file_name, error)) {
        std::fclose(file);
        return fail(std::string("cannot be read (") + std::strerror(EISDIR) + ")");
    }
    TheStream.file = file;

    uint64_t file_size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0) file_size = static_cast<uint64_t>(end);
    }
    std::fseek(file, 0, SEEK_SET);
    return read_index(file_size);
}

int archive_open_memory(const char* file_name, const uint8_t* bytes, std::size_t size) {
    reset_archive();
    LastError.clear();
    ArchiveFileName = file_name;
    TheStream.memory = bytes;
    TheStream.memory_bytes = bytes != nullptr ? size : 0;
    return read_index(TheStream.memory_bytes);
}

ArchiveStream* archive_open_entry(const char* name) {
    if (OpenStream == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < ArchiveEntryCount; ++i) {
        if (std::strcmp(ArchiveIndex[i].name, name) != 0) continue;
        const ArchiveEntry& entry = ArchiveIndex[i];
        TheStream.entry_start = entry.start_offset;
        // last_byte_offset + 1 undoes the stored size - 1 (0xFFFFFFFF + 1 = 0 in 64 bits too).
        TheStream.entry_end =
            entry.start_offset + static_cast<uint32_t>(entry.last_byte_offset + 1u);
        source_seek(TheStream, entry.start_offset);
        LastOpenedEntry = i;
        return OpenStream;
    }
    return nullptr;
}

void archive_reset() {
    reset_archive();
    ArchiveFileName = "sarvel.dat";
    LastError.clear();
}

void archive_close_entry(ArchiveStream*) {}

const std::string& archive_error() { return LastError; }

std::size_t archive_read(ArchiveStream* stream, void* dest, std::size_t bytes) noexcept {
    if (stream == nullptr) return 0;
    const uint64_t left =
        stream->position < stream->entry_end ? stream->entry_end - stream->position : 0;
    if (bytes > left) bytes = static_cast<std::size_t>(left);
    if (bytes == 0) return 0;
    return source_read(*stream, dest, bytes);
}

int archive_read_byte(ArchiveStream* stream) noexcept {
    if (stream == nullptr) return -1;
    if (stream->position >= stream->entry_end) return -1;
    const int c = source_byte(*stream);
    if (c == EOF) {
        // The file shrank under us: treat the entry as ended here.
        stream->entry_end = stream->position;
        return -1;
    }
    return c;
}

void archive_skip(ArchiveStream* stream, uint32_t bytes) noexcept {
    if (stream == nullptr) return;
    uint64_t target = stream->position + bytes;
    if (target > stream->entry_end) target = stream->entry_end;
    if (target == stream->position) return;
    source_seek(*stream, target);
}

void archive_skip_back(ArchiveStream* stream, uint32_t bytes) noexcept {
    if (stream == nullptr) return;
    const uint64_t target = stream->position - stream->entry_start > bytes
                                ? stream->position - bytes
                                : stream->entry_start;
    if (target == stream->position) return;
    source_seek(*stream, target);
}

namespace {

struct ShowEntry {
    const char* name;
    uint32_t width;  // the picture's own size; 0 for the table
    uint32_t height;
};

// Every entry the show opens, with the size its reader takes. The font is a strip 26 pixels
// wide and 2314 high.
constexpr ShowEntry kShowEntries[] = {
    {"font1.pcx", 26, 2314},    {"mouse.pcx", 160, 100},  {"city.pcx", 320, 100},
    {"bolle.pcx", 128, 128},    {"table.tbl", 0, 0},      {"flash.pcx", 320, 200},
    {"emblem.pcx", 320, 200},   {"sarvel.pcx", 320, 200}, {"sarvelic.pcx", 320, 200},
    {"endfirst.pcx", 320, 200}, {"mexico.pcx", 320, 200}, {"end2nd.pcx", 320, 200},
    {"talvorn.pcx", 320, 200},  {"venus.pcx", 320, 200},  {"venus2.pcx", 320, 200},
    {"embref.pcx", 320, 200},
};

constexpr uint32_t kTableBytes = 128000;

}  // namespace

std::string archive_check_show_entries() {
    if (OpenStream == nullptr) {
        return LastError.empty() ? ArchiveFileName + ": not open" : LastError;
    }
    const uint32_t saved_last = LastOpenedEntry;
    std::string fault;
    for (const ShowEntry& want : kShowEntries) {
        const std::string quoted = std::string("entry \"") + want.name + "\"";
        ArchiveStream* stream = archive_open_entry(want.name);
        if (stream == nullptr) {
            fault = ArchiveFileName + ": " + quoted + " is missing";
            break;
        }
        const uint64_t size = stream->entry_end - stream->entry_start;
        if (want.width == 0) {
            if (size < kTableBytes) {
                fault = ArchiveFileName + ": " + quoted + " holds " + std::to_string(size) +
                        " bytes, less than " + std::to_string(kTableBytes);
                break;
            }
            continue;
        }
        const std::string picture_fault = pcx_check_picture(stream, size, want.width, want.height);
        if (!picture_fault.empty()) {
            fault = ArchiveFileName + ": " + quoted + " " + picture_fault;
            break;
        }
    }
    LastOpenedEntry = saved_last;
    return fault;
}

bool archive_save_place(ArchivePlace& out) {
    if (OpenStream == nullptr) return false;
    out = {TheStream.position, TheStream.entry_start, TheStream.entry_end, LastOpenedEntry};
    return true;
}

void archive_restore_place(const ArchivePlace& in) {
    if (OpenStream == nullptr) return;
    TheStream.entry_start = in.entry_start;
    TheStream.entry_end = in.entry_end;
    LastOpenedEntry = in.last_opened_entry;
    source_seek(TheStream, in.position);
}
