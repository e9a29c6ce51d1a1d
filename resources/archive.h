// The packed data archive: one open stream, an in-memory index of up to 256 entries, lookup by
// name. Readers get the one stream back, positioned at an entry's first byte and bounded to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ArchiveEntry {
    char name[15];              // at most 14 characters and a 0 byte, A-Z lower-cased
    uint32_t start_offset;      // absolute position of the entry's first byte
    uint32_t last_byte_offset;  // stored size - 1
};

// The archive's one open stream. Reads through it never pass the last byte of the entry that
// archive_open_entry found most recently.
struct ArchiveStream;

inline constexpr int kArchiveSlots = 256;

extern ArchiveEntry ArchiveIndex[kArchiveSlots];
extern uint32_t ArchiveEntryCount;
extern uint32_t LastOpenedEntry;

// Opens the file and reads its index: 1 on success, 0 when the file cannot be opened or its
// index breaks the format's limits (the reason is then in archive_error()).
int archive_open(const char* file_name);
// As archive_open, on an archive already in memory: the same index reading, limits and bounded
// stream. The bytes must stay in place while the archive is open; file_name names it in messages.
int archive_open_memory(const char* file_name, const uint8_t* bytes, std::size_t size);
// Closes the archive and forgets its index and last error, as before the first open.
void archive_reset();
// The stream positioned at the entry's first byte, or nullptr when no entry has that name.
ArchiveStream* archive_open_entry(const char* name);
// Does nothing: the stream stays open where the last read left it.
void archive_close_entry(ArchiveStream* stream);

// Why the last archive_open failed, as "sarvel.dat: ..." (empty when it did not fail).
const std::string& archive_error();
// Checks that the archive holds every entry the show opens, each large enough for its reader.
// Returns an empty string when it does, else one line naming the file and the fault.
std::string archive_check_show_entries();

// Where the open archive's stream stands, for a checkpoint of the show: given back to the same
// archive, open, reads go on from there as they would have.
struct ArchivePlace {
    uint64_t position;
    uint64_t entry_start;
    uint64_t entry_end;
    uint32_t last_opened_entry;
};
// false when no archive is open.
bool archive_save_place(ArchivePlace& out);
void archive_restore_place(const ArchivePlace& in);

// Bounded reads on the stream (nullptr reads nothing). Return what was actually read.
// None of the four can throw (C stdio and copies); saying so lets a caller that holds objects
// with destructors call them directly, where the browser build's script exceptions would
// otherwise route each call through the page's script.
std::size_t archive_read(ArchiveStream* stream, void* dest, std::size_t bytes) noexcept;
// Next byte of the entry, or -1 at its end.
int archive_read_byte(ArchiveStream* stream) noexcept;
// Moves forward within the entry (clamped at its end).
void archive_skip(ArchiveStream* stream, uint32_t bytes) noexcept;
// Moves back within the entry (clamped at its first byte): gives back bytes read ahead.
void archive_skip_back(ArchiveStream* stream, uint32_t bytes) noexcept;
