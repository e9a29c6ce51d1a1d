// The show's driver: start-up, shutdown, the Esc key, the music poll and flash, the timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/checkpoints.h"
#include "music/music.h"

extern int32_t EscapeFlag;
extern uint32_t RefreshRate;
extern MusicModuleHandle MusicModule;
extern uint32_t PlayHandle;

// The kit fills this on each poll.
extern MusicStatus MusicStatusRecord;

// The program's copy of the last polled status.
struct MusicPositionState {
    uint32_t position;
    uint32_t pattern;
    uint32_t row;
    int32_t sync_value;
};
extern MusicPositionState MusicPosition;

extern uint8_t* FlashPicture;
extern uint8_t* PictureBuffer;
extern uint8_t* SecondPictureBuffer;

// Esc key.
void clear_escape();
int32_t poll_escape();
void flush_keyboard();

// The kit's last error as one line on the console: "MIDAS error: ...".
void report_music_error();
// Ends through text mode, "MIDAS error: ..." and exit code 255.
[[noreturn]] void fatal_music_error();

// Music position and sync flash.
void poll_music();
void flash_on_sync(uint32_t sync_value, uint32_t position, uint32_t row);
void load_flash_picture();

// The 22 steps of the show.
void run_timeline();
// The same from a checkpoint's place, whose state the show has.
void run_timeline_from(const TimelinePlace& place);
// What the timeline needs of the song to reach its end.
extern const MusicSongNeeds TimelineSongNeeds;
// How long the show runs with the song in this file when nothing ends it early, in milliseconds:
// the song up to the position the ending begins at, then the closing picture and its pause. 0
// when the song cannot be read.
uint64_t timeline_length_ms(const char* song_file);
// Called as each step begins (after its gate), for tests and the recorder's progress line.
extern void (*TimelineStepHook)(int step);

// A zeroed heap block; a failed allocation ends the program with the memory message and 255.
uint8_t* allocate_or_exit(std::size_t bytes);

// Folders searched for the data files after the current folder, in order (set by the entry
// point; empty: the current folder alone, as the original had it).
extern std::vector<std::string> DataFolders;
// Finds a data file by name: true with the path to open, else false with one line that names
// the file and where it was looked for (or why a file that is there cannot be opened).
bool find_data_file(const char* name, std::string& path, std::string& error);

// The whole program from start-up to the end text; returns the exit code.
int run_show();
// The timeline from this place, whose state the show has (a checkpoint's), to the end text.
int run_show_from(TimelinePlace place);

// The texts of the console and of the show's screens.
namespace texts {
extern const char* const kBanner[5];
extern const char* const kEndText[9];
struct Placed {
    int16_t x;
    int16_t y;
    const char* text;
};
extern const Placed kCredits[6];
// Screens 1..23 of the greetings; screen 21 carries two names (second in kGreetings21b).
extern const Placed kGreetings[23];
extern const Placed kGreetings21b;
extern const char* const kEventShortName;
}  // namespace texts
