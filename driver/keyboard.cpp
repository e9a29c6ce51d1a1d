// The Esc key: read at the scene gates, never cleared once set.
#include "driver/driver.h"
#include "platform/platform.h"

int32_t EscapeFlag = 0;

void clear_escape() { EscapeFlag = 0; }

int32_t poll_escape() {
    while (key_available()) {
        uint32_t code = read_key();
        // A key with a character code counts by its character; one without keeps its whole code,
        // so it can never equal 27.
        if ((code & 0xFFu) != 0) code &= 0xFFu;
        if (code == 27) EscapeFlag = 1;
    }
    return EscapeFlag;
}

void flush_keyboard() {
    while (key_available()) read_key();
}
