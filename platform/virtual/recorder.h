// Records the show from the virtual backend: every presented frame at the show's refresh rate
// and the song rendered in step, muxed into a video by ffmpeg, or kept as PNG frames and a WAV.
#pragma once

#include <cstdint>
#include <string>

#include "platform/virtual/virtual_backend.h"

struct RecordOptions {
    std::string video_path;   // a video file for ffmpeg (empty: none)
    std::string frames_dir;   // a folder for PNG frames and sound.wav (empty: none)
    int scale_x = 5;          // each show pixel becomes scale_x x scale_y output pixels:
    int scale_y = 6;          // 5x6 makes 1600x1200, exactly 4:3 with sharp pixels
    bool progress = true;     // a progress line on standard error
};

// Prepares the recording (checks ffmpeg, opens the outputs) and sets the virtual backend's
// frame and audio callbacks in options. On failure returns false with one line in error.
bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error);
// Finishes the files (closes ffmpeg's input, waits for it, muxes the sound). Returns false with
// one line in error when that fails.
bool recorder_finish(std::string& error);
// Frames written so far.
uint64_t recorder_frames();
