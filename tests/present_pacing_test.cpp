// Pacing the show's 70 Hz refreshes onto displays of other rates: the choice at each display
// frame, the must-show marks, and the whole show's flashes and scene starts on displays at 60,
// 75, 120 and 144 Hz.
#include "platform/present_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/scratch.h"

namespace {

struct Offer {
    uint64_t refresh;
    bool must_show;
};

// Offers the refreshes in order and returns the refresh that one choice shows (-1: none).
int64_t choose_after(PresentPacing& pacing, const std::vector<Offer>& offers) {
    std::vector<uint64_t> in_slot(8, 0);
    for (const Offer& o : offers)
        in_slot[static_cast<std::size_t>(pacing.offer(o.refresh, o.must_show))] = o.refresh;
    const int slot = pacing.choose();
    return slot < 0 ? -1 : static_cast<int64_t>(in_slot[static_cast<std::size_t>(slot)]);
}

TEST(PresentPacing, ChoosesTheNewestUnlessThatLeavesOutAMustShowPicture) {
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        int64_t shown;
        uint64_t left_out;
        uint64_t must_show_left_out;
    };
    const Case cases[] = {
        {"nothing came", {}, -1, 0, 0},
        {"one picture", {{5, false}}, 5, 0, 0},
        {"two: the older is left out", {{5, false}, {6, false}}, 6, 1, 0},
        {"a must-show picture goes first", {{5, true}, {6, false}}, 5, 0, 0},
        {"the oldest must-show picture first", {{5, false}, {6, true}, {7, true}}, 6, 1, 0},
        {"a newest must-show picture is the newest", {{5, false}, {6, true}}, 6, 1, 0},
        {"two behind: still shown", {{5, true}, {6, false}, {7, false}}, 5, 0, 0},
        {"three behind: left out", {{5, true}, {6, false}, {7, false}, {8, false}}, 8, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentPacing pacing(4);
        EXPECT_EQ(choose_after(pacing, c.offers), c.shown);
        EXPECT_EQ(pacing.stats().left_out, c.left_out);
        EXPECT_EQ(pacing.stats().must_show_left_out, c.must_show_left_out);
    }
}

TEST(PresentPacing, AMustShowPictureHeldBackIsFollowedByTheNewest) {
    PresentPacing pacing(4);
    EXPECT_EQ(choose_after(pacing, {{5, true}, {6, false}}), 5);
    EXPECT_TRUE(pacing.waiting());
    EXPECT_EQ(choose_after(pacing, {{7, false}}), 7);  // 6 goes in 5's place
    EXPECT_EQ(pacing.stats().left_out, 1u);
    EXPECT_EQ(pacing.stats().held_for_must_show, 1u);
    EXPECT_EQ(choose_after(pacing, {}), -1);
}

// A picture taken ahead of its picture start waits for it: the choice is made among the
// pictures whose start has come, and the one ahead is still there for the next display frame.
TEST(PresentPacing, APictureAheadOfItsStartWaitsForIt) {
    PresentPacing pacing(4);
    std::vector<uint64_t> in_slot(4, 0);
    for (const Offer o : {Offer{5, true}, Offer{6, false}, Offer{7, false}})
        in_slot[static_cast<std::size_t>(pacing.offer(o.refresh, o.must_show))] = o.refresh;
    EXPECT_EQ(pacing.choose(4), -1);  // none has started
    EXPECT_TRUE(pacing.waiting());
    // 5 is a must-show picture, the newest due is 6: 5 first, and 7 is not looked at.
    int slot = pacing.choose(6);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(in_slot[static_cast<std::size_t>(slot)], 5u);
    EXPECT_EQ(pacing.choose(5), -1);  // 6 and 7 wait, neither has started
    slot = pacing.choose(7);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(in_slot[static_cast<std::size_t>(slot)], 7u);
    EXPECT_EQ(pacing.stats().left_out, 1u);  // 6, passed over for the newer 7
    EXPECT_FALSE(pacing.waiting());
}

TEST(PresentPacing, AFullQueueMakesRoomByLeavingOutAPictureThatNeedNotBeShown) {
    PresentPacing pacing(3);
    std::set<int> slots;
    slots.insert(pacing.offer(1, true));
    slots.insert(pacing.offer(2, false));
    slots.insert(pacing.offer(3, false));
    EXPECT_EQ(slots.size(), 3u);  // every waiting picture has a slot of its own
    const int reused = pacing.offer(4, false);
    EXPECT_EQ(pacing.stats().left_out, 1u);
    EXPECT_EQ(pacing.stats().must_show_left_out, 0u);
    EXPECT_TRUE(slots.count(reused));
    // 1 still waits and is the oldest must-show picture, but now three behind the newest.
    EXPECT_GE(pacing.choose(), 0);
    EXPECT_EQ(pacing.last_chosen(), 4u);
    EXPECT_EQ(pacing.stats().must_show_left_out, 1u);
}

TEST(PresentPacing, ResetAndTakeNewestFreeEverySlot) {
    PresentPacing pacing(2);
    pacing.offer(1, true);
    pacing.offer(2, true);
    pacing.reset();
    EXPECT_FALSE(pacing.waiting());
    pacing.offer(3, true);
    pacing.offer(4, false);
    EXPECT_GE(pacing.take_newest(), 0);
    EXPECT_EQ(pacing.last_chosen(), 4u);
    EXPECT_FALSE(pacing.waiting());
    // Both slots are free again: two offers leave nothing out.
    const uint64_t left_out = pacing.stats().left_out;
    pacing.offer(5, false);
    pacing.offer(6, false);
    EXPECT_EQ(pacing.stats().left_out, left_out);
}

class RefreshMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(Screen, 1, kScreenBytes);
        std::memset(Dac.rgb, 0, sizeof Dac.rgb);
        reset_refresh_marks();
    }
};

TEST_F(RefreshMarksTest, AMarkAppliesToTheFirstPictureThatDiffersFromTheMarkedOne) {
    EXPECT_FALSE(take_refresh_mark());  // no mark
    platform_mark_refresh_important();
    EXPECT_FALSE(take_refresh_mark());  // the same picture: the scene has not drawn yet
    EXPECT_FALSE(take_refresh_mark());
    Screen[31999] = 2;
    EXPECT_TRUE(take_refresh_mark());
    Screen[0] = 3;
    EXPECT_FALSE(take_refresh_mark());  // once
}

TEST_F(RefreshMarksTest, AColourChangeAloneIsANewPicture) {
    platform_mark_refresh_important();
    Dac.rgb[255][2] = 63;
    EXPECT_TRUE(take_refresh_mark());
}

TEST_F(RefreshMarksTest, AMarkMadeOnAMarkedPictureWaitsForTheNextOne) {
    // A flash right before a step begins: the flash is the first new picture, the step's own
    // picture the next.
    platform_mark_refresh_important();
    std::memset(Screen, 7, kScreenBytes);  // the flash
    platform_mark_refresh_important();
    EXPECT_TRUE(take_refresh_mark());
    EXPECT_FALSE(take_refresh_mark());
    std::memset(Screen, 8, kScreenBytes);  // the scene's first picture
    EXPECT_TRUE(take_refresh_mark());
    EXPECT_FALSE(take_refresh_mark());
}

TEST_F(RefreshMarksTest, ANewBackendForgetsAPendingMark) {
    platform_mark_refresh_important();
    reset_refresh_marks();
    Screen[0] = 9;
    EXPECT_FALSE(take_refresh_mark());
}

// ---- The display model ------------------------------------------------------------------------

constexpr uint32_t kRatesMhz[] = {60000, 75000, 120000, 144000};

// Show refreshes that no display frame showed.
std::vector<uint64_t> left_out(const std::vector<int64_t>& shown, std::size_t refreshes) {
    std::vector<bool> seen(refreshes, false);
    for (int64_t r : shown) {
        if (r >= 0) seen[static_cast<std::size_t>(r)] = true;
    }
    std::vector<uint64_t> out;
    for (std::size_t r = 0; r < refreshes; ++r) {
        if (!seen[r]) out.push_back(r);
    }
    return out;
}

// What every display must do with these marks: show each must-show refresh, never go back, and
// leave out only what its rate forces, spread evenly.
void expect_paced(const std::vector<bool>& must_show, uint32_t rate_mhz, uint64_t phase_ns,
                  uint64_t take_delay_ns) {
    SCOPED_TRACE("display " + std::to_string(rate_mhz / 1000) + " Hz, phase " +
                 std::to_string(phase_ns) + " ns, taken " + std::to_string(take_delay_ns) +
                 " ns late");
    const std::vector<int64_t> shown = model_display(must_show, rate_mhz, phase_ns, take_delay_ns);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "a frame shown out of order";
    const std::vector<uint64_t> out = left_out(shown, must_show.size());
    for (uint64_t r : out) {
        ASSERT_FALSE(must_show[r]) << "must-show refresh " << r << " left out";
    }
    if (rate_mhz >= kRefreshRateMhz) {
        EXPECT_TRUE(out.empty()) << out.size() << " refreshes left out, the first " << out[0];
        return;
    }
    // 60 Hz: one refresh in seven goes. A must-show refresh moves its drop to a neighbour, so
    // the gaps between drops stay near seven, and each second loses ten.
    ASSERT_GT(out.size(), 1u);
    for (std::size_t i = 1; i < out.size(); ++i) {
        const uint64_t gap = out[i] - out[i - 1];
        ASSERT_GE(gap, 4u) << "drops at " << out[i - 1] << " and " << out[i];
        ASSERT_LE(gap, 10u) << "drops at " << out[i - 1] << " and " << out[i];
    }
    std::vector<int> drops(must_show.size() + 1, 0);  // drops before each refresh
    for (uint64_t r : out) ++drops[r + 1];
    for (std::size_t r = 1; r < drops.size(); ++r) drops[r] += drops[r - 1];
    for (std::size_t from = 0; from + 70 < drops.size(); ++from) {
        const int in_second = drops[from + 70] - drops[from];
        ASSERT_GE(in_second, 9) << "in the second from refresh " << from;
        ASSERT_LE(in_second, 11) << "in the second from refresh " << from;
    }
}

TEST(DisplayModel, MarksAtEveryPlaceInTheDropPatternAreShown) {
    // A flash alone, a flash and a scene start side by side, in each of the seven places of the
    // 60 Hz pattern.
    for (uint64_t offset = 0; offset < 7; ++offset) {
        std::vector<bool> single(700, false), pair(700, false);
        for (uint64_t r = 50 + offset; r < 650; r += 70) {
            single[r] = true;
            pair[r] = pair[r + 1] = true;
        }
        for (uint32_t rate : kRatesMhz) {
            expect_paced(single, rate, 0, 0);
            expect_paced(pair, rate, 5000000, 2000000);
        }
    }
}

TEST(DisplayModel, NewestWinsAloneLeavesOutRefreshesAt60HzOnly) {
    const std::vector<bool> none(700, false);
    for (uint32_t rate : kRatesMhz) {
        SCOPED_TRACE(rate);
        const std::size_t out = left_out(model_display(none, rate, 3000000), none.size()).size();
        if (rate == 60000) {
            EXPECT_NEAR(static_cast<double>(out), 100.0, 1.0);
        } else {
            EXPECT_EQ(out, 0u);
        }
    }
}

TEST(DisplayModel, MarksTooDenseToShowAllKeepTheDisplayNearTheShow) {
    // Every refresh marked: a 60 Hz display cannot show them all; it stays at most two behind.
    const std::vector<bool> all(700, true);
    const std::vector<int64_t> shown = model_display(all, 60000, 0);
    for (std::size_t m = 0; m < shown.size(); ++m) {
        const double t_ns = static_cast<double>(m) * 1e12 / 60000;
        const auto newest = static_cast<int64_t>(std::min(t_ns / kRefreshPeriodNs, 699.0));
        ASSERT_LE(newest - shown[m], static_cast<int64_t>(PresentPacing::kMostBehind)) << m;
    }
}

// ---- The whole show ---------------------------------------------------------------------------

// Per presented refresh: marked by the platform, showing the flash, the first new picture of a
// step.
struct ShowRefreshes {
    std::vector<bool> marked;
    std::set<uint64_t> flashes;
    std::set<uint64_t> scene_starts;
    std::vector<int> steps;
};

ShowRefreshes* Seen = nullptr;
uint64_t FirstRefresh = 0;
// The picture as each step began, for the steps whose first new picture has not come yet.
std::vector<std::vector<uint8_t>> AtStepStart;

std::vector<uint8_t> picture_now() {
    std::vector<uint8_t> p(kScreenBytes + sizeof Dac.rgb);
    std::memcpy(p.data(), Screen, kScreenBytes);
    std::memcpy(p.data() + kScreenBytes, Dac.rgb, sizeof Dac.rgb);
    return p;
}

// The flash copies its picture over the screen; a scene may draw over part of it before the
// refresh shows it, so most of it is enough.
bool shows_flash() {
    if (FlashPicture == nullptr) return false;
    std::size_t same = 0;
    for (std::size_t i = 0; i < kScreenBytes; ++i) same += Screen[i] == FlashPicture[i] ? 1 : 0;
    return same * 2 > kScreenBytes;
}

class PacedShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = make_scratch_dir();
        copy_file(SARVEL_BINARY_DIR "/sarvel.dat", dir + "/sarvel.dat");
        copy_file(SARVEL_BINARY_DIR "/sarvel.xm", dir + "/sarvel.xm");
        Seen = new ShowRefreshes;
        VirtualOptions options;
        options.echo_console = false;
        options.time_limit_ns = 1200ull * 1000000000ull;
        options.on_present = [](uint64_t refresh) {
            if (Seen->marked.empty()) FirstRefresh = refresh;
            const std::size_t k = refresh - FirstRefresh;
            Seen->marked.resize(k + 1, false);
            Seen->marked[k] = take_refresh_mark();
            static bool flash_before = false;
            const bool flash = shows_flash();
            if (flash && !flash_before) Seen->flashes.insert(k);
            flash_before = flash;
            const std::vector<uint8_t> now = picture_now();
            if (std::erase_if(AtStepStart, [&](const auto& p) { return p != now; }) != 0) {
                Seen->scene_starts.insert(k);
            }
        };
        TimelineStepHook = [](int step) {
            Seen->steps.push_back(step);
            AtStepStart.push_back(picture_now());
        };
        virtual_backend_install(std::move(options));
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        exit_code_ = run_show();
        std::filesystem::current_path(here);
        std::filesystem::remove_all(dir);
        TimelineStepHook = nullptr;
    }
    static void TearDownTestSuite() {
        delete Seen;
        Seen = nullptr;
    }
    static int exit_code_;
};
int PacedShow::exit_code_ = -1;

TEST_F(PacedShow, TheFlashesAndSceneStartsAreMarked) {
    ASSERT_EQ(exit_code_, 0);
    EXPECT_EQ(Seen->steps.size(), 22u);
    EXPECT_EQ(Seen->flashes.size(), 24u);
    // Most steps draw a first picture of their own; a step that draws nothing new has none.
    EXPECT_GE(Seen->scene_starts.size(), 18u);
    for (uint64_t k : Seen->flashes) EXPECT_TRUE(Seen->marked[k]) << "flash at refresh " << k;
    for (uint64_t k : Seen->scene_starts) EXPECT_TRUE(Seen->marked[k]) << "scene start at " << k;
    // Nothing else: a mark applies to one picture.
    const auto marks =
        static_cast<std::size_t>(std::count(Seen->marked.begin(), Seen->marked.end(), true));
    std::set<uint64_t> both = Seen->flashes;
    both.insert(Seen->scene_starts.begin(), Seen->scene_starts.end());
    EXPECT_EQ(marks, both.size());
}

TEST_F(PacedShow, EveryFlashAndSceneStartIsShownAtEveryDisplayRate) {
    ASSERT_EQ(exit_code_, 0);
    for (uint32_t rate : kRatesMhz) {
        const uint64_t display_period = static_cast<uint64_t>(1e12 / rate);
        for (uint64_t phase : {uint64_t{0}, display_period / 3, display_period * 2 / 3}) {
            for (uint64_t take_delay : {uint64_t{0}, uint64_t{1500000}}) {
                expect_paced(Seen->marked, rate, phase, take_delay);
            }
        }
    }
}

TEST_F(PacedShow, NewestWinsAloneLosesFlashesAt60Hz) {
    // The fault the pacing removes: without the marks, a 60 Hz display leaves out some flashes.
    ASSERT_EQ(exit_code_, 0);
    const std::vector<bool> none(Seen->marked.size(), false);
    std::size_t lost = 0;
    for (uint64_t phase = 0; phase < 16000000; phase += 4000000) {
        const std::vector<uint64_t> out = left_out(model_display(none, 60000, phase), none.size());
        for (uint64_t k : out) lost += Seen->flashes.count(k);
    }
    EXPECT_GT(lost, 0u);
}

}  // namespace
