// Start-up, shutdown and the exit paths of the show.
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "effects/bump.h"
#include "effects/surface.h"
#include "effects/wave.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "video/font.h"
#include "video/palettes.h"
#include "video/video.h"

uint32_t RefreshRate = 0;
MusicModuleHandle MusicModule = nullptr;
uint32_t PlayHandle = 0;

// Deviation: Buffers
uint8_t* allocate_or_exit(std::size_t bytes) {
    auto* block = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (block == nullptr) {
        console_print(">> OOPSS! Not enough Memory!\n");
        platform_exit(255);
    }
    return block;
}

void report_music_error() {
    char line[256];
    std::snprintf(line, sizeof line, "MIDAS error: %s\n", music_error_text(music_last_error()));
    console_print(line);
}

[[noreturn]] void fatal_music_error() {
    platform_arm_quit(false);
    set_video_mode(kModeText);
    report_music_error();
    music_close();
    platform_exit(255);
}

namespace {

void check(bool ok) {
    if (!ok) fatal_music_error();
}

// Deviation: Archive
// The archive is checked before any table or graphics mode, so a bad data file ends with one
// line on the console instead of a show with missing pictures.
void open_archive(const std::string& path) {
    if (archive_open(path.c_str()) == 0) {
        console_print((archive_error() + "\n").c_str());
        music_close();
        platform_exit(255);
    }
    const std::string fault = archive_check_show_entries();
    if (!fault.empty()) {
        console_print((fault + "\n").c_str());
        music_close();
        platform_exit(255);
    }
}

// The song loaded for the data checks, let go when the show ends before it plays.
void free_song() {
    music_free_module(MusicModule);
    MusicModule = nullptr;
}

void shutdown_show() {
    check(music_set_sync_callback(PlayHandle, nullptr));
    check(music_stop_module(PlayHandle));
    check(music_free_module(MusicModule));
    check(music_stop_timer());
    check(music_close());
    set_video_mode(kModeText);
    flush_keyboard();
    for (const char* text : texts::kEndText) console_print(text);
}

// Both data files must be there before the user is asked anything: a missing one is found
// before the setup screen, not after it.
bool find_data_files(std::string& archive_path, std::string& music_path) {
    std::string error;
    if (find_data_file("sarvel.dat", archive_path, error) &&
        find_data_file("sarvel.xm", music_path, error)) {
        return true;
    }
    console_print((error + "\n").c_str());
    return false;
}

}  // namespace

int run_show() {
    music_startup();
    std::string archive_path;
    std::string music_path;
    if (!find_data_files(archive_path, music_path)) return 255;
    // Deviation: Songs too short for the show
    // A song that cannot reach the positions and rows the scenes wait for would hold the show in
    // one scene for ever: it is refused with the other data checks, before anything is asked.
    MusicModule = music_load_module(music_path.c_str());
    if (MusicModule == nullptr || !music_check_song(MusicModule, TimelineSongNeeds)) {
        report_music_error();
        music_close();
        platform_exit(255);
    }
    if (!music_config_screen()) {
        if (music_last_error() == 0) {
            console_print("User exit!\n");
            free_song();
            return 1;
        }
        fatal_music_error();
    }

    RefreshRate = music_refresh_rate();
    if (RefreshRate == 0) {
        console_print(
            "Warning! Unable to synchronize to display refresh!\n"
            "This can lead to problems in music output and flickering.\n"
            "This usually happens only when running under Windows 95 - please consider\n"
            "running DOS programs in DOS instead.\n"
            "Press Esc to quit or any other key to continue\n");
        if (read_console_key() == 27) {
            free_song();
            return 0;
        }
        RefreshRate = kRefreshRateMhz;
    }

    set_video_mode(kModeText);
    for (const char* line : texts::kBanner) console_puts(line);
    check(music_init());
    console_puts("Initialize textures, 3d scenes, 3d engine...and so on... :)");
    console_puts("Wasting some time... 8-)");
    clear_escape();
    open_archive(archive_path);

    init_row_offsets();
    BuildLightTable();
    SurfaceSetup();
    BuildWaveTable();

    // The song was loaded and checked before the setup screen.
    console_puts("Loading music...");

    set_video_mode(kModeGraphics);
    BuildComputedPalette(ComputedPalette);
    dac_set_color(0, 0, 0, 0);
    dac_set_color(1, 0, 0, 0);
    clear_screen();
    font_load();
    load_flash_picture();

    check(music_start_timer(RefreshRate, true));
    PlayHandle = music_play_module(MusicModule, true);
    if (PlayHandle == 0) fatal_music_error();
    check(music_set_sync_callback(PlayHandle, flash_on_sync));

    return run_show_from(TimelinePlace{});
}

int run_show_from(TimelinePlace place) {
    // Closing the window ends the timeline; the shutdown below then runs as after the last scene.
    platform_arm_quit(true);
    for (;;) {
        try {
            run_timeline_from(place);
            break;
        } catch (const QuitRequested&) {
            break;
        } catch (const TimelineJump& jump) {
            // The state is a checkpoint's further on: the timeline goes on from its place.
            place = jump.place;
        } catch (const RestartRequested&) {
            // A seek back goes on from the last checkpoint before its refresh, when there is one.
            if (!checkpoint_resume_for_seek(place)) throw;
        }
    }
    platform_arm_quit(false);

    shutdown_show();
    return 0;
}
