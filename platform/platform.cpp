// Shared platform state (frame memory, colour table, key buffer, video mode) and the free
// functions that forward to the installed backend.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/platform_checkpoint.h"
#include "platform/present_pacing.h"

uint8_t Screen[kScreenBytes];
ColourTable Dac;
DisplayOptions Display;

namespace {

Backend* installed = nullptr;
uint64_t installs = 0;
SafePointHook safe_point_hook = nullptr;
bool in_safe_point = false;
bool quit_requested = false;
bool quit_armed = false;
bool quit_thrown = false;
bool restart_requested = false;
BusyRead busy_read = BusyRead::Poll;
// Refresh whose retrace interrupt work last read (none: UINT64_MAX).
uint64_t retrace_used_by_interrupt = UINT64_MAX;

// The BIOS keeps 15 keys in its 32-byte ring; a key that arrives when it is full is dropped.
constexpr int kKeyBufferSize = kKeyBufferKeys + 1;
uint16_t key_ring[kKeyBufferSize];
int key_head = 0;
int key_tail = 0;
// Esc keys that reached the buffer: the first is the show's own, read at the next scene gate;
// the second ends the show at once, as closing the window does.
int escape_keys = 0;

struct DefaultPalette {
    uint8_t rgb[256][3] = {};
    DefaultPalette() {
        static const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
        static const uint8_t grey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
        // Nine hue wheels of 24 colours: three intensities, each at three saturations. Each
        // wheel walks blue -> magenta -> red -> yellow -> green -> cyan over five levels.
        static const uint8_t levels[9][5] = {
            {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
            {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
            {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
        static const uint8_t wheel[24][3] = {
            {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
            {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
            {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
        for (int i = 0; i < 16; ++i) {
            std::memcpy(rgb[i], ega[i], 3);
            rgb[16 + i][0] = rgb[16 + i][1] = rgb[16 + i][2] = grey[i];
        }
        for (int block = 0; block < 9; ++block) {
            for (int h = 0; h < 24; ++h) {
                for (int c = 0; c < 3; ++c) {
                    rgb[32 + block * 24 + h][c] = levels[block][wheel[h][c]];
                }
            }
        }
        // Entries 248..255 stay black.
    }
};

Backend& backend() {
    if (installed == nullptr) {
        std::fputs("sarvel: no platform backend installed\n", stderr);
        std::abort();
    }
    return *installed;
}

// Entry of every platform call that may wait or poll.
void enter_call() { platform_safe_point(); }

}  // namespace

const uint8_t (&vga_default_palette())[256][3] {
    static const DefaultPalette palette;
    return palette.rgb;
}

// A new backend is a new machine: no window closed, no quit pending.
void platform_install(Backend* b) {
    installed = b;
    ++installs;
    reset_refresh_marks();
    retrace_used_by_interrupt = UINT64_MAX;
    quit_requested = false;
    quit_thrown = false;
}
Backend& platform_backend() { return backend(); }
Backend* platform_backend_or_null() { return installed; }

void set_video_mode(int mode) {
    if (mode == kModeGraphics) {
        std::memset(Screen, 0, sizeof Screen);
        std::memcpy(Dac.rgb, vga_default_palette(), sizeof Dac.rgb);
        Dac.write_index = 0;
        Dac.component = 0;
    }
    backend().video_mode_changed(mode);
    if (mode == kModeText) backend().console_clear();
}

void dac_write_index(uint8_t i) {
    Dac.write_index = i;
    Dac.component = 0;
}

void dac_write_data(uint8_t v) {
    Dac.rgb[Dac.write_index][Dac.component] = v & 63u;
    if (++Dac.component == 3) {
        Dac.component = 0;
        ++Dac.write_index;  // wraps from 255 to 0 like the hardware's 8-bit index
    }
}

// A retrace that interrupt work (a safe point's hook) waited for is used up by it, as on the PC,
// where copying a whole picture outlasts the retrace: the show's own reads see that retrace as
// over. Without this, interrupt work delivered just as a retrace begins, before the show's own
// retrace wait has seen it, ends its wait in the same retrace as the show's, and the show draws
// over the interrupt's picture before it is presented.
bool in_vertical_retrace() {
    enter_call();
    busy_read = BusyRead::RetraceBit;
    backend().tick();
    const uint64_t now = backend().now_ns();
    if (!in_retrace_at(now)) return false;
    if (in_safe_point) {
        retrace_used_by_interrupt = refresh_index(now);
        return true;
    }
    return retrace_used_by_interrupt != refresh_index(now);
}

void platform_poll() {
    enter_call();
    busy_read = BusyRead::Poll;
    backend().tick();
}

BusyRead platform_busy_read() { return busy_read; }

uint32_t platform_refresh_rate_mhz() { return backend().refresh_rate_mhz(); }
uint64_t platform_now_ns() { return backend().now_ns(); }

uint64_t Backend::present_lead_ns() {
    const uint64_t now = now_ns();
    const uint64_t shown = picture_start_ns(refresh_index(next_retrace_start_after(now)) + 1);
    return shown - now;
}

uint64_t platform_present_lead_ns() { return backend().present_lead_ns(); }

bool key_available() {
    enter_call();
    busy_read = BusyRead::KeyCheck;
    backend().tick();
    return key_head != key_tail;
}

uint16_t read_key() {
    enter_call();
    while (key_head == key_tail) {
        backend().wait_until(backend().now_ns() + 1000000);
        enter_call();
        // A closed window never sends another key: answer as if Esc had been pressed.
        if (quit_requested && key_head == key_tail) return kKeyEsc;
    }
    const uint16_t code = key_ring[key_head];
    key_head = (key_head + 1) % kKeyBufferSize;
    return code;
}

// Deviation: Esc
void key_buffer_push(uint16_t code) {
    const int next = (key_tail + 1) % kKeyBufferSize;
    if (next == key_head) return;  // full: the key is lost, as on the PC
    key_ring[key_tail] = code;
    key_tail = next;
    if ((code & 0xFFu) == 27 && ++escape_keys == 2) quit_requested = true;
}

void key_buffer_clear() {
    key_head = key_tail = 0;
    escape_keys = 0;
}

int escape_keys_taken() { return escape_keys; }

std::vector<uint16_t> key_buffer_waiting() {
    std::vector<uint16_t> keys;
    for (int i = key_head; i != key_tail; i = (i + 1) % kKeyBufferSize) keys.push_back(key_ring[i]);
    return keys;
}

int read_console_key() { return backend().read_console_key(); }

void console_print(const char* text) { backend().console_write(text); }

void console_puts(const char* text) {
    backend().console_write(text);
    backend().console_write("\n");
}

void delay_ms(uint32_t ms) {
    enter_call();
    if (ms == 0) return;
    backend().wait_until(backend().now_ns() + uint64_t{ms} * 1000000u);
}

std::vector<std::string> audio_device_names() { return backend().audio_device_names(); }

bool audio_open(const char* device, AudioFormat& format, AudioRenderFn render, void* user,
                std::string& error) {
    return backend().audio_open(device, format, render, user, error);
}

uint64_t audio_heard_frames() { return backend().audio_heard_frames(); }
bool audio_is_silent() { return backend().audio_is_silent(); }
void audio_close() { backend().audio_close(); }
void audio_lock() { backend().audio_lock(); }
void audio_unlock() { backend().audio_unlock(); }

void platform_set_safe_point_hook(SafePointHook hook) { safe_point_hook = hook; }

// Delivers pending interrupt work, and ends the show's timeline once the window has been
// closed: also from inside a long wait, whose backend loop passes here at every retrace edge.
void platform_safe_point() {
    if (in_safe_point) return;
    // Thrown at every call until the state is reset, so that nothing of the old run goes on.
    if (restart_requested) throw RestartRequested{};
    if (quit_requested && quit_armed && !quit_thrown) {
        quit_thrown = true;
        throw QuitRequested{};
    }
    if (safe_point_hook == nullptr) return;
    in_safe_point = true;
    try {
        safe_point_hook();
    } catch (...) {
        in_safe_point = false;
        throw;
    }
    in_safe_point = false;
}

void platform_request_quit() { quit_requested = true; }
bool platform_quit_requested() { return quit_requested; }
void platform_arm_quit(bool armed) { quit_armed = armed; }

void platform_request_restart() { restart_requested = true; }
bool platform_restart_pending() { return restart_requested; }

void platform_reset_state() {
    std::memset(Screen, 0, sizeof Screen);
    Dac = ColourTable{};
    key_buffer_clear();
    std::memset(key_ring, 0, sizeof key_ring);
    safe_point_hook = nullptr;
    in_safe_point = false;
    quit_requested = false;
    quit_armed = false;
    quit_thrown = false;
    restart_requested = false;
    retrace_used_by_interrupt = UINT64_MAX;
    reset_refresh_marks();
    if (installed != nullptr) installed->restart();
}

bool platform_checkpoint_save(PlatformCheckpoint& out) {
    if (installed == nullptr || in_safe_point || restart_requested) return false;
    if (!installed->save_run(out.backend)) return false;
    static_assert(sizeof out.key_ring == sizeof key_ring);
    std::memcpy(out.screen, Screen, sizeof Screen);
    out.dac = Dac;
    std::memcpy(out.key_ring, key_ring, sizeof key_ring);
    out.key_head = key_head;
    out.key_tail = key_tail;
    out.escape_keys = escape_keys;
    out.safe_point_hook = safe_point_hook;
    out.quit_armed = quit_armed;
    out.retrace_used_by_interrupt = retrace_used_by_interrupt;
    return true;
}

void platform_checkpoint_restore(const PlatformCheckpoint& in) {
    std::memcpy(Screen, in.screen, sizeof Screen);
    Dac = in.dac;
    std::memcpy(key_ring, in.key_ring, sizeof key_ring);
    key_head = in.key_head;
    key_tail = in.key_tail;
    escape_keys = in.escape_keys;
    safe_point_hook = in.safe_point_hook;
    in_safe_point = false;
    quit_armed = in.quit_armed;
    quit_thrown = false;
    restart_requested = false;
    retrace_used_by_interrupt = in.retrace_used_by_interrupt;
    if (installed != nullptr) installed->restore_run(in.backend);
}

uint64_t platform_backend_generation() { return installs; }
void platform_backend_changed() { ++installs; }

bool platform_seek_target(uint64_t& refresh) {
    return installed != nullptr && installed->seek_target(refresh);
}

namespace {
bool exit_throws = false;
}  // namespace

void platform_set_exit_throws(bool on) { exit_throws = on; }

[[noreturn]] void platform_exit(int code) {
    if (exit_throws) throw ExitRequested{code};
    std::fflush(stdout);
    if (installed != nullptr) installed->shutdown();
    std::fflush(stdout);
    std::exit(code);
}

void render_rgb_frame(uint8_t* rgb_out) {
    // Four bytes a pixel are stored, one store instead of three: the fourth is the next pixel's
    // first, which its own store writes over; the last pixel stores its three alone.
    uint8_t lut[256][4];
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) lut[i][c] = dac6_to_8(Dac.rgb[i][c]);
        lut[i][3] = 0;
    }
    for (std::size_t p = 0; p + 1 < kScreenBytes; ++p)
        std::memcpy(rgb_out + 3 * p, lut[Screen[p]], 4);
    std::memcpy(rgb_out + 3 * (kScreenBytes - 1), lut[Screen[kScreenBytes - 1]], 3);
}
