// A live backend's part of a checkpoint of the show: the seek's virtual clock and the sound it
// rendered. Only a seek's run is the uninterrupted show's; on the system's clock nothing is taken.
#include "platform/live_backend.h"

bool LiveBackend::save_run(BackendRunState& run) {
    if (!seeking_) return false;
    run.now_ns = seek_now_;
    run.last_given_ns = last_given_;
    run.mode = mode_;
    run.console_written = console_written_;
    run.format = format_;
    run.render = render_;
    run.render_user = render_user_;
    run.audio_start_ns = audio_start_ns_;
    run.rendered_frames = rendered_frames_;
    run.recent.assign(recent_.begin(), recent_.end());
    run.recent_first_frame = recent_first_frame_;
    return true;
}

// Given back only while a seek runs, in a run whose output is open and held, as it was when the
// checkpoint was taken.
void LiveBackend::restore_run(const BackendRunState& run) {
    seek_now_ = run.now_ns;
    last_given_ = run.last_given_ns;
    holding_ = false;
    mode_ = run.mode;
    console_written_ = run.console_written;
    format_ = run.format;
    render_ = run.render;
    render_user_ = run.render_user;
    audio_start_ns_ = run.audio_start_ns;
    rendered_frames_ = run.rendered_frames;
    recent_.assign(run.recent.begin(), run.recent.end());
    recent_first_frame_ = run.recent_first_frame;
    exact_ = true;
}

// The run made ahead has no refresh to go to: it takes the checkpoints in order and jumps to none,
// and a restart asked of it ends it.
bool LiveBackend::seek_target(uint64_t& refresh) {
    refresh = seek_target_;
    return seeking_ && !ahead_;
}
