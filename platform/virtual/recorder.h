// Records the show from the virtual backend: every presented frame at the show's refresh rate
// (or as a 60 Hz display shows them) and the song rendered in step, encoded by one ffmpeg as a
// bit-exact archive or a copy for sharing, or kept as PNG frames and a WAV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual/virtual_backend.h"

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
    uint64_t expected_show_ms = 0;  // about how long the show runs, for the time left (0: unknown)
};

// The kind a file name asks for: .mkv an archive, .mp4, .m4v or .mov a copy for sharing. False
// for any other name.
bool record_kind_from_name(const std::string& path, RecordKind& kind);
// Whether the kind can be written under this name (an archive needs Matroska, .mkv).
bool record_kind_fits_name(RecordKind kind, const std::string& path);
// Whether refresh k of the recording (counted from its first frame) is a frame at this rate:
// at 60 the frame a 60 Hz display would show at each of its refreshes, which leaves out one
// refresh in seven, evenly.
bool record_keeps_refresh(uint64_t k, int fps);
// The ffmpeg arguments for the recording record.video_path, written under the name output.
std::vector<std::string> record_ffmpeg_arguments(const RecordOptions& record,
                                                 const std::string& output);

// Prepares the recording (checks ffmpeg and the target, starts the encoder) and sets the
// virtual backend's frame and audio callbacks in options. On failure returns false with one
// line in error and leaves no file behind.
bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error);
// Finishes the files: on success the recording gets its name and 0 is returned; otherwise the
// partial file is removed and the exit code is returned (130 when interrupted, else 255) with
// one line in error.
int recorder_finish(std::string& error);
// Frames written so far.
uint64_t recorder_frames();
