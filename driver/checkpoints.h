// Checkpoints of the show: copies of its whole state (the driver's, the effects' and their blocks,
// the video tables, the archive's place, the music kit with the library's modules and mixers, the
// platform's shared state and the backend's run), taken at places of the timeline as the
// uninterrupted show passes them: every step's gate, and the tops of the long loops every few
// seconds. A seek goes on from the last checkpoint before its refresh instead of from the start,
// so it replays only seconds of the show, and lands on the same frames and samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the timeline goes on from a checkpoint: a step's gate (loop 0), or the top of one of the
// step's loops, with the loop's count of song rounds as it stood there.
struct TimelinePlace {
    int step = 1;
    int loop = 0;
    int round_calls = 0;
    uint32_t round_first_loop_count = 0;
};

// Thrown by checkpoint_point when the show has taken the state of a checkpoint further on, on
// the way to a seek's refresh: the timeline goes on from its place.
struct TimelineJump {
    TimelinePlace place;
};

// Refreshes between two checkpoints taken in a loop: 5 s of the show.
inline constexpr uint64_t kCheckpointSpacingRefreshes = 350;

// Called at each place where the timeline can go on from a checkpoint. While a seek runs and a
// checkpoint lies between here and the seek's refresh, the state becomes that checkpoint's and
// TimelineJump is thrown. Otherwise, when the run is the uninterrupted show's and the place is
// due (a gate, or a loop's top kCheckpointSpacingRefreshes after the checkpoint before it), a
// checkpoint is taken.
void checkpoint_point(const TimelinePlace& place);
// For a seek back (the backend asked for the show to run again): the state becomes the last
// checkpoint before the seek's refresh, and `place` its place; false when there is none.
bool checkpoint_resume_for_seek(TimelinePlace& place);

// All checkpoints dropped (a new backend, other settings: another show).
void checkpoints_clear();
// On at start; off, none are taken or used (a recording, which never seeks back).
void checkpoints_set_enabled(bool enabled);
// What the checkpoints hold: how many, their times, and their bytes, shared pages counted once.
std::size_t checkpoint_count();
std::vector<uint64_t> checkpoint_times_ns();
std::size_t checkpoint_bytes();
