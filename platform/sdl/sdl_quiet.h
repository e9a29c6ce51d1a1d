// Keeps what the libraries under SDL print on their own (ALSA's "ALSA lib ..." lines, Wayland's
// connection errors) off the terminal: the program says in its own words what failed.
#pragma once

// Before SDL's audio starts: ALSA's error messages go nowhere.
void quiet_audio_library();
// Before SDL's video starts: Wayland's client log goes nowhere.
void quiet_display_library();
