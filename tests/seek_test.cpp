// Whole runs of the show in this process on the virtual backend: the state reset as a whole gives
// the same bytes run after run; a seek forward or back reaches each refresh with the frames and
// sound of the uninterrupted run; the scene list's starts are where the steps begin; and the
// virtual runner's --start lands on the golden list's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "driver/checkpoints.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "driver/show_state.h"
#include "platform/backend.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"
#include "tests/support/run_process.h"

namespace {

const std::string kBinaryDir = SARVEL_BINARY_DIR;
constexpr uint64_t kTimeLimitNs = 1200ull * 1000000000ull;
// Refreshes compared with the uninterrupted run after each seek.
constexpr uint64_t kFollowRefreshes = 200;

// The golden list's hash: Screen, then the colour table, FNV-1a.
uint64_t golden_hash() { return fnv1a64(Dac.rgb, sizeof Dac.rgb, fnv1a64(Screen, kScreenBytes)); }

// A quicker hash of the same bytes, for every frame of a run.
uint64_t frame_hash() {
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    auto mix = [&hash](const uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
    };
    mix(Screen, kScreenBytes);
    mix(&Dac.rgb[0][0], sizeof Dac.rgb);
    return hash;
}

// refresh -> hash of the golden list.
std::map<uint64_t, uint64_t> read_golden() {
    std::ifstream in(std::string(SARVEL_SOURCE_DIR) + "/tests/golden/scene_frames.txt");
    std::map<uint64_t, uint64_t> golden;
    int step;
    uint64_t refresh;
    std::string hash;
    while (in >> step >> refresh >> hash) golden[refresh] = std::stoull(hash, nullptr, 16);
    return golden;
}

// What a whole run presented and rendered.
struct ShowRun {
    int exit_code = -1;
    std::vector<std::pair<uint64_t, uint64_t>> frames;  // refresh, frame_hash
    std::map<uint64_t, uint64_t> golden_frames;         // refresh, golden_hash, where listed
    bool keep_audio = false;
    std::vector<int16_t> audio;  // interleaved, from sample frame 0, when kept
    uint64_t audio_frames = 0;
    uint64_t audio_hash = 1469598103934665603ull;
    std::vector<uint64_t> flashes;         // refreshes that present the flash
    std::map<int, uint64_t> step_refresh;  // step -> refresh when it began
};

VirtualOptions quiet_options() {
    VirtualOptions options;
    options.echo_console = false;
    options.time_limit_ns = kTimeLimitNs;
    return options;
}

ShowRun* recording = nullptr;

// Options that record the whole run into `run`.
VirtualOptions recording_options(ShowRun& run, const std::map<uint64_t, uint64_t>& golden) {
    VirtualOptions options = quiet_options();
    recording = &run;
    options.on_present = [&run, &golden](uint64_t refresh) {
        run.frames.emplace_back(refresh, frame_hash());
        if (golden.count(refresh) != 0) run.golden_frames[refresh] = golden_hash();
        if (FlashPicture != nullptr && std::memcmp(Screen, FlashPicture, kScreenBytes) == 0) {
            run.flashes.push_back(refresh);
        }
    };
    options.on_audio = [&run](const int16_t* samples, int frames, int channels) {
        if (run.keep_audio) run.audio.insert(run.audio.end(), samples, samples + frames * channels);
        for (int i = 0; i < frames * channels; ++i) {
            run.audio_hash =
                (run.audio_hash ^ static_cast<uint16_t>(samples[i])) * 1099511628211ull;
        }
        run.audio_frames += static_cast<uint64_t>(frames);
    };
    TimelineStepHook = [](int step) {
        recording->step_refresh.emplace(step, refresh_index(platform_now_ns()) + 1);
    };
    return options;
}

class ShowInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        DataFolders = {kBinaryDir};
        golden_ = read_golden();
        ASSERT_FALSE(golden_.empty());
    }
    void TearDown() override {
        TimelineStepHook = nullptr;
        show_state_reset();
    }

    std::map<uint64_t, uint64_t> golden_;
};

TEST_F(ShowInProcess, RunsAgainAfterAResetWithTheSameBytes) {
    ShowRun runs[3];
    for (int i = 0; i < 3; ++i) {
        if (i == 0) {
            virtual_backend_install(recording_options(runs[0], golden_));
        } else {
            // The same backend, its callbacks now recording into the next run.
            show_state_reset();
            virtual_options() = recording_options(runs[i], golden_);
        }
        runs[i].exit_code = run_show_with_seeks();
        EXPECT_EQ(runs[i].exit_code, 0) << "run " << i;
        EXPECT_EQ(runs[i].golden_frames, golden_) << "run " << i;
    }
    ASSERT_GT(runs[0].frames.size(), 20000u);
    ASSERT_GT(runs[0].audio_frames, 10000000u);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(runs[i].frames == runs[0].frames) << "frames of run " << i;
        EXPECT_EQ(runs[i].audio_frames, runs[0].audio_frames) << "run " << i;
        EXPECT_EQ(runs[i].audio_hash, runs[0].audio_hash) << "sound of run " << i;
        EXPECT_EQ(runs[i].step_refresh, runs[0].step_refresh) << "run " << i;
    }
}

TEST_F(ShowInProcess, SceneStartsAreWhereTheirStepsBegin) {
    ShowRun run;
    virtual_backend_install(recording_options(run, golden_));
    ASSERT_EQ(run_show_with_seeks(), 0);
    ASSERT_EQ(run.step_refresh.size(), 22u);
    for (const Scene& scene : kScenes) {
        EXPECT_EQ(scene.start_refresh, run.step_refresh.at(scene.step)) << scene.name;
    }
    EXPECT_EQ(run.frames.back().first, kShowLastRefresh);
}

// A chain of seeks through one run of the show: each is asked for from the on_present of the
// current refresh, its target's frame and the following ones are compared with the uninterrupted
// run, and so is the sound from the target's moment on.
class SeekChain {
public:
    SeekChain(const ShowRun& reference, const std::map<uint64_t, uint64_t>& golden,
              std::vector<std::pair<uint64_t, uint64_t>> seeks)
        : reference_(reference), golden_(golden), seeks_(std::move(seeks)) {
        for (const auto& [refresh, hash] : reference.frames) frames_[refresh] = hash;
    }

    VirtualOptions options() {
        VirtualOptions options = quiet_options();
        steps_begun_.assign(seeks_.size(), {});
        active_chain = this;
        // The steps that begin while each seek replays the show.
        TimelineStepHook = [](int step) {
            SeekChain& chain = *active_chain;
            if (chain.seeking_ && !chain.landed_) chain.steps_begun_[chain.next_].push_back(step);
        };
        options.on_present = [this](uint64_t refresh) { present(refresh); };
        options.on_audio = [this](const int16_t* samples, int frames, int channels) {
            // The backend hands nothing on between a seek and its refresh.
            if (seeking_) heard_.insert(heard_.end(), samples, samples + frames * channels);
        };
        return options;
    }

    std::size_t done() const { return next_; }
    std::vector<std::string>& failures() { return failures_; }
    const std::vector<int>& steps_begun(std::size_t seek) const { return steps_begun_[seek]; }

private:
    static inline SeekChain* active_chain = nullptr;

    void present(uint64_t refresh) {
        if (next_ < seeks_.size() && !landed_ && !seeking_ && refresh == seeks_[next_].first) {
            begin_seek();
            return;
        }
        if (!seeking_) return;
        const uint64_t target = seeks_[next_].second;
        if (!landed_) {
            if (refresh != target) fail("first frame after the seek", refresh);
            landed_ = true;
            audio_from_ = virtual_audio_frame_at(picture_start_ns(target));
            expected_next_ = target;
        }
        if (refresh != expected_next_) fail("refreshes not in a row", refresh);
        expected_next_ = refresh + 1;
        const auto it = frames_.find(refresh);
        if (it == frames_.end() || it->second != frame_hash()) fail("frame", refresh);
        const auto listed = golden_.find(refresh);
        if (listed != golden_.end() && listed->second != golden_hash()) fail("golden", refresh);
        if (refresh + 1 >= target + kFollowRefreshes || refresh == kShowLastRefresh) {
            end_window(refresh);
        }
    }

    void begin_seek() {
        seeking_ = true;
        landed_ = false;
        heard_.clear();
        virtual_seek(seeks_[next_].second);
    }

    // The sound handed on since the target: the uninterrupted run's, from the same frame, for
    // at least what is heard up to the last refresh compared.
    void end_window(uint64_t last_refresh) {
        const uint64_t target = seeks_[next_].second;
        const std::size_t channels = 2;
        const uint64_t heard_frames = heard_.size() / channels;
        const uint64_t needed =
            virtual_audio_frame_at(picture_start_ns(last_refresh)) - audio_from_;
        if (heard_frames < needed) fail("sound too short", target);
        const std::size_t offset = audio_from_ * channels;
        if (offset + heard_.size() > reference_.audio.size() ||
            !std::equal(heard_.begin(), heard_.end(), reference_.audio.begin() + offset)) {
            fail("sound", target);
        }
        seeking_ = false;
        ++next_;
        if (next_ < seeks_.size() && seeks_[next_].first == last_refresh) {
            begin_seek();
        } else if (next_ == seeks_.size()) {
            platform_request_quit();  // nothing more to compare: the window is closed
        }
    }

    void fail(const char* what, uint64_t refresh) {
        std::ostringstream line;
        line << "seek " << next_ << " (" << seeks_[next_].first << " -> " << seeks_[next_].second
             << "): " << what << " at refresh " << refresh;
        if (failures_.size() < 20) failures_.push_back(line.str());
    }

    const ShowRun& reference_;
    const std::map<uint64_t, uint64_t>& golden_;
    std::map<uint64_t, uint64_t> frames_;
    std::vector<std::pair<uint64_t, uint64_t>> seeks_;  // from refresh, to refresh
    std::size_t next_ = 0;
    bool seeking_ = false;
    bool landed_ = false;
    uint64_t expected_next_ = 0;
    uint64_t audio_from_ = 0;
    std::vector<int16_t> heard_;
    std::vector<std::string> failures_;
    std::vector<std::vector<int>> steps_begun_;
};

TEST_F(ShowInProcess, SeeksForwardAndBackReachTheUninterruptedRun) {
    ShowRun reference;
    reference.keep_audio = true;
    virtual_backend_install(recording_options(reference, golden_));
    ASSERT_EQ(run_show_with_seeks(), 0);
    TimelineStepHook = nullptr;
    ASSERT_FALSE(reference.flashes.empty());
    const uint64_t first = reference.frames.front().first;
    const uint64_t last = reference.frames.back().first;

    // Step starts, the middle of each scene, flashes, the first and the last refresh.
    std::set<uint64_t> targets = {first, last, reference.flashes.front(),
                                  reference.flashes[reference.flashes.size() / 2],
                                  reference.flashes.back()};
    for (int i = 0; i < kSceneCount; ++i) {
        const uint64_t start = kScenes[i].start_refresh;
        const uint64_t end = i + 1 < kSceneCount ? kScenes[i + 1].start_refresh : last;
        targets.insert(start);
        targets.insert((start + end) / 2);
    }
    // Upwards through every target, each from the end of the window before it (forward, or
    // back where two targets are close); then from the show's last refresh back down.
    std::vector<std::pair<uint64_t, uint64_t>> seeks;
    uint64_t from = 100;
    for (const uint64_t target : targets) {
        seeks.emplace_back(from, target);
        from = std::min(target + kFollowRefreshes - 1, last);
    }
    for (const int scene : {19, 15, 11, 7, 3}) {
        const uint64_t target = kScenes[scene - 1].start_refresh + 35;
        seeks.emplace_back(from, target);
        from = target + kFollowRefreshes - 1;
    }

    SeekChain chain(reference, golden_, seeks);
    show_state_reset();
    virtual_backend_install(chain.options());
    EXPECT_EQ(run_show_with_seeks(), 0);
    EXPECT_EQ(chain.done(), seeks.size());
    for (const std::string& failure : chain.failures()) ADD_FAILURE() << failure;
}

// The step that the uninterrupted run is in at this refresh.
int step_at(const ShowRun& run, uint64_t refresh) {
    int step = 1;
    for (const auto& [s, began] : run.step_refresh) {
        if (began <= refresh) step = std::max(step, s);
    }
    return step;
}

// Seeks that go on from checkpoints: to the end first (which takes them all on its way), back to
// every checkpoint's refresh and to the one after it from the last down to the first, then forward
// from the start into every scene. Each lands on the uninterrupted run's frames and sound, and no
// step before the target's own begins while it replays: the show went on from a checkpoint (back,
// or jumping ahead to one), never from its start or through the scenes between.
TEST_F(ShowInProcess, SeeksFromCheckpointsReachTheUninterruptedRun) {
    ShowRun reference;
    reference.keep_audio = true;
    virtual_backend_install(recording_options(reference, golden_));
    ASSERT_EQ(run_show_with_seeks(), 0);
    TimelineStepHook = nullptr;
    const std::vector<uint64_t> times = checkpoint_times_ns();
    const uint64_t last = reference.frames.back().first;

    // A checkpoint at every step's gate (just before the scene's first refresh, or a flash
    // before it), and in the long scenes one every few seconds; shared pages keep them small.
    std::set<uint64_t> at;
    for (const uint64_t t : times) at.insert(refresh_index(t));
    for (const Scene& scene : kScenes) {
        const auto gate = at.lower_bound(scene.start_refresh > 3 ? scene.start_refresh - 3 : 0);
        EXPECT_TRUE(gate != at.end() && *gate < scene.start_refresh) << scene.name;
    }
    for (const int step : {13, 16, 19}) {
        const uint64_t from = reference.step_refresh.at(step);
        const uint64_t to = reference.step_refresh.at(step + 1);
        for (uint64_t r = from; r + kCheckpointSpacingRefreshes + 1 < to; r += 100) {
            EXPECT_NE(at.lower_bound(r), at.upper_bound(r + kCheckpointSpacingRefreshes))
                << "no checkpoint in step " << step << " from refresh " << r;
        }
    }
    EXPECT_LT(checkpoint_bytes(), std::size_t{48} << 20);

    std::vector<std::pair<uint64_t, uint64_t>> seeks;
    uint64_t from = 100;
    auto add = [&](uint64_t target) {
        seeks.emplace_back(from, target);
        from = std::min(target + kFollowRefreshes - 1, last);
    };
    add(last - 1);
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        if (*it + 1 <= last) add(*it + 1);
        if (*it >= 1) add(*it);
    }
    for (const Scene& scene : kScenes) add(scene.start_refresh + 120);

    SeekChain chain(reference, golden_, seeks);
    show_state_reset();
    virtual_backend_install(chain.options());
    EXPECT_EQ(run_show_with_seeks(), 0);
    EXPECT_EQ(chain.done(), seeks.size());
    for (const std::string& failure : chain.failures()) ADD_FAILURE() << failure;
    // The two set-up steps have no gate: they run on from the scene before them.
    for (std::size_t i = 1; i < seeks.size() && i < chain.done(); ++i) {
        const int own = step_at(reference, seeks[i].second);
        for (const int step : chain.steps_begun(i)) {
            if (step == 2 || step == 8) continue;
            EXPECT_GE(step, own) << "seek " << i << " (" << seeks[i].first << " -> "
                                 << seeks[i].second << ") began step " << step;
        }
    }
}

// The virtual runner started at a time or a scene presents the golden list's frames from there.
TEST(StartOption, LandsOnTheGoldenFrames) {
    const std::map<uint64_t, uint64_t> golden = read_golden();
    struct Case {
        const char* start;
        uint64_t refresh;
    };
    const Case cases[] = {{"132.5143", 9276}, {"2:12.5143", 9276}, {"scene:4", 3091}};
    for (const Case& c : cases) {
        const std::string dir = make_scratch_dir();
        copy_file(kBinaryDir + "/sarvel.dat", dir + "/sarvel.dat");
        copy_file(kBinaryDir + "/sarvel.xm", dir + "/sarvel.xm");
        // The window is closed a little after the target, so the run ends there.
        const uint64_t close_ms = c.refresh * 1000 / 70 + 500;
        const ProcessResult result =
            run_process(dir, kBinaryDir + "/sarvel_vrun",
                        {"--start", c.start, "--hashes", dir + "/hashes.txt", "--time-limit-s",
                         "1200", "--close-window-ms", std::to_string(close_ms)});
        EXPECT_EQ(result.exit_code, 0) << c.start << ": " << result.output;
        std::ifstream hashes(dir + "/hashes.txt");
        uint64_t refresh = 0;
        std::string screen, both;
        ASSERT_TRUE(hashes >> refresh >> screen >> both) << c.start;
        EXPECT_EQ(refresh, c.refresh) << c.start;
        int compared = 0;
        do {
            const auto it = golden.find(refresh);
            if (it == golden.end()) continue;
            EXPECT_EQ(std::stoull(both, nullptr, 16), it->second) << c.start << " at " << refresh;
            ++compared;
        } while (hashes >> refresh >> screen >> both);
        EXPECT_GE(compared, 1) << c.start;
    }
    // A bad time: one line, exit code 2, no run.
    const ProcessResult bad =
        run_process(make_scratch_dir(), kBinaryDir + "/sarvel_vrun", {"--start", "1:75"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.output,
              "sarvel_vrun: --start '1:75': give seconds (83.4), minutes and seconds (1:23.4) or "
              "a scene (scene:12)\n");
}

}  // namespace
