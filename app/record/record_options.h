// What a recording is asked to make: a video (an archive or a copy for sharing) or an animation
// (WebP, GIF) through ffmpeg, or PNG frames and a WAV, at the show's refresh rate or as a 60 Hz
// display shows it; the whole show or a clip of it.
#pragma once

#include <cstdint>
#include <string>

enum class RecordKind {
    Archive,  // 320x200 lossless RGB (H.264 4:4:4 at qp 0) and FLAC, in Matroska, 4:3 stored
    Share,    // 1280x1200, 4x6 blocks shown at 4:3, H.264 yuv420p BT.709 and AAC
    Webp,     // animated lossless WebP at 640x480, 70 frames a second, no sound
    Gif,      // animated GIF at 640x480, one palette for the clip, 50 frames a second, no sound
};

struct RecordOptions {
    std::string video_path;  // a video file for ffmpeg (empty: none)
    std::string frames_dir;  // a folder for PNG frames and sound.wav (empty: none)
    RecordKind kind = RecordKind::Archive;
    int fps = 70;                   // 70: every refresh; 60: the refresh a 60 Hz display shows
    bool progress = true;           // a progress line on standard error
    uint64_t expected_show_ms = 0;  // how long the show runs, for the time left (0: unknown)
    // The mixing rate the song is rendered at, as the sound setup would choose it (0: the
    // setup's default). The sound is recorded at whatever rate the song is rendered at.
    int rate_hz = 0;
    // A clip: the refreshes from_refresh to to_refresh - 1 (to_refresh 0: to the show's end),
    // with the sound heard from the start of the first to the end of the last.
    uint64_t from_refresh = 0;
    uint64_t to_refresh = 0;
};

// The kind a file name asks for: .mkv an archive, .mp4, .m4v or .mov a copy for sharing, .webp
// and .gif an animation. False for any other name.
bool record_kind_from_name(const std::string& path, RecordKind& kind);
// Whether the kind can be written under this name (an archive needs Matroska, .mkv; an
// animation its own extension).
bool record_kind_fits_name(RecordKind kind, const std::string& path);
// Whether the kind keeps the sound (the animations do not).
bool record_kind_has_sound(RecordKind kind);
// The frame rate the file gets: a GIF's frame delays are in hundredths of a second, and players
// show delays under 2/100 s as a tenth, so a GIF runs at 50 frames a second; any other kind at the
// rate asked for.
int record_output_fps(const RecordOptions& record);
// The file name's extension in lower case (".mkv").
std::string record_extension(const std::string& path);
// Whether refresh k of the recording (counted from its first frame) is a frame at fps frames a
// second (70, 60 or 50): the refresh on screen at each frame's start, as a display at that rate
// would show it. At 60 one refresh in seven is left out, evenly; at 50 two in seven.
bool record_keeps_refresh(uint64_t k, int fps);
