// The virtual platform: no window and no device. Time advances only when the program waits, so
// the same run gives the same bytes: the tests and the recorder run the show here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"

struct VirtualOptions {
    // Keys put into the key buffer once virtual time reaches their time (ns, key code).
    std::vector<std::pair<uint64_t, uint16_t>> key_script;
    // Answers of read_console_key, in order; when used up it answers 13 (Enter).
    std::vector<int> console_keys;
    // What music_refresh_rate reports (0 tests the warning path).
    uint32_t refresh_rate_mhz = kRefreshRateMhz;
    // Time a busy read (retrace bit, key test, music poll) lets pass.
    uint64_t tick_ns = kVirtualTickNs;
    // Console output is also written to standard output.
    bool echo_console = true;
    // Called as each picture starts (at the end of a retrace) with the refresh number; Screen and
    // Dac hold what is presented.
    std::function<void(uint64_t refresh)> on_present;
    // Called as each picture starts that a seek passes without presenting it (graphics mode
    // only), with the refresh number; Screen and Dac hold the picture the show drew for it. A
    // seek that goes on from a checkpoint passes only the refreshes from there.
    std::function<void(uint64_t refresh)> on_pass;
    // Called when the audio output opens, with the format the sound is rendered in.
    std::function<void(const AudioFormat& format)> on_audio_open;
    // Called with each block of rendered audio (interleaved 16-bit frames).
    std::function<void(const int16_t* samples, int frames, int channels)> on_audio;
    // The music's status is read for the moment the picture being drawn will be shown (off: for
    // the moment it is heard, as unit tests of the music itself want).
    bool status_for_present = true;
    // How far ahead of what is heard the audio is rendered, as a device's buffer would be.
    uint64_t audio_lead_ns = kVirtualAudioLeadNs;
    // Virtual time after which the run is ended as hung (0: no limit).
    uint64_t time_limit_ns = 0;
};

// Installs the virtual backend with these options (replacing an earlier virtual backend).
void virtual_backend_install(VirtualOptions options);
VirtualOptions& virtual_options();
// True while the installed backend is the virtual one.
bool virtual_backend_active();
// Number of retrace starts presented so far.
uint64_t virtual_presented_frames();
// Virtual time at which the audio output was opened: sample 0 of the rendered audio.
uint64_t virtual_audio_start_ns();
// Advances virtual time to t without waiting on anything else (for tests).
void virtual_advance_to(uint64_t t_ns);

// Brings the show to refresh n: the picture that starts n refresh periods after the backend
// was installed, as the golden lists number them, in the state the uninterrupted show has there.
// Until then nothing is presented, no sound is handed on, and console text already shown is not
// shown again; from refresh n on the show is presented as the uninterrupted one is, and the
// first sound handed on is sample frame virtual_audio_frame_at(picture_start_ns(n)). A refresh
// still ahead is reached by running on; one already reached is reached by running the show
// again (platform_request_restart), from the last checkpoint before it or from its start: the
// caller runs it with run_show_with_seeks.
// The key script is played again with it, so the same keys come at the same times.
void virtual_seek(uint64_t refresh);
// True from a seek until its refresh is reached.
bool virtual_seeking();
// Index of the sample frame of the rendered audio that is heard at time t (0 before the output
// was opened).
uint64_t virtual_audio_frame_at(uint64_t t_ns);
