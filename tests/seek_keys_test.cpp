// Keys typed while a seek of a live backend runs (on a stand-in for the system's clock): the
// replay takes none of them and lands on the uninterrupted show's picture; the show's keys reach
// its key buffer in order when the last seek lands, as many as the buffer holds, an Esc among
// them as a first Esc there; the keys of time control act at once (a pause, further seeks that
// replace the running one). An Esc typed before a seek is still cleared by it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/escape_notice.h"
#include "platform/pc_keys.h"
#include "platform/time_control.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"
#include "tests/support/stand_in_live.h"

namespace {

uint64_t picture_hash() { return fnv1a64(Dac.rgb, sizeof Dac.rgb, fnv1a64(Screen, kScreenBytes)); }

uint16_t key(PcKey k, char c = 0) {
    return make_key_code(static_cast<uint8_t>(k), static_cast<uint8_t>(c));
}
const uint16_t kA = key(PcKey::A, 'a');
const uint16_t kB = key(PcKey::B, 'b');
const uint16_t kD = key(PcKey::D, 'd');
const uint16_t kSpace = key(PcKey::Space, ' ');
const uint16_t kHome = key(PcKey::Home);
const uint16_t kRight = key(PcKey::Right);

// The uninterrupted show's pictures at these refreshes (the virtual backend, without keys).
std::map<uint64_t, uint64_t> reference_pictures(const std::set<uint64_t>& wanted) {
    DataFolders = {SARVEL_BINARY_DIR};
    std::map<uint64_t, uint64_t> pictures;
    VirtualOptions options;
    options.echo_console = false;
    options.on_present = [&](uint64_t refresh) {
        if (wanted.count(refresh) == 0) return;
        pictures[refresh] = picture_hash();
        if (pictures.size() == wanted.size()) platform_request_quit();
    };
    virtual_backend_install(options);
    EXPECT_EQ(run_show_with_seeks(), 0);
    show_state_reset();
    return pictures;
}

// Types the keys of one list at each service of the stand-in while a seek runs, a list a
// service, and watches the key buffer meanwhile.
struct Typist {
    StandInLive* live = nullptr;
    bool armed = false;
    std::vector<std::vector<uint16_t>> lists;
    std::size_t typed = 0;
    bool buffer_had_keys_in_seek = false;

    void service() {
        if (!live->seeking()) return;
        if (!key_buffer_waiting().empty()) buffer_had_keys_in_seek = true;
        if (!armed || typed == lists.size()) return;
        for (const uint16_t code : lists[typed]) live->type(code);
        ++typed;
    }
};

// What the show stands at as a seek lands.
struct Landing {
    uint64_t refresh = 0;
    bool paused = false;
    uint64_t hash = 0;
    std::vector<uint16_t> waiting;
    int escapes = -1;
    bool notice = false;
    bool escape_read = true;
    bool quit = true;
};

Landing landing_now(uint64_t refresh) {
    Landing l;
    l.refresh = refresh;
    l.paused = time_control_paused();
    l.hash = picture_hash();
    l.waiting = key_buffer_waiting();
    l.escapes = escape_keys_taken();
    l.notice = escape_notice_due();
    l.escape_read = EscapeFlag != 0;
    l.quit = platform_quit_requested();
    return l;
}

std::function<void(uint64_t)> on_take;
void take_hook(uint64_t refresh) { on_take(refresh); }

void install_live(StandInLive& live, Typist& typist) {
    DataFolders = {SARVEL_BINARY_DIR};
    platform_install(&live);
    ShowTimeline timeline;
    timeline.last_refresh = kShowLastRefresh;
    time_control_install(timeline);
    typist.live = &live;
    live.on_service = [&typist] { typist.service(); };
    live.set_take_hook(take_hook);
}

void uninstall(StandInLive& live) {
    live.set_take_hook(nullptr);
    live.on_service = nullptr;
    on_take = nullptr;
    show_state_reset();
}

// A seek far on, and while it replays: two keys of the show and Esc, Space (paused on arrival),
// then Home (the seek replaced by one that runs the show again from its start), Right twice and
// one more key. It lands on 701, paused, with the three keys waiting in order and the Esc taken
// as a first one; an Esc typed then is the second and ends the show.
TEST(SeekKeys, KeysTypedDuringSeeksReachTheShowInOrderWhenTheLastLands) {
    const uint64_t lands_at = 1 + 2 * kSeekStepRefreshes;
    const std::map<uint64_t, uint64_t> reference = reference_pictures({lands_at});
    ASSERT_EQ(reference.size(), 1u);

    StandInLive live;
    Typist typist;
    typist.armed = true;
    typist.lists = {{kA, kKeyEsc, kSpace}, {kHome, kRight, kRight, kB}};
    install_live(live, typist);
    std::vector<Landing> landings;
    int escapes_after = -1;
    bool quit_after = false;
    on_take = [&](uint64_t refresh) {
        if (!landings.empty()) return;
        landings.push_back(landing_now(refresh));
        live.type(kKeyEsc);
        escapes_after = escape_keys_taken();
        quit_after = platform_quit_requested();
        // Paused, the show would wait for ever for a key that ends it.
        if (!quit_after) platform_request_quit();
    };
    live.seek(9300, false);
    EXPECT_EQ(run_show_with_seeks(), 0);
    uninstall(live);

    EXPECT_EQ(typist.typed, typist.lists.size()) << "the seeks landed before all keys were typed";
    EXPECT_FALSE(typist.buffer_had_keys_in_seek);
    ASSERT_EQ(landings.size(), 1u);
    const Landing& l = landings[0];
    EXPECT_EQ(l.refresh, lands_at);
    EXPECT_TRUE(l.paused);
    EXPECT_EQ(l.hash, reference.at(lands_at));
    EXPECT_EQ(l.waiting, (std::vector<uint16_t>{kA, kKeyEsc, kB}));
    EXPECT_EQ(l.escapes, 1);
    EXPECT_TRUE(l.notice);
    EXPECT_FALSE(l.escape_read);
    EXPECT_FALSE(l.quit);
    EXPECT_EQ(escapes_after, 2);
    EXPECT_TRUE(quit_after);
}

// An Esc typed on the system's clock, then a seek back: the seek clears it. While that seek
// replays, Esc and 16 keys more: the first 15 typed wait at the landing (the Esc among them a
// first Esc, so the one dropped with the key after it does not end the show); the show reads
// them at its next scene gate and ends there.
TEST(SeekKeys, AnEscBeforeASeekIsClearedAndKeysDuringItAreKeptAsTheBufferHolds) {
    constexpr uint64_t kFirst = 4800;
    constexpr uint64_t kBack = 2000;
    const std::map<uint64_t, uint64_t> reference = reference_pictures({kBack});
    ASSERT_EQ(reference.size(), 1u);

    StandInLive live;
    live.plays = true;
    Typist typist;
    std::vector<uint16_t> typed = {kKeyEsc};
    // Fourteen keys each of its own, so that the order shows.
    for (int i = 0; i < 14; ++i) {
        typed.push_back(
            make_key_code(static_cast<uint8_t>(PcKey::C), static_cast<uint8_t>('c' + i)));
    }
    const std::vector<uint16_t> kept = typed;
    typed.push_back(kKeyEsc);
    typed.push_back(kD);
    typist.lists = {typed};
    install_live(live, typist);
    int stage = 0;
    bool esc_before_taken = false;
    Landing back;
    uint64_t last_taken = 0;
    on_take = [&](uint64_t refresh) {
        switch (stage) {
            case 0:
                if (refresh != kFirst) return;
                live.set_paused(false);
                break;
            case 1:
                live.type(kKeyEsc);
                esc_before_taken = escape_keys_taken() == 1 && escape_notice_due();
                typist.armed = true;
                live.seek(kBack, true);
                break;
            case 2:
                back = landing_now(refresh);
                live.set_paused(false);
                break;
            default:
                last_taken = refresh;
                // The gate after kBack comes well before this.
                if (refresh == kBack + 2000) platform_request_quit();
                return;
        }
        ++stage;
    };
    live.seek(kFirst, true);
    EXPECT_EQ(run_show_with_seeks(), 0);
    // The show read the keys at its next gate and ended there, without a quit.
    const bool escape_read = EscapeFlag != 0;
    const bool all_read = key_buffer_waiting().empty();
    const bool quit = platform_quit_requested();
    uninstall(live);

    EXPECT_TRUE(esc_before_taken);
    EXPECT_EQ(typist.typed, 1u) << "the seek landed before the keys were typed";
    EXPECT_FALSE(typist.buffer_had_keys_in_seek);
    EXPECT_EQ(back.refresh, kBack);
    EXPECT_TRUE(back.paused);
    EXPECT_EQ(back.hash, reference.at(kBack));
    EXPECT_EQ(back.waiting, kept);
    EXPECT_EQ(back.escapes, 1);
    EXPECT_TRUE(back.notice);
    EXPECT_FALSE(back.escape_read);
    EXPECT_FALSE(back.quit);
    EXPECT_TRUE(escape_read);
    EXPECT_TRUE(all_read);
    EXPECT_FALSE(quit);
    EXPECT_GT(last_taken, kBack);
    EXPECT_LT(last_taken, kShowLastRefresh) << "the show played on to its end";
}

}  // namespace
