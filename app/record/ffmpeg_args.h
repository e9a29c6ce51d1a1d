// The arguments of the one ffmpeg that encodes a recording.
#pragma once

#include <string>
#include <vector>

#include "app/record/record_options.h"
#include "platform/platform.h"

// The ffmpeg arguments for the recording record.video_path with its sound in this format,
// written under the name output.
std::vector<std::string> record_ffmpeg_arguments(const RecordOptions& record,
                                                 const AudioFormat& sound,
                                                 const std::string& output);
