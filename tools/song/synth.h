// The song's instruments, synthesised in code: drums, bass, pad, lead, pluck and bell. Every value
// comes from integer phase counters, a fixed-seed noise generator and IEEE basic arithmetic, so
// the samples are the same bytes on every build.
#pragma once

#include <vector>

#include "tools/xm/xm_writer.h"

namespace song {

// Sampling rate of every sample. With relative note +24, C-4 replays a sample at 8363 * 4 Hz,
// this rate, so drums sound at their own pitch on C-4.
inline constexpr int kSampleRateHz = 33452;
inline constexpr int kRelativeNote = 24;
// One period of a pitched sample at C-4: 33452 / 128 = 261.3 Hz, two cents under middle C.
inline constexpr int kCycleFrames = 128;

// Instrument numbers as the patterns use them (XM counts instruments from 1).
enum InstrumentId : int {
    kKick = 1,
    kSnare,
    kClosedHat,
    kOpenHat,
    kCrash,
    kTom,
    kBass,
    kPad,
    kLead,
    kPluck,
    kBell,
    kInstrumentCount = kBell,
};

// Sine of a phase given in turns, from a polynomial: libm's sin may differ in its last bit
// between library versions, this does not.
double sine_turns(double turns);

// All instruments, in InstrumentId order.
std::vector<xm::Instrument> make_instruments();

}  // namespace song
