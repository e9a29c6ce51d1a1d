// The sound-setup screen of the browser program: the page's start screen has asked already
// (sound, interpolation, scaling, window or full screen); its choices are taken over here.
#include "music/music.h"
#include "music/music_internal.h"
#include "platform/platform.h"
#include "platform/web/web_backend.h"

bool music_config_screen() {
    music_clear_error();
    const WebChoices choices = web_page_choices();
    MusicConfig.no_sound = !choices.sound;
    MusicConfig.device = "";
    // 48 kHz is asked for; the output reports the audio context's own rate where it differs.
    MusicConfig.rate_hz = 48000;
    MusicConfig.stereo = true;
    const int taps = choices.interpolation;
    MusicConfig.interpolation = taps == 1 || taps == 2 || taps == 4 ? taps : 8;
    Display.fullscreen = choices.fullscreen;
    switch (choices.scale) {
        case static_cast<int>(ScaleMode::Nearest43):
            Display.scale = ScaleMode::Nearest43;
            break;
        case static_cast<int>(ScaleMode::IntegerAspect):
            Display.scale = ScaleMode::IntegerAspect;
            break;
        default:
            Display.scale = ScaleMode::SharpBilinear;
            break;
    }
    return true;
}
