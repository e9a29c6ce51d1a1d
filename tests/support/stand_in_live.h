// A live backend whose clock moves only when it sleeps, and whose device plays nothing unless
// asked to: what it is handed as the show resumes is kept. Keys come as the system's would,
// through time control.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/live_backend.h"

class StandInLive final : public LiveBackend {
public:
    std::vector<OutputPosition> resumed;
    // Called each time the backend takes in the system's input (while a seek runs too).
    std::function<void()> on_service;
    // The device plays on the clock while not held: what it has heard follows the clock, and the
    // renderer is asked ahead of it as a device's buffer would be, so that the song goes on.
    bool plays = false;

    // A key as the system would give it.
    void type(uint16_t code) { key_pressed(code); }

    uint32_t refresh_rate_mhz() override { return kRefreshRateMhz; }
    int read_console_key() override { return 13; }
    std::vector<std::string> audio_device_names() override { return {}; }
    bool audio_is_silent() override { return true; }
    void audio_lock() override {}
    void audio_unlock() override {}
    void shutdown() override {}

protected:
    uint64_t clock_ns() override { return clock_; }
    void sleep_until(uint64_t t_ns) override { clock_ = std::max(clock_, t_ns); }
    void service() override {
        if (plays && !held_ && render_ != nullptr) {
            const uint64_t lead = kVirtualAudioLeadNs * uint64_t(rate_) / 1000000000u;
            int16_t block[kVirtualAudioBlockFrames * 2];
            while (render_ != nullptr && rendered_ < heard_now() + lead) {
                render_(user_, block, kVirtualAudioBlockFrames);
                rendered_ += kVirtualAudioBlockFrames;
            }
        }
        if (on_service) on_service();
    }
    void present_frame(uint64_t) override {}
    void mode_switched(int mode) override {
        if (mode == kModeGraphics) {
            start_frames();
        } else {
            stop_frames();
        }
    }
    bool output_open(const char*, AudioFormat& format, AudioRenderFn render, void* user,
                     std::string&, bool held) override {
        rate_ = format.rate_hz;
        render_ = render;
        user_ = user;
        held_ = held;
        base_clock_ = clock_;
        base_heard_ = heard_ = rendered_ = 0;
        return true;
    }
    void output_close() override { render_ = nullptr; }
    uint64_t output_heard_frames() override { return heard_now(); }
    void output_hold(OutputPosition& at) override {
        at = OutputPosition{};
        heard_ = heard_now();
        at.heard = heard_;
        held_ = true;
    }
    void output_resume(const OutputPosition& at) override {
        resumed.push_back(at);
        heard_ = at.heard;
        held_ = false;
        base_clock_ = clock_;
        base_heard_ = at.heard;
        rendered_ = at.rendered;
    }

private:
    uint64_t heard_now() const {
        if (!plays || held_) return heard_;
        return base_heard_ + (clock_ - base_clock_) * uint64_t(rate_) / 1000000000u;
    }

    uint64_t clock_ = 0;
    uint64_t heard_ = 0;
    int rate_ = 0;
    AudioRenderFn render_ = nullptr;
    void* user_ = nullptr;
    bool held_ = false;
    uint64_t base_clock_ = 0;
    uint64_t base_heard_ = 0;
    uint64_t rendered_ = 0;
};
