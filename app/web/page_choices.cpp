// The page's start screen has asked for the settings it offers; they are taken over here,
// checked against the settings table like any value from outside.
#include "app/web/page_choices.h"

#include "platform/web/web_backend.h"

// Deviation: Sound setup in the browser
bool web_page_setup(Settings& chosen) {
    for (const SettingInfo& info : settings_table()) {
        if (!info.on_page) continue;
        chosen.set(info.id,
                   setting_normalise(info.id, web_page_choice(info.key, chosen.get(info.id))));
    }
    // The audio context's own device; 48 kHz is asked for and the output reports the context's
    // rate where it differs.
    chosen.device.clear();
    chosen.no_device_found = false;
    return true;
}
