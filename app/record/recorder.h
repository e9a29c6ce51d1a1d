// Records the show from the virtual backend: every presented frame at the show's refresh rate
// (or as a 60 Hz display shows them) and the song rendered in step, encoded by one ffmpeg as a
// bit-exact archive or a copy for sharing, or kept as PNG frames and a WAV.
#pragma once

#include <cstdint>
#include <string>

#include "app/record/record_options.h"
#include "platform/virtual/virtual_backend.h"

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
