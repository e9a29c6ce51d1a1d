// The desktop's sound-setup screen: a form in the terminal (ncurses), made from the settings
// table. The desktop program installs it with music_install_setup.
#pragma once

#include "settings/settings.h"

// Asks the user, starting from `chosen`: true (Enter) with the choices in it, false when the
// user left (Esc, Ctrl+C, the terminal gone). Without a terminal on standard input nothing is
// drawn and the choices stand.
bool desktop_setup_screen(Settings& chosen);

// The smallest terminal the screen is drawn in; a smaller one is told so.
inline constexpr int kSetupMinColumns = 40;
inline constexpr int kSetupMinRows = 12;
