// Shared between the music kit's own files: not part of its interface.
#pragma once

// Sets the last error to 0, as every operation that succeeds does.
void music_clear_error();
