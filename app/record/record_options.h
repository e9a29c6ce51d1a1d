// What a recording is asked to make: a video (an archive or a copy for sharing) through ffmpeg,
// or PNG frames and a WAV, at the show's refresh rate or as a 60 Hz display shows it.
#pragma once

#include <cstdint>
#include <string>

enum class RecordKind {
    Archive,  // 320x200 lossless RGB (H.264 4:4:4 at qp 0) and FLAC, in Matroska, 4:3 stored
    Share,    // 1280x1200, 4x6 blocks shown at 4:3, H.264 yuv420p BT.709 and AAC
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
};

// The kind a file name asks for: .mkv an archive, .mp4, .m4v or .mov a copy for sharing. False
// for any other name.
bool record_kind_from_name(const std::string& path, RecordKind& kind);
// Whether the kind can be written under this name (an archive needs Matroska, .mkv).
bool record_kind_fits_name(RecordKind kind, const std::string& path);
// The file name's extension in lower case (".mkv").
std::string record_extension(const std::string& path);
// Whether refresh k of the recording (counted from its first frame) is a frame at this rate:
// at 60 the frame a 60 Hz display would show at each of its refreshes, which leaves out one
// refresh in seven, evenly.
bool record_keeps_refresh(uint64_t k, int fps);
