// Records the show from the virtual backend: every presented frame at the show's refresh rate
// (or as a 60 Hz display shows them) and the song rendered in step, encoded by one ffmpeg as a
// bit-exact archive, a copy for sharing or an animation, or kept as PNG frames and a WAV. A clip
// is its refreshes and the sound heard during them; its last frame finishes the recording and
// ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "app/record/record_options.h"
#include "platform/virtual/virtual_backend.h"

// Prepares the recording (checks ffmpeg and the target, claims the partial file or folder) and
// sets the virtual backend's callbacks and setup choice in options; the encoder starts when the
// sound opens. On failure returns false with one line in error and leaves no file behind. Once
// the show runs, a fault or a signal to stop ends the process at once with one line (exit 255,
// or 128 + the signal) and removes what was begun.
bool recorder_start(const RecordOptions& record, VirtualOptions& options, std::string& error);
// Finishes the files: on success the recording gets its name and 0 is returned; otherwise the
// partial file is removed and the exit code is returned (128 + the signal when stopped by one,
// else 255) with one line in error.
int recorder_finish(std::string& error);
// Frames written so far.
uint64_t recorder_frames();
// Finishes the files as recorder_finish does and says in one line on standard error how it
// ended ("recorded N frames", or why not); returns the exit code (0 when all is written).
int recorder_complete();
