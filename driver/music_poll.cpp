// The play-position poll that times every wait of the show, and the flash on sync value 66.
#include "driver/driver.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "video/video.h"

// Copies the song's play status into MusicPosition on each poll and puts the flash picture on
// screen at sync value 66. run_show loads that picture before it installs flash_on_sync as the
// callback, so FlashPicture is set by the first flash.
MusicStatus MusicStatusRecord;
MusicPositionState MusicPosition = {0, 0, 0, 0};
uint8_t* FlashPicture = nullptr;

void poll_music() {
    platform_poll();
    // A failed status read ends the program through text mode, so MusicPosition is not updated
    // from it.
    if (!music_get_status(PlayHandle, &MusicStatusRecord)) fatal_music_error();
    MusicPosition.position = MusicStatusRecord.position;
    MusicPosition.pattern = MusicStatusRecord.pattern;
    MusicPosition.row = MusicStatusRecord.row;
    MusicPosition.sync_value = MusicStatusRecord.sync_value;
}

void flash_on_sync(uint32_t sync_value, uint32_t, uint32_t) {
    if (sync_value != 66) return;
    wait_retrace();
    platform_mark_refresh_important();
    show_picture(FlashPicture);
}

void load_flash_picture() {
    FlashPicture = allocate_or_exit(kScreenBytes);
    pcx_decode(FlashPicture, archive_open_entry("flash.pcx"), 320, 200);
}
