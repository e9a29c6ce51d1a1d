// The composition of sarvel.xm: sections of chords, drum grooves, bass and arpeggio figures and
// melodies written as text, turned into XM patterns.
#pragma once

#include <string>

#include "tools/xm/xm_writer.h"

namespace song {

// Channels of the module.
enum Channel : int {
    kKickChannel,
    kSnareChannel,
    kHatChannel,
    kCrashChannel,  // also carries the sync commands
    kBassChannel,
    kPadChannel,  // three pad voices from here on
    kLeadChannel = kPadChannel + 3,
    kArpChannel,
    kBellChannel,
    kEchoChannel,  // the lead again, three rows later and softer
    kChannelCount,
};

inline constexpr uint8_t kFlashSync = 66;

// The whole module: header, order list, patterns and instruments. Throws std::invalid_argument
// for a score that does not parse (a bad note name, a bar too long).
xm::Module make_song();

// "C-4" -> 49 (XM note numbers, C-0 = 1); throws std::invalid_argument on anything else.
uint8_t parse_note(const std::string& name);

}  // namespace song
