// The browser program's setup step: the page's start screen has asked already.
#pragma once

#include "settings/settings.h"

// Takes the page's choices into `chosen` (the ones the page offers; the rest keep theirs) and
// starts: the page's Start button was the user's answer.
bool web_page_setup(Settings& chosen);
