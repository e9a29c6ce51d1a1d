// What the page's time control is told of the show: the scene list, the overlay, screenshots
// saved by the page, and the times of links (#t=1:23.4, #scene=12) read as --start reads them.
#pragma once

// Installs the show's timeline into time control, with screenshots handed to the page.
void install_page_timeline();
