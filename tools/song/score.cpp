// The score of sarvel.xm, in A minor at 125 BPM, speed 6: a row is a sixteenth note (0.12 s), a
// bar 16 rows, a 64-row pattern 7.68 s. Each song position is one section below; identical
// sections share a pattern.
#include "tools/song/score.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/song/synth.h"

namespace song {
namespace {

constexpr int kBarRows = 16;

// ---------------------------------------------------------------------------------------------
// Harmony: the bass root and the three pad voices of every chord, voiced to move little.
struct Chord {
    const char* bass;
    const char* pad[3];
};

// clang-format off
const std::map<std::string, Chord> kChords = {
    {"Am", {"A-1", {"A-3", "C-4", "E-4"}}},
    {"Am/G", {"G-1", {"A-3", "C-4", "E-4"}}},
    {"F", {"F-1", {"A-3", "C-4", "F-4"}}},
    {"Fmaj7", {"F-1", {"A-3", "C-4", "E-4"}}},
    {"C", {"C-2", {"G-3", "C-4", "E-4"}}},
    {"G", {"G-1", {"G-3", "B-3", "D-4"}}},
    {"E", {"E-1", {"G#3", "B-3", "E-4"}}},
    {"Esus", {"E-1", {"A-3", "B-3", "E-4"}}},
    {"Dm", {"D-2", {"A-3", "D-4", "F-4"}}},
    {"Em", {"E-2", {"G-3", "B-3", "E-4"}}},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Drums, one bar each. Kick: x full, y soft. Snare channel: s snare, g ghost, r roll (rising),
// t low tom, T high tom. Hats: c closed, C accented closed, h ghost closed, o open.
struct Groove {
    const char* kick;
    const char* snare;
    const char* hat;
};

// clang-format off
const std::map<std::string, Groove> kGrooves = {
    {"none",   {"................", "................", "................"}},
    {"tick",   {"................", "................", "....c.......c..."}},
    {"shaker", {"................", "................", "h.h.h.h.h.h.h.h."}},
    {"pulse",  {"x.......x.......", "................", "c.c.c.c.c.c.c.c."}},
    {"roll",   {"x...x...x...x...", "rrrrrrrrrrrrrrrr", "................"}},
    {"half",   {"x.........x.....", "........s.......", "c.c.c.c.c.c.c.c."}},
    {"halfb",  {"x.........x..x..", "........s....g..", "c.c.c.c.c.c.c.co"}},
    {"drive",  {"x...x...x...x...", "....s.......s...", "cho.cho.cho.cho."}},
    {"drive2", {"x...x...x...x.x.", "....s..g....s..g", "ccoccco.ccocccoc"}},
    {"broken", {"x.....x...x.....", "....s.......s..g", "chcC.chcchcC.chc"}},
    {"fill",   {"x...x...x...x...", "....s...s.s.ssss", "c.o.c.o.c......."}},
    {"fillt",  {"x...x...x...x...", "....s...TTTTtttt", "c.o.c.o........."}},
    {"hit",    {"x...............", "................", "................"}},
};
// clang-format on

// Bass figures, one bar: R root, o octave up, 5 fifth, = key off.
// clang-format off
const std::map<std::string, const char*> kBassFigures = {
    {"long",   "R..............."},
    {"walk",   "R...5...o...5..."},
    {"pulse",  "R.R.R.R.R.R.R.R."},
    {"octave", "R.o.R.o.R.o.R.o."},
    {"drive",  "R.RoR.RoR.RoR.5o"},
    {"gallop", "R.RRR.RRR.RRR.Ro"},
};
// clang-format on

// Arpeggio figures, one bar: digits pick from the pad voices an octave up (0..2) and two
// octaves up (3..5).
// clang-format off
const std::map<std::string, const char*> kArpFigures = {
    {"slow",       "0...1...2...1..."},
    {"eighths",    "0.1.2.1.3.2.1.2."},
    {"sixteenths", "0121312101213121"},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Melodies: note:rows, r:rows a rest; bars are separated by | for the eye only.
// clang-format off
const std::string kThemeAFront = "E-5:4 A-4:2 C-5:2 E-5:4 D-5:2 C-5:2 | C-5:6 A-4:2 F-4:4 A-4:4";
const std::string kThemeABack = "G-4:4 C-5:2 E-5:2 G-5:4 E-5:2 C-5:2 | D-5:8 B-4:4 r:4";
const std::string kThemeA = kThemeAFront + " | " + kThemeABack;                // Am F C G
const std::string kThemeA2Front = "E-5:4 A-5:2 G-5:2 E-5:4 D-5:2 C-5:2 | C-5:4 D-5:2 C-5:2 A-4:8";
const std::string kThemeA2Back = "G-4:2 A-4:2 C-5:2 E-5:2 D-5:4 C-5:4 | B-4:12 r:4";
const std::string kThemeA2 = kThemeA2Front + " | " + kThemeA2Back;             // Am F C G
const std::string kThemeB =                                                    // Am G F E
    "A-5:2 A-5:2 G-5:2 A-5:4 E-5:2 C-5:2 E-5:2 | D-5:2 D-5:2 B-4:2 D-5:4 G-5:4 r:2 | "
    "C-5:2 C-5:2 A-4:2 C-5:4 F-5:4 E-5:2 | E-5:6 D-5:2 C-5:2 B-4:2 G#4:4";
const std::string kThemeB2 =                                                   // Am G F E
    "A-5:2 A-5:2 G-5:2 A-5:4 B-5:2 C-6:2 B-5:2 | G-5:4 D-5:2 G-5:2 B-5:4 A-5:2 G-5:2 | "
    "F-5:2 E-5:2 C-5:2 A-4:4 C-5:2 F-5:4 | E-5:8 G#5:4 B-5:4";
const std::string kThemeC = "A-4:8 C-5:8 | G-4:8 E-5:8 | F-4:8 A-4:4 C-5:4 | B-4:12 r:4";  // Am Am/G F E
const std::string kThemeC2 = "E-5:8 D-5:4 C-5:4 | B-4:8 C-5:4 E-5:4 | A-5:8 G-5:4 F-5:4 | E-5:12 r:4";
const std::string kThemeD = "A-4:8 C-5:8 | B-4:8 D-5:8 | E-5:16 | r:4 E-5:4 D-5:4 C-5:4";  // Fmaj7 G Am Am
const std::string kThemeD2 = "C-5:8 A-4:8 | B-4:8 G-4:8 | A-4:16 | G#4:12 r:4";           // Fmaj7 G Esus E
const std::string kFinale =                                                    // Am F E Am
    "E-5:4 A-4:2 C-5:2 E-5:4 D-5:2 C-5:2 | C-5:6 A-4:2 F-5:4 E-5:4 | D-5:4 C-5:4 B-4:4 G#4:4 | "
    "A-4:16";

const std::string kBellIntro =                                       // Am Fmaj7 C G Am Fmaj7 Esus
    "A-5:8 E-5:8 | C-5:8 A-5:4 G-5:4 | E-5:16 | D-5:8 B-4:8 | C-5:8 E-5:4 A-5:4 | "
    "G-5:8 F-5:4 E-5:4 | B-4:8 E-5:8";
const std::string kBellWater = "E-5:6 D-5:2 C-5:4 A-4:4 | C-5:8 A-4:8 | G-4:4 C-5:4 E-5:8 | D-5:12 B-4:4";
const std::string kBellWater2 = "A-5:6 G-5:2 E-5:4 C-5:4 | F-5:8 C-5:8 | E-5:4 G-5:4 C-6:8 | B-5:12 G-5:4";
const std::string kBellBreak = "A-5:8 G-5:4 E-5:4 | D-5:8 B-4:8 | G-4:8 B-4:3 E-5:5 | A-4:16";  // Fmaj7 G Em Am
const std::string kBellBreak2 =                                                // F G Am Am Dm E
    "C-6:8 A-5:8 | B-5:8 G-5:8 | E-5:16 | A-5:8 E-5:8 | F-5:8 D-5:8 | E-5:4 G#5:4 B-5:8";
const std::string kBellTube = "E-5:8 A-5:8 | G-5:8 E-5:8 | F-5:8 C-5:8 | B-4:8 G#4:8";      // Am Am/G F E

const std::string kBellDrive =                                                 // Am G F E
    "E-6:4 C-6:4 A-5:4 C-6:4 | D-6:4 B-5:4 G-5:4 B-5:4 | C-6:4 A-5:4 F-5:4 A-5:4 | "
    "B-5:4 G#5:4 E-5:4 G#5:4";
// clang-format on

const char* const kWater = "Am F C G";
const char* const kDrive = "Am G F E";

// ---------------------------------------------------------------------------------------------
// A section: one song position. Groove and figure lists give one name per bar, the last one
// repeating; "-" is none (the channel is keyed off). A chord "-" holds whatever sounds.
// Marks: crash@row, flash@row (sync 66), syncN@row (sync N), fade@row[-row] (fine volume slide
// down every other row), cut@row (key off on every pitched channel).
struct Section {
    int rows = 64;
    const char* chords = kWater;
    const char* drums = "none";
    const char* bass = "long";
    const char* arp = "-";
    std::string lead{};
    std::string bell{};
    const char* marks = "";
    int pad_volume = 26;
    int bass_volume = 34;
    int arp_volume = 20;
    int lead_volume = 38;
    int bell_volume = 32;
};

// The show, position by position. Flashes only where the picture is redrawn every frame (or is
// replaced on that very row); none over the credits, the end pictures, the venus pictures, the
// greetings or the closing scene.
std::vector<Section> sections() {
    // clang-format off
    return {
        // 0: credits, seven bars of pads and bell; the bass and a shaker enter in bar 5.
        {.rows = 112, .chords = "Am Fmaj7 C G Am Fmaj7 Esus", .drums = "none none none none shaker",
         .bass = "- - - - long",
         .arp = "- - - - slow", .bell = kBellIntro, .pad_volume = 52, .arp_volume = 26,
         .bell_volume = 46},
        // 1..3: water, calm over a shaker; hats and a roll lead into the title.
        {.drums = "shaker", .arp = "eighths", .pad_volume = 48, .arp_volume = 30},
        {.drums = "shaker", .arp = "eighths", .bell = kBellWater, .pad_volume = 46, .arp_volume = 28,
         .bell_volume = 36},
        {.drums = "tick tick pulse roll", .bass = "long long pulse pulse", .arp = "eighths",
         .bell = kBellWater2, .pad_volume = 40},
        // 4: emblem, half-time build.
        {.drums = "half half half fill", .bass = "pulse", .arp = "sixteenths", .bell = kBellWater,
         .marks = "crash@0"},
        // 5..7: the title's entrance, full beat and the main theme.
        {.drums = "drive drive drive drive2", .bass = "octave", .arp = "eighths", .lead = kThemeA,
         .marks = "crash@0 flash@0"},
        {.drums = "drive drive drive fill", .bass = "octave", .arp = "eighths", .lead = kThemeA2,
         .marks = "flash@0"},
        {.drums = "drive2 drive drive2 fill", .bass = "octave", .arp = "sixteenths",
         .lead = kThemeA, .bell = kBellWater2, .bell_volume = 22},
        // 8..9: wave scroller.
        {.chords = kDrive, .drums = "drive drive2 drive drive2", .bass = "drive", .arp = "eighths",
         .lead = kThemeB, .marks = "crash@0 flash@0 flash@32"},
        {.chords = kDrive, .drums = "drive drive2 drive fill", .bass = "drive", .arp = "eighths",
         .lead = kThemeB2, .marks = "flash@0"},
        // 10..13: table-mapped texture.
        {.drums = "drive drive2 drive drive2", .bass = "drive", .arp = "sixteenths",
         .lead = kThemeA, .marks = "crash@0 flash@0"},
        {.drums = "drive drive2 drive fill", .bass = "drive", .arp = "sixteenths",
         .lead = kThemeA2, .marks = "flash@32"},
        {.chords = kDrive, .drums = "drive drive2 drive drive2", .bass = "gallop",
         .arp = "sixteenths", .lead = kThemeB, .marks = "crash@0 flash@0"},
        {.chords = kDrive, .drums = "drive drive2 drive fillt", .bass = "gallop",
         .arp = "sixteenths", .lead = kThemeB2, .marks = "flash@0 flash@48"},
        // 14..15: breakdown under the end pictures; they change at row 43 of 14 (a bell note)
        // and row 48 of 15 (a crash).
        {.chords = "Fmaj7 G Em Am", .bell = kBellBreak, .marks = "crash@0 sync1@0",
         .pad_volume = 50, .bell_volume = 46},
        {.rows = 96, .chords = "F G Am Am Dm E", .drums = "none none none none tick roll",
         .bass = "long long long long pulse", .arp = "- - - eighths eighths sixteenths",
         .bell = kBellBreak2, .marks = "crash@48", .pad_volume = 48, .bell_volume = 42},
        // 16..21: bump mapping, the driving middle again. Its first flash waits for half the
        // pattern: on row 0 it would come between the bright end picture and the first frame.
        {.chords = kDrive, .drums = "drive drive2 drive drive2", .bass = "drive", .arp = "eighths",
         .lead = kThemeB, .marks = "crash@0 flash@32"},
        {.chords = kDrive, .drums = "drive drive2 drive fill", .bass = "drive", .arp = "eighths",
         .lead = kThemeB2},
        {.drums = "drive2 drive drive2 drive", .bass = "octave", .arp = "sixteenths",
         .lead = kThemeA, .marks = "crash@0 flash@0"},
        {.drums = "drive drive2 drive fill", .bass = "octave", .arp = "sixteenths",
         .lead = kThemeA2, .marks = "flash@32"},
        {.chords = kDrive, .drums = "drive drive2 drive drive2", .bass = "gallop",
         .arp = "sixteenths", .lead = kThemeB, .marks = "crash@0"},
        {.chords = kDrive, .drums = "drive drive2 drive fillt", .bass = "gallop",
         .arp = "sixteenths", .lead = kThemeB2, .marks = "flash@0"},
        // 22..25: plain tube, a broken beat and long melody notes, then the main theme.
        {.chords = "Am Am/G F E", .drums = "broken", .bass = "drive", .arp = "sixteenths",
         .lead = kThemeC, .marks = "crash@0 flash@0", .arp_volume = 26},
        {.chords = "Am Am/G F E", .drums = "broken broken broken fill", .bass = "drive",
         .arp = "sixteenths", .lead = kThemeC2, .bell = kBellTube, .arp_volume = 24,
         .bell_volume = 26},
        {.drums = "drive drive2 drive drive2", .bass = "octave", .arp = "eighths", .lead = kThemeA,
         .marks = "crash@0 flash@0"},
        {.drums = "drive drive2 drive fillt", .bass = "octave", .arp = "eighths",
         .lead = kThemeA2},
        // 26..29: lit warp, the busiest part.
        {.chords = kDrive, .drums = "drive2", .bass = "gallop", .arp = "sixteenths",
         .lead = kThemeB, .bell = kBellDrive, .marks = "crash@0 flash@0", .bell_volume = 20},
        {.chords = kDrive, .drums = "drive2 drive2 drive2 fill", .bass = "gallop",
         .arp = "sixteenths", .lead = kThemeB2, .bell = kBellDrive, .marks = "flash@32",
         .bell_volume = 20},
        {.drums = "drive2 drive drive2 drive", .bass = "drive", .arp = "sixteenths",
         .lead = kThemeA, .bell = kBellWater2, .marks = "crash@0 flash@0", .bell_volume = 24},
        {.drums = "drive2 drive drive2 fillt", .bass = "drive", .arp = "sixteenths",
         .lead = kThemeA2},
        // 30..31: blended warp, half time, winding down.
        {.chords = "Fmaj7 G Am Am", .drums = "half halfb", .bass = "walk", .arp = "eighths",
         .lead = kThemeD, .marks = "crash@0 flash@0"},
        {.chords = "Fmaj7 G Esus E", .drums = "half halfb half none", .bass = "walk walk walk long",
         .arp = "eighths", .lead = kThemeD2},
        // 32: first venus picture, calm.
        {.arp = "slow", .bell = kBellWater, .marks = "sync2@0", .pad_volume = 50,
         .arp_volume = 28, .bell_volume = 42},
        // 33..37: lit tube. The scene clears the screen on row 0 of 33, which would wipe a
        // flash there before it is shown.
        {.drums = "half half halfb fill", .bass = "pulse", .arp = "sixteenths",
         .bell = kBellWater2, .marks = "crash@0 flash@32", .pad_volume = 34, .bell_volume = 36},
        {.drums = "drive drive2 drive drive2", .bass = "octave", .arp = "sixteenths",
         .lead = kThemeA},
        {.drums = "drive drive2 drive fill", .bass = "octave", .arp = "sixteenths",
         .lead = kThemeA2, .marks = "flash@0"},
        {.chords = kDrive, .drums = "drive2 drive drive2 drive", .bass = "drive", .arp = "eighths",
         .lead = kThemeB, .marks = "crash@0 flash@32"},
        {.chords = kDrive, .drums = "drive2 drive drive2 fillt", .bass = "drive", .arp = "eighths",
         .lead = kThemeB2, .marks = "flash@0"},
        // 38: second venus picture, calm.
        {.chords = "Fmaj7 G Em Am", .drums = "tick", .arp = "slow", .bell = kBellBreak,
         .marks = "crash@0", .pad_volume = 50, .arp_volume = 28, .bell_volume = 42},
        // 39..42: greetings, two bars each, the main theme at a walk.
        {.rows = 32, .chords = "Am F", .drums = "half halfb", .bass = "pulse", .arp = "eighths",
         .lead = kThemeAFront, .marks = "crash@0", .pad_volume = 34},
        {.rows = 32, .chords = "C G", .drums = "half halfb", .bass = "pulse", .arp = "eighths",
         .lead = kThemeABack, .pad_volume = 34},
        {.rows = 32, .chords = "Am F", .drums = "half halfb", .bass = "pulse", .arp = "eighths",
         .lead = kThemeA2Front, .pad_volume = 34},
        {.rows = 32, .chords = "C G", .drums = "half fill", .bass = "pulse", .arp = "eighths",
         .lead = kThemeA2Back, .pad_volume = 34},
        // 43: finale, a cadence onto A minor at row 48 that rings on; the ending returns here.
        {.chords = "Am F E Am", .drums = "drive drive drive2 hit", .bass = "drive drive drive long",
         .arp = "sixteenths sixteenths sixteenths -", .lead = kFinale, .bell = "r:48 A-5:16",
         .marks = "crash@0 crash@48 sync3@0", .pad_volume = 34},
        // 44: the last chord rings and fades a little.
        {.rows = 32, .chords = "- -", .drums = "none", .bass = "-", .arp = "-",
         .marks = "fade@0"},
        // 45: the tail, then a quiet turn to E that leads back to the water at the restart.
        {.rows = 32, .chords = "- E", .drums = "none", .bass = "- long", .arp = "- slow",
         .bell = "r:16 B-4:8 E-5:8", .marks = "fade@0-15 cut@16", .pad_volume = 30},
    };
    // clang-format on
}

constexpr int kRestartPosition = 1;

// ---------------------------------------------------------------------------------------------

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        if (w != "|") out.push_back(w);
    return out;
}

[[noreturn]] void bad(const std::string& what) {
    throw std::invalid_argument("song score: " + what);
}

// Name from a per-bar list; the last entry repeats.
const std::string& for_bar(const std::vector<std::string>& list, int bar) {
    return list[std::min<std::size_t>(bar, list.size() - 1)];
}

uint8_t volume_byte(int volume) {
    return static_cast<uint8_t>(0x10 + std::max(0, std::min(64, volume)));
}

class SectionWriter {
public:
    SectionWriter(const Section& s, int index)
        : s_(s), where_("position " + std::to_string(index)), pattern_(s.rows, kChannelCount) {
        if (s.rows % kBarRows != 0 || s.rows > 256) bad(where_ + ": rows must be whole bars");
    }

    xm::Pattern build() {
        const std::vector<std::string> chords = words(s_.chords);
        if (static_cast<int>(chords.size()) * kBarRows != s_.rows)
            bad(where_ + ": one chord per bar needed");
        marks_before();
        const std::vector<std::string> drums = words(s_.drums), bass = words(s_.bass),
                                       arp = words(s_.arp);
        if (drums.empty() || bass.empty() || arp.empty()) bad(where_ + ": empty part list");
        std::array<uint8_t, 3> pad_now{};
        for (int bar = 0; bar < static_cast<int>(chords.size()); ++bar) {
            const int row = bar * kBarRows;
            write_drums(row, for_bar(drums, bar));
            if (chords[bar] == "-") continue;
            const auto chord = kChords.find(chords[bar]);
            if (chord == kChords.end()) bad(where_ + ": unknown chord " + chords[bar]);
            for (int v = 0; v < 3; ++v) {
                const uint8_t n = parse_note(chord->second.pad[v]);
                if (n != pad_now[v]) note(row, kPadChannel + v, n, kPad, s_.pad_volume);
                pad_now[v] = n;
            }
            write_bass(row, chord->second, for_bar(bass, bar));
            write_arp(row, chord->second, for_bar(arp, bar));
        }
        const bool holding = !chords.empty() && chords[0] == "-";
        write_melody(kLeadChannel, s_.lead, kLead, s_.lead_volume, true, holding);
        write_echo();
        write_melody(kBellChannel, s_.bell, kBell, s_.bell_volume, false, true);
        marks_after();
        add_panning();
        return pattern_;
    }

private:
    xm::Cell& cell(int row, int channel) {
        if (row < 0 || row >= s_.rows) bad(where_ + ": row " + std::to_string(row) + " outside");
        return pattern_.at(row, channel);
    }

    void note(int row, int channel, uint8_t n, int instrument, int volume) {
        xm::Cell& c = cell(row, channel);
        c.note = n;
        c.instrument = static_cast<uint8_t>(instrument);
        c.volume = volume_byte(volume);
    }

    void key_off(int row, int channel) {
        xm::Cell& c = cell(row, channel);
        c = xm::Cell{};
        c.note = xm::kNoteOff;
    }

    void write_drums(int row, const std::string& name) {
        const auto g = kGrooves.find(name);
        if (g == kGrooves.end()) bad(where_ + ": unknown groove " + name);
        for (int i = 0; i < kBarRows; ++i) {
            const int r = row + i;
            const uint8_t c4 = parse_note("C-4");
            // clang-format off
            switch (g->second.kick[i]) {
                case 'x': note(r, kKickChannel, c4, kKick, 64); break;
                case 'y': note(r, kKickChannel, c4, kKick, 44); break;
                default: break;
            }
            switch (g->second.snare[i]) {
                case 's': note(r, kSnareChannel, c4, kSnare, 50); break;
                case 'g': note(r, kSnareChannel, c4, kSnare, 18); break;
                case 'r': note(r, kSnareChannel, c4, kSnare, 14 + 3 * i); break;
                case 't': note(r, kSnareChannel, parse_note("A-3"), kTom, 46); break;
                case 'T': note(r, kSnareChannel, parse_note("E-4"), kTom, 46); break;
                default: break;
            }
            switch (g->second.hat[i]) {
                case 'c': note(r, kHatChannel, c4, kClosedHat, 44); break;
                case 'C': note(r, kHatChannel, c4, kClosedHat, 54); break;
                case 'h': note(r, kHatChannel, c4, kClosedHat, 26); break;
                case 'o': note(r, kHatChannel, c4, kOpenHat, 44); break;
                default: break;
            }
            // clang-format on
        }
    }

    void write_bass(int row, const Chord& chord, const std::string& name) {
        if (name == "-") {
            key_off(row, kBassChannel);
            return;
        }
        const auto f = kBassFigures.find(name);
        if (f == kBassFigures.end()) bad(where_ + ": unknown bass figure " + name);
        const uint8_t root = parse_note(chord.bass);
        for (int i = 0; i < kBarRows; ++i) {
            // clang-format off
            switch (f->second[i]) {
                case 'R': note(row + i, kBassChannel, root, kBass, s_.bass_volume); break;
                case 'o': note(row + i, kBassChannel, root + 12, kBass, s_.bass_volume - 4); break;
                case '5': note(row + i, kBassChannel, root + 7, kBass, s_.bass_volume - 4); break;
                case '=': key_off(row + i, kBassChannel); break;
                default: break;
            }
            // clang-format on
        }
    }

    void write_arp(int row, const Chord& chord, const std::string& name) {
        if (name == "-") {
            key_off(row, kArpChannel);
            return;
        }
        const auto f = kArpFigures.find(name);
        if (f == kArpFigures.end()) bad(where_ + ": unknown arpeggio " + name);
        for (int i = 0; i < kBarRows; ++i) {
            const char k = f->second[i];
            if (k < '0' || k > '5') continue;
            const int voice = (k - '0') % 3, octaves = (k - '0') / 3 + 1;
            const uint8_t n = static_cast<uint8_t>(parse_note(chord.pad[voice]) + 12 * octaves);
            note(row + i, kArpChannel, n, kPluck, s_.arp_volume + (i % 4 == 0 ? 4 : 0));
        }
    }

    // Rests key off sustained instruments; an empty melody keys the channel off at row 0
    // unless the section holds what sounds.
    void write_melody(int channel, const std::string& text, int instrument, int volume,
                      bool key_off_rests, bool holding) {
        if (text.empty()) {
            if (key_off_rests && !holding) key_off(0, channel);
            return;
        }
        int row = 0;
        for (const std::string& token : words(text)) {
            const std::size_t colon = token.find(':');
            if (colon == std::string::npos) bad(where_ + ": melody token " + token);
            const std::string pitch = token.substr(0, colon);
            const int length = std::stoi(token.substr(colon + 1));
            if (length < 1 || row + length > s_.rows) bad(where_ + ": melody longer than section");
            if (pitch == "r") {
                if (key_off_rests) key_off(row, channel);
            } else {
                note(row, channel, parse_note(pitch), instrument, volume);
            }
            row += length;
        }
    }

    // The lead a dotted eighth (three rows) later, half as loud; what would fall past the end
    // of the pattern is dropped.
    void write_echo() {
        for (int r = 0; r < s_.rows; ++r) {
            const xm::Cell lead = pattern_.at(r, kLeadChannel);
            if (!lead.note) continue;
            if (r + 3 >= s_.rows) break;
            if (lead.note == xm::kNoteOff)
                key_off(r + 3, kEchoChannel);
            else
                note(r + 3, kEchoChannel, lead.note, kLead, s_.lead_volume / 2);
        }
    }

    struct Mark {
        std::string kind;
        int from;
        int to;
    };

    std::vector<Mark> marks() const {
        std::vector<Mark> out;
        for (const std::string& token : words(s_.marks)) {
            const std::size_t at = token.find('@');
            if (at == std::string::npos) bad(where_ + ": mark " + token);
            const std::string range = token.substr(at + 1);
            const std::size_t dash = range.find('-');
            const int from = std::stoi(range.substr(0, dash));
            const int to = dash == std::string::npos ? from : std::stoi(range.substr(dash + 1));
            if (from < 0 || to < from || to >= s_.rows) bad(where_ + ": mark row " + token);
            out.push_back({token.substr(0, at), from, to});
        }
        return out;
    }

    // Key offs go in before the notes of the bars, which may replace them.
    void marks_before() {
        for (const Mark& m : marks())
            if (m.kind == "cut")
                for (int ch = kBassChannel; ch < kChannelCount; ++ch) key_off(m.from, ch);
    }

    void marks_after() {
        for (const Mark& m : marks()) {
            if (m.kind == "crash") {
                note(m.from, kCrashChannel, parse_note("C-4"), kCrash, 52);
            } else if (m.kind == "flash") {
                sync(m.from, kFlashSync);
            } else if (m.kind.rfind("sync", 0) == 0) {
                sync(m.from, static_cast<uint8_t>(std::stoi(m.kind.substr(4))));
            } else if (m.kind == "fade") {
                const int to = m.to == m.from ? s_.rows - 1 : m.to;
                for (int r = m.from; r <= to; r += 2)
                    for (int ch = kBassChannel; ch < kChannelCount; ++ch) {
                        xm::Cell& c = cell(r, ch);
                        if (!c.effect) {
                            c.effect = 0x0E;  // extended command EB1: fine volume slide down 1
                            c.param = 0xB1;
                        }
                    }
            } else if (m.kind != "cut") {
                bad(where_ + ": unknown mark " + m.kind);
            }
        }
    }

    void sync(int row, uint8_t value) {
        xm::Cell& c = cell(row, kCrashChannel);
        c.effect = xm::kEffectSync;
        c.param = value;
    }

    // A new note resets the channel's panning to the sample's, so each note carries its
    // channel's place in the stereo field (effect 8).
    void add_panning() {
        static constexpr int kPan[kChannelCount] = {-1,   0x78, 0xA0, -1,   -1,   0x50,
                                                    0x80, 0xB0, 0x74, 0x48, 0xB8, 0xC8};
        for (int r = 0; r < s_.rows; ++r)
            for (int ch = 0; ch < kChannelCount; ++ch) {
                xm::Cell& c = pattern_.at(r, ch);
                if (kPan[ch] >= 0 && c.instrument && !c.effect) {
                    c.effect = 0x08;
                    c.param = static_cast<uint8_t>(kPan[ch]);
                }
            }
    }

    const Section& s_;
    std::string where_;
    xm::Pattern pattern_;
};

bool same_pattern(const xm::Pattern& a, const xm::Pattern& b) {
    if (a.rows != b.rows || a.channels != b.channels) return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        const xm::Cell &x = a.cells[i], &y = b.cells[i];
        if (x.note != y.note || x.instrument != y.instrument || x.volume != y.volume ||
            x.effect != y.effect || x.param != y.param)
            return false;
    }
    return true;
}

}  // namespace

uint8_t parse_note(const std::string& name) {
    static const char* const kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                         "F#", "G-", "G#", "A-", "A#", "B-"};
    if (name.size() == 3 && name[2] >= '0' && name[2] <= '7') {
        for (int i = 0; i < 12; ++i)
            if (name.compare(0, 2, kNames[i]) == 0)
                return static_cast<uint8_t>((name[2] - '0') * 12 + i + 1);
    }
    bad("bad note name " + name);
}

xm::Module make_song() {
    xm::Module m;
    m.name = "sarvel";
    m.channels = kChannelCount;
    m.restart_position = kRestartPosition;
    m.speed = 6;
    m.tempo = 125;
    const std::vector<Section> all = sections();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const xm::Pattern p = SectionWriter(all[i], static_cast<int>(i)).build();
        std::size_t index = 0;
        while (index < m.patterns.size() && !same_pattern(m.patterns[index], p)) ++index;
        if (index == m.patterns.size()) m.patterns.push_back(p);
        m.orders.push_back(static_cast<uint8_t>(index));
    }
    m.instruments = make_instruments();
    return m;
}

}  // namespace song
