// What the PC gave the show: VGA frame memory and colour table, the retrace bit, the BIOS key
// buffer, the console, a millisecond delay and audio out. Three backends (sdl: the desktop
// window; virtual: tests and recordings; web: the browser page) stand behind these free
// functions; portable code sees nothing else of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- VGA frame memory and colour table (shared state, owned here) ----

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr std::size_t kScreenBytes = 64000;

// The visible frame: pixel (x, y) at byte y * 320 + x, one colour-table index per pixel.
extern uint8_t Screen[kScreenBytes];

// The VGA DAC: 256 entries of 6-bit red, green, blue, a write index and a component position.
struct ColourTable {
    uint8_t rgb[256][3];
    uint8_t write_index;  // entry that the next data write fills
    uint8_t component;    // 0 red, 1 green, 2 blue
};
extern ColourTable Dac;

// Video modes of the BIOS mode set.
inline constexpr int kModeText = 0x03;
inline constexpr int kModeGraphics = 0x13;

// 0x13: graphics window shown, Screen cleared, colour table loaded with the VGA default palette.
// 0x03: back to the text console (window closed; the terminal is cleared when it is one).
void set_video_mode(int mode);

// Port 0x3C8: next data writes fill entry i, starting with red.
void dac_write_index(uint8_t i);
// Port 0x3C9: stores the low six bits of v into the current component; after blue the index
// advances by one and the position returns to red.
void dac_write_data(uint8_t v);

// Port 0x3DA bit 3: true while the display is in its vertical retrace. A retrace that interrupt
// work (a safe point's hook) has read is over for the show's own reads.
bool in_vertical_retrace();

// The one place a 6-bit colour-table value becomes an 8-bit display value (0..63 -> 0..255).
constexpr uint8_t dac6_to_8(uint8_t v) {
    const unsigned six = v & 63u;
    return static_cast<uint8_t>((six << 2) | (six >> 4));
}

// The VGA mode 13h default palette, 256 entries of 6-bit values, from its known construction.
const uint8_t (&vga_default_palette())[256][3];

// ---- display timing ----

// Refresh period of the virtual VGA: 70 Hz.
inline constexpr uint32_t kRefreshRateMhz = 70000;  // thousandths of a hertz
// Refresh rate that the music kit measures, in thousandths of a hertz (0: not measurable).
uint32_t platform_refresh_rate_mhz();

// Time from now until a picture drawn after the next retrace wait is shown (at the end of that
// retrace). The music's status is read for that moment, so a change lands on the screen when it
// is heard.
uint64_t platform_present_lead_ns();

// Asks that the next new picture (the first one presented that differs from Screen and the colour
// table as they are now) be shown on every display, also on one slower than 70 Hz that must
// leave some refreshes out: the sync flash and the first picture of a scene. Changes nothing
// that the show draws or times.
void platform_mark_refresh_important();

// Monotonic clock of the backend, nanoseconds since the backend started (virtual time on the
// virtual backend).
uint64_t platform_now_ns();

// A busy poll of a status (the music position): lets a small step of time pass and delivers
// safe points, like every other busy read.
void platform_poll();

// ---- keyboard (BIOS-like buffer of 16-bit codes: scan code high byte, character low byte) ----

inline constexpr uint16_t kKeyEsc = 0x011B;
constexpr uint16_t make_key_code(uint8_t scan_code, uint8_t character) {
    return static_cast<uint16_t>((scan_code << 8) | character);
}

// BIOS service 11h: a key waits in the buffer (not removed).
bool key_available();
// BIOS service 10h: removes and returns the next key, waiting for one when the buffer is empty.
uint16_t read_key();
// Console read without echo: waits for one key on the terminal and returns its character code.
int read_console_key();

// ---- console ----

// Formatted print: the text carries its own line breaks.
void console_print(const char* text);
// Line print: the text followed by a line break.
void console_puts(const char* text);

// ---- delay ----

// Returns after ms milliseconds; 0 returns at once.
void delay_ms(uint32_t ms);

// ---- audio out ----

struct AudioFormat {
    int rate_hz = 48000;
    int channels = 2;  // 1 or 2, 16-bit signed interleaved samples
};

// Fills `frames` sample frames at `out`. Called on the audio thread (sdl backend) or on the main
// thread inside platform calls (virtual and web backends, and the clock-driven "No sound"
// output).
using AudioRenderFn = void (*)(void* user, int16_t* out, int frames);

// Names of the playback devices the backend can open.
std::vector<std::string> audio_device_names();
// Opens an output: device is a name from audio_device_names(), "" for the default device, or
// nullptr for no device at all (played against the clock). On failure returns false with a
// message in error. The format may be changed to what the device gives.
bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                std::string& error);
// Sample frames that have reached the listener so far (estimated for a real device).
uint64_t audio_heard_frames();
// True when the output runs without a device (chosen, or fallen back to after a device loss).
bool audio_is_silent();
void audio_close();
// Holds the audio thread off until audio_unlock(): no render call is in progress meanwhile.
void audio_lock();
void audio_unlock();

// ---- safe points ----

// Work that the show's original ran from interrupts (the sync callback) is delivered at safe
// points: at the entry of every platform call that reads the clock, waits or reads keys. A hook
// is never re-entered: while it runs, no safe point delivers.
using SafePointHook = void (*)();
void platform_set_safe_point_hook(SafePointHook hook);
// Called by the backends; portable code does not call it.
void platform_safe_point();

// ---- shutdown ----

// Ends the process with the given exit code after the backend has closed its window and
// restored the terminal.
[[noreturn]] void platform_exit(int code);
// While on, platform_exit throws ExitRequested instead (nothing is closed): a run of the show
// whose end is not the program's (the run made ahead of the viewer's start) ends that way.
struct ExitRequested {
    int code;
};
void platform_set_exit_throws(bool on);
// True once the user closed the window or pressed Esc a second time (on the desktop also once
// Ctrl-C, SIGTERM or SIGHUP asked the show to end).
bool platform_quit_requested();
// Closing the window, a second Esc (the first is left to the show's scene gates, and the live
// backends say so over the picture) or an ending signal ends the show through its normal
// shutdown: while armed, the first platform call after it throws
// QuitRequested (once); the driver catches it around the timeline. An Esc that a full key
// buffer drops does not count.
struct QuitRequested {};
void platform_arm_quit(bool armed);

// A run of the show from its start, asked for by the backend (a seek to a refresh already
// passed): from the request on, every platform call that may wait throws RestartRequested. The
// one who runs the show catches it, resets all show state (which clears the request) and runs
// the show again. A show that ends before its next such call leaves the request pending.
struct RestartRequested {};
void platform_request_restart();
bool platform_restart_pending();
// The shared platform state as a new process has it: Screen, Dac, the key buffer and its Esc
// count, quit and restart requests, the safe-point hook; the backend goes back to its start
// (Backend::restart). The display preferences stay as chosen.
void platform_reset_state();

// Window preferences chosen on the setup screen (the sdl backend reads them when it opens its
// window, the web backend its scaling; the virtual backend ignores them).
enum class ScaleMode { Nearest43, IntegerAspect, SharpBilinear };
struct DisplayOptions {
    bool fullscreen = false;
    ScaleMode scale = ScaleMode::SharpBilinear;
    int visual_offset_ms = 0;     // added to the music's heard time
    bool gentle_flashes = false;  // large brightness jumps softened on the display's copy
};
extern DisplayOptions Display;
