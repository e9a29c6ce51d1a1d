// The sound-setup step of the music kit: the user is asked through the function the entry
// point installed, and the choices go where the kit and the display read them.
#include "music/music.h"
#include "music/music_internal.h"
#include "platform/platform.h"

namespace {

MusicSetupAsk InstalledAsk = nullptr;

void use_settings(const Settings& s) {
    MusicConfig.no_sound = s.get(SettingId::Sound) == 0;
    MusicConfig.device = MusicConfig.no_sound ? std::string() : s.device;
    MusicConfig.no_device_found = MusicConfig.no_sound && s.no_device_found;
    MusicConfig.rate_hz = s.get(SettingId::Rate);
    MusicConfig.stereo = s.get(SettingId::Channels) == 2;
    MusicConfig.interpolation = s.get(SettingId::Interpolation);
    Display.fullscreen = s.get(SettingId::Display) == 1;
    Display.scale = static_cast<ScaleMode>(s.get(SettingId::Scale));
    Display.visual_offset_ms = s.get(SettingId::VisualOffset);
    Display.gentle_flashes = s.get(SettingId::Flashes) == 1;
}

}  // namespace

void music_install_setup(MusicSetupAsk ask) { InstalledAsk = ask; }

bool music_config_screen() {
    // Leaving the screen is reported as false with no error.
    music_clear_error();
    if (InstalledAsk == nullptr) return true;
    Settings chosen = ChosenSettings;
    settings_normalise(chosen);
    if (!InstalledAsk(chosen)) return false;
    settings_normalise(chosen);
    ChosenSettings = chosen;
    use_settings(chosen);
    return true;
}
