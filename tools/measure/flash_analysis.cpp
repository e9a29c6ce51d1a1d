// Per-pixel transitions of luminance and of saturated red, counted over every 107x67 field.
#include "tools/measure/flash_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
constexpr int kFieldsAcross = kWidth - kFieldWidth + 1;
constexpr int kFieldsDown = kHeight - kFieldHeight + 1;
// Transitions of one frame count in a field when they cover at least a quarter of it (0.006 sr).
constexpr uint32_t kQuarterField = (kFieldWidth * kFieldHeight + 3) / 4;

constexpr float kLuminanceStep = 0.1f;
constexpr float kDarkerBelow = 0.8f;
constexpr float kRedStep = 20.0f;
constexpr float kSaturatedRed = 0.8f;

struct Linear {
    float v[256];
    Linear() {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(srgb_to_linear(static_cast<uint8_t>(i)));
    }
};
const Linear& linear() {
    static const Linear table;
    return table;
}

}  // namespace

double srgb_to_linear(uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relative_luminance(uint8_t r, uint8_t g, uint8_t b) {
    return 0.2126 * srgb_to_linear(r) + 0.7152 * srgb_to_linear(g) + 0.0722 * srgb_to_linear(b);
}

FlashAnalysis::FlashAnalysis(int fps)
    : fps_(std::max(fps, 1)),
      lum_(kPixels),
      red_(kPixels),
      lum_hit_(kPixels),
      red_hit_(kPixels),
      sums_(static_cast<std::size_t>(kWidth + 1) * (kHeight + 1)),
      general_events_(static_cast<std::size_t>(kFieldsAcross) * kFieldsDown),
      red_events_(static_cast<std::size_t>(kFieldsAcross) * kFieldsDown) {}

// One pixel's luminance against its extremes since its last transition. A rise needs it to have
// climbed 0.1 above the lowest point since then, that darker state below 0.8; a fall the same down
// from the highest point, to a state below 0.8. Returns true on a transition.
bool FlashAnalysis::step(Pixel& p, float value) {
    if (p.dir != 1) {
        p.low = std::min(p.low, value);
        if (value - p.low >= kLuminanceStep && p.low < kDarkerBelow) {
            p.dir = 1;
            p.high = value;
            return true;
        }
    }
    if (p.dir != -1) {
        p.high = std::max(p.high, value);
        if (p.high - value >= kLuminanceStep && value < kDarkerBelow) {
            p.dir = -1;
            p.low = value;
            return true;
        }
    }
    return false;
}

// The same for the red value, by more than 20, to or from a saturated red: the redder of the two
// states (this one when rising, the highest point when falling) must be one.
bool FlashAnalysis::red_step(Pixel& p, float value, bool saturated) {
    if (p.dir != 1) {
        p.low = std::min(p.low, value);
        if (value - p.low > kRedStep && saturated) {
            p.dir = 1;
            p.high = value;
            p.high_saturated = true;
            return true;
        }
    }
    if (p.dir != -1) {
        if (value >= p.high) {
            p.high = value;
            p.high_saturated = saturated;
        }
        if (p.high - value > kRedStep && p.high_saturated) {
            p.dir = -1;
            p.low = value;
            return true;
        }
    }
    return false;
}

void FlashAnalysis::add_frame(const uint8_t* rgb) {
    const float* lin = linear().v;
    for (std::size_t i = 0; i < kPixels; ++i) {
        const float r = lin[rgb[3 * i]];
        const float g = lin[rgb[3 * i + 1]];
        const float b = lin[rgb[3 * i + 2]];
        const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const float red = std::max(0.0f, (r - g - b) * 320.0f);
        const float sum = r + g + b;
        const bool saturated = sum > 0 && r / sum >= kSaturatedRed;
        if (frame_ == 0) {
            lum_[i] = {lum, lum, 0, false};
            red_[i] = {red, red, 0, saturated};
            continue;
        }
        lum_hit_[i] = step(lum_[i], lum) ? 1 : 0;
        red_hit_[i] = red_step(red_[i], red, saturated) ? 1 : 0;
    }
    if (frame_ > 0) {
        count_fields(lum_hit_, general_events_);
        count_fields(red_hit_, red_events_);
    }
    ++frame_;
}

void FlashAnalysis::count_fields(const std::vector<uint8_t>& hits, Events& events) {
    uint32_t total = 0;
    for (uint8_t h : hits) total += h;
    if (total < kQuarterField) return;
    const int stride = kWidth + 1;
    for (int y = 0; y < kHeight; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < kWidth; ++x) {
            row += hits[static_cast<std::size_t>(y) * kWidth + x];
            sums_[static_cast<std::size_t>(y + 1) * stride + x + 1] =
                sums_[static_cast<std::size_t>(y) * stride + x + 1] + row;
        }
    }
    for (int y = 0; y < kFieldsDown; ++y) {
        for (int x = 0; x < kFieldsAcross; ++x) {
            const auto at = [&](int xx, int yy) {
                return sums_[static_cast<std::size_t>(yy) * stride + xx];
            };
            const uint32_t in = at(x + kFieldWidth, y + kFieldHeight) - at(x, y + kFieldHeight) -
                                at(x + kFieldWidth, y) + at(x, y);
            if (in >= kQuarterField) {
                events[static_cast<std::size_t>(y) * kFieldsAcross + x].push_back(frame_);
            }
        }
    }
}

FlashReport FlashAnalysis::finish() {
    FlashReport report;
    report.frames = frame_;
    report.fps = fps_;
    const int seconds =
        static_cast<int>((frame_ + static_cast<uint32_t>(fps_) - 1) / static_cast<uint32_t>(fps_));
    report.seconds.resize(static_cast<std::size_t>(seconds));
    for (int s = 0; s < seconds; ++s) report.seconds[static_cast<std::size_t>(s)].second = s;
    // The most transitions in a one-second period that begins at an event, per field; a period
    // with the most always can be made to begin at one.
    const auto scan = [&](const Events& events, bool red) {
        uint64_t& most = red ? report.most_red_transitions : report.most_general_transitions;
        for (std::size_t field = 0; field < events.size(); ++field) {
            const std::vector<uint32_t>& e = events[field];
            most = std::max<uint64_t>(most, e.size());
            std::size_t end = 0;
            for (std::size_t i = 0; i < e.size(); ++i) {
                while (end < e.size() && e[end] < e[i] + static_cast<uint32_t>(fps_)) ++end;
                const int flashes = static_cast<int>((end - i) / 2);
                FlashSecond& s = report.seconds[e[i] / static_cast<uint32_t>(fps_)];
                if (red) {
                    s.red = std::max(s.red, flashes);
                } else if (flashes > s.general) {
                    s.general = flashes;
                    s.general_field_x = static_cast<int>(field % kFieldsAcross);
                    s.general_field_y = static_cast<int>(field / kFieldsAcross);
                }
            }
        }
    };
    scan(general_events_, false);
    scan(red_events_, true);
    for (const FlashSecond& s : report.seconds) {
        report.worst_general = std::max(report.worst_general, s.general);
        report.worst_red = std::max(report.worst_red, s.red);
        if (s.general > 3 || s.red > 3) report.failing_seconds.push_back(s.second);
    }
    return report;
}
