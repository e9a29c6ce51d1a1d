// The show's script: 22 steps whose ends are song positions (and in three places rows) of the
// music. Every step but the two set-ups begins with an Esc gate. The timeline can also be entered
// at a checkpoint's place: a gate, or the top of a loop, with everything before it in the step
// already done (its state is the checkpoint's).
#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "effects/bump.h"
#include "effects/closing.h"
#include "effects/fractal.h"
#include "effects/layer.h"
#include "effects/lookup.h"
#include "effects/surface.h"
#include "effects/water.h"
#include "effects/wave.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "video/font.h"
#include "video/palettes.h"
#include "video/video.h"

uint8_t* PictureBuffer = nullptr;
uint8_t* SecondPictureBuffer = nullptr;
void (*TimelineStepHook)(int step) = nullptr;

// The last wait is for position 45. Step 11 waits for row 48 once position 15 has begun: the
// pattern there or at 16 must reach it, or the row comes only in a later pattern and step 12
// then waits a whole round of the song for position 16. Step 10 needs no row: it ends at
// position 15 when the pattern at 14 is shorter than 44 rows.
const MusicSongNeeds TimelineSongNeeds = {46, 49, {15, 16}};

namespace {

// The last position the timeline waits for: the ending begins there.
constexpr uint32_t kEndingPosition = 45;

// Deviation: Waits the song never ends
// A wait that the song can never end: jumps that skip the position, or a row that no pattern
// on the song's way reaches. The player counts each time the song comes to its end (and goes on
// from its restart, or from where a backward jump leads); the way from there round to the next
// end repeats itself. So once the song has come to its end twice since the wait's first poll, it
// has played that whole round without meeting the wait's condition and never will: the wait
// gives up and the show goes on with its next step. Step 12's wait for the song to come round to
// position 16 after its end still ends as it should.
//
// A loop that is given a number (from 1, within its step) is a place where checkpoints are taken:
// at the top of each round, before the count moves on.
class SongRounds {
public:
    explicit SongRounds(int loop = 0);
    // Called before each poll of the wait; true once the wait should give up.
    bool over() {
        if (loop_ != 0) checkpoint_point(place());
        ++calls_;
        // The first call comes before the wait's first poll, when the record may be old.
        if (calls_ == 2) first_loop_count_ = MusicStatusRecord.loop_count;
        return calls_ > 2 && MusicStatusRecord.loop_count - first_loop_count_ >= 2;
    }

private:
    TimelinePlace place() const;

    int loop_ = 0;
    int calls_ = 0;
    uint32_t first_loop_count_ = 0;
};

// The step running now, and the place the timeline was entered at while it is still ahead.
int current_step = 0;
TimelinePlace entry;
bool entry_pending = false;

// The loop of the current step at which it was entered; 0 when it began at its gate.
int entry_loop() { return entry_pending && entry.step == current_step ? entry.loop : 0; }

SongRounds::SongRounds(int loop) : loop_(loop) {
    if (loop != 0 && entry_loop() == loop) {
        calls_ = entry.round_calls;
        first_loop_count_ = entry.round_first_loop_count;
        entry_pending = false;
    }
}

TimelinePlace SongRounds::place() const { return {current_step, loop_, calls_, first_loop_count_}; }

// The gate of step n: skipped once Esc has been read.
// A scene's first picture is one that every display shows, however many refreshes it leaves out.
bool gate(int step) {
    checkpoint_point({step, 0, 0, 0});
    if (poll_escape() != 0) return false;
    platform_mark_refresh_important();
    if (TimelineStepHook != nullptr) TimelineStepHook(step);
    return true;
}

void enter_setup_step(int step) {
    platform_mark_refresh_important();
    if (TimelineStepHook != nullptr) TimelineStepHook(step);
}

void wait_for_position(uint32_t n) {
    SongRounds rounds;
    while (MusicPosition.position < n && !rounds.over()) poll_music();
}

ArchiveStream* show_still_picture(const char* name, bool retrace) {
    pcx_decode(PictureBuffer, archive_open_entry(name), 320, 200);
    if (retrace) wait_retrace();
    ArchiveStream* stream = archive_open_entry(name);
    pcx_load_palette(stream);
    show_picture(PictureBuffer);
    return stream;
}

// A step runs from its gate, or from the loop inside it that the timeline was entered at; the
// steps before the entry's are passed over.
bool begin_step(int step) {
    current_step = step;
    if (entry_pending && step < entry.step) return false;
    if (entry_pending && step == entry.step && entry.loop != 0) return true;
    entry_pending = false;
    return gate(step);
}

// A set-up step runs unless the entry is past it.
bool begin_setup_step(int step) {
    current_step = step;
    return !entry_pending || step >= entry.step;
}

// Deviation: Frame pacing
// Frames of the loops that have no retrace wait of their own are paced at one per refresh:
// today's machines would otherwise draw them hundreds of times a refresh. The wait comes before
// the frame, so the frame is drawn at the start of a retrace like every other scene change.
// The loop is its step's loop 1, where checkpoints are taken.
template <typename Frame>
void paced_animation(uint32_t end_position, Frame frame) {
    SongRounds rounds(1);
    while (MusicPosition.position < end_position && !rounds.over()) {
        poll_music();
        wait_retrace();
        frame();
    }
}

void draw_text(const texts::Placed& placed) {
    font_draw_text(placed.x, placed.y, placed.text, 26, 26, 1);
}

void credits() {
    dac_set_color(255, 255, 255, 255);
    dac_set_color(0, 0, 0, 0);
    for (int screen = 0; screen < 6; ++screen) {
        if (screen == 5) {
            clear_screen();
            wait_retrace();
        } else {
            wait_retrace();
            clear_screen();
        }
        draw_text(texts::kCredits[screen]);
        delay_ms(2000);
    }
    wait_retrace();
    clear_screen();
    wait_for_position(1);
}

void greetings() {
    for (int screen = 0; screen < 23; ++screen) {
        wait_retrace();
        if (screen > 0) show_picture(PictureBuffer);
        draw_text(texts::kGreetings[screen]);
        if (screen == 20) draw_text(texts::kGreetings21b);
        delay_ms(500);
    }
    wait_retrace();
    show_picture(PictureBuffer);
    font_draw_text(0, 53, "Everyone", 26, 26, 1);
    delay_ms(500);
    font_draw_text(134, 90, "at", 26, 26, 1);
    delay_ms(500);
    font_draw_text(135, 130, texts::kEventShortName, 26, 26, 1);
    delay_ms(2000);
}

}  // namespace

void run_timeline() { run_timeline_from(TimelinePlace{}); }

void run_timeline_from(const TimelinePlace& place) {
    entry = place;
    entry_pending = true;

    // 1. Credits.
    if (begin_step(1)) credits();

    // 2. Buffers and water set-up (always).
    if (begin_setup_step(2)) {
        enter_setup_step(2);
        PictureBuffer = allocate_or_exit(kScreenBytes);
        SecondPictureBuffer = allocate_or_exit(kScreenBytes);
        WaterSetup();
    }

    // 3. Water ripple: here the frame comes before the poll.
    if (begin_step(3)) {
        SongRounds rounds(1);
        while (MusicPosition.position < 4 && !rounds.over()) {
            WaterFrame();
            poll_music();
        }
    }

    // 4. Emblem: the first picture of the show skips the retrace wait.
    if (begin_step(4)) {
        show_still_picture("emblem.pcx", false);
        wait_for_position(5);
    }

    // 5. Title picture.
    if (begin_step(5)) {
        show_still_picture("sarvel.pcx", true);
        wait_for_position(6);
    }

    // 6. Second title picture.
    if (begin_step(6)) {
        show_still_picture("sarvelic.pcx", true);
        wait_for_position(8);
    }

    // 7. Wave scroller over the picture of step 6.
    if (begin_step(7)) paced_animation(10, [] { WaveFrame(PictureBuffer); });

    // 8. Table-mapped texture set-up (always).
    if (begin_setup_step(8)) {
        enter_setup_step(8);
        wait_retrace();
        LookupSetup();
        dac_set_color(0, 0, 0, 0);
        clear_screen();
    }

    // 9. Table-mapped texture, both phases; each frame polls and waits for the retrace itself.
    if (begin_step(9)) {
        if (entry_loop() <= 1) {
            SongRounds first_phase(1);
            while (MusicPosition.position < 13 && !first_phase.over()) LookupFrame(128, poll_music);
        }
        SongRounds second_phase(2);
        while (MusicPosition.position < 14 && !second_phase.over()) LookupFrame(129, poll_music);
    }

    // 10. First end picture: ends at position 15 or at row 43, tested before each poll.
    if (begin_step(10)) {
        pcx_decode(PictureBuffer, archive_open_entry("endfirst.pcx"), 320, 200);
        wait_retrace();
        clear_screen();
        pcx_load_palette(archive_open_entry("endfirst.pcx"));
        show_picture(PictureBuffer);
        SongRounds rounds;
        while (MusicPosition.position < 15 && MusicPosition.row < 43 && !rounds.over()) {
            poll_music();
        }
    }

    // 11. Second end picture: after position 15, the row alone is tested.
    if (begin_step(11)) {
        show_still_picture("mexico.pcx", true);
        wait_for_position(15);
        SongRounds rounds;
        while (MusicPosition.row < 48 && !rounds.over()) poll_music();
    }

    // 12. Third end picture: waits for position 16 exactly, or Esc.
    if (begin_step(12)) {
        show_still_picture("end2nd.pcx", true);
        SongRounds rounds;
        while (MusicPosition.position != 16 && !rounds.over()) {
            poll_music();
            if (poll_escape() == 1) break;
        }
    }

    // 13. Bump mapping of "talvorn.pcx" (its palette is not loaded here).
    if (begin_step(13)) {
        if (entry_loop() == 0) {
            dac_set_palette(ComputedPalette);
            BumpSetup();
            pcx_decode(SecondPictureBuffer, archive_open_entry("talvorn.pcx"), 320, 200);
        }
        paced_animation(22, [] { BumpFrame(SecondPictureBuffer); });
    }

    // 14. Plain tube.
    if (begin_step(14)) {
        if (entry_loop() == 0) {
            GenerateFractalTexture(SurfaceTexture, 945, 23574);
            dac_set_palette(ComputedPalette);
        }
        paced_animation(26, [] { TextureFlightFrame(); });
    }

    // 15. Blank.
    if (begin_step(15)) {
        wait_retrace();
        clear_screen();
    }

    // 16. Lit warp.
    if (begin_step(16)) {
        if (entry_loop() == 0) {
            LayerSetup();
            LayerLightSetup();
            dac_set_palette(ComputedPalette);
        }
        paced_animation(30, [] { WarpLitFrame(); });
    }

    // 17. Blended warp, in the picture's own colours; its pixels are still in the buffer.
    if (begin_step(17)) {
        if (entry_loop() == 0) {
            WarpAmount = 300;
            pcx_load_palette(archive_open_entry("talvorn.pcx"));
        }
        paced_animation(32, [] { WarpBlendFrame(SecondPictureBuffer); });
    }

    // 18. Venus picture.
    if (begin_step(18)) {
        archive_close_entry(show_still_picture("venus.pcx", true));
        wait_for_position(33);
    }

    // 19. Lit tube.
    if (begin_step(19)) {
        if (entry_loop() == 0) {
            clear_screen();
            LoadRampPalette();
        }
        paced_animation(38, [] { SurfaceFrame(); });
        SurfaceRelease();
    }

    // 20. Second venus picture.
    if (begin_step(20)) {
        archive_close_entry(show_still_picture("venus2.pcx", true));
        wait_for_position(39);
    }

    // 21. Greetings over "embref.pcx", whose index 255 is made white.
    if (begin_step(21)) {
        archive_close_entry(show_still_picture("embref.pcx", true));
        dac_set_color(255, 255, 255, 255);
        greetings();
        wait_retrace();
        show_picture(PictureBuffer);
        wait_for_position(kEndingPosition);
    }

    // 22. Ending: back to position 43, the closing picture, then the volume steps down to 1.
    if (begin_step(22)) {
        wait_retrace();
        clear_screen();
        music_set_position(PlayHandle, 43);
        ShowClosingPicture();
        for (uint32_t v = 64; v >= 1; --v) music_set_volume(PlayHandle, v);
    }
}

uint64_t timeline_length_ms(const char* song_file) {
    const uint64_t ending_ms = music_file_position_ms(song_file, kEndingPosition);
    if (ending_ms == 0) return 0;
    // The ending: a retrace, the closing picture's passes one a refresh and the refresh that
    // shows it sharp, then its pause.
    const uint64_t refreshes = 1 + kClosingPasses + 1;
    return ending_ms + refreshes * 1000000 / kRefreshRateMhz + kClosingPauseMs;
}
