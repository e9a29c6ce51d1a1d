// Softening of large brightness changes in the presented picture, measured over the windows in
// which a flash is judged (a 10-degree field: 107x67 of the 320x200 picture).
#include "platform/gentle_flashes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/platform.h"

namespace {

constexpr int kWindowWidth = 107;
constexpr int kWindowHeight = 67;
constexpr std::size_t kValues = kScreenBytes * 3;
constexpr int kEncodeSteps = 16383;

struct Tables {
    float linear[256];  // sRGB value to linear light
    uint8_t
        encode[kEncodeSteps + 1];  // linear light (in steps of 1/16383) to the nearest sRGB value
    Tables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            linear[i] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        int v = 0;
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const float l = static_cast<float>(i) / kEncodeSteps;
            // The sRGB value whose linear light is nearest.
            while (v < 255 && std::fabs(linear[v + 1] - l) <= std::fabs(linear[v] - l)) ++v;
            encode[i] = static_cast<uint8_t>(v);
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

float luminance(const float* lin) { return 0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2]; }

// The largest change of mean luminance over the windows, from `shown` to `next` (both linear).
float largest_window_change(const std::vector<float>& shown, const std::vector<float>& next) {
    constexpr int stride = kScreenWidth + 1;
    static std::vector<double> sums(static_cast<std::size_t>(stride) * (kScreenHeight + 1));
    for (int y = 0; y < kScreenHeight; ++y) {
        double row = 0;
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::size_t p = (static_cast<std::size_t>(y) * kScreenWidth + x) * 3;
            row += luminance(&next[p]) - luminance(&shown[p]);
            sums[static_cast<std::size_t>(y + 1) * stride + x + 1] =
                sums[static_cast<std::size_t>(y) * stride + x + 1] + row;
        }
    }
    const auto at = [&](int x, int y) { return sums[static_cast<std::size_t>(y) * stride + x]; };
    double most = 0;
    for (int y = 0; y + kWindowHeight <= kScreenHeight; ++y) {
        for (int x = 0; x + kWindowWidth <= kScreenWidth; ++x) {
            const double in = at(x + kWindowWidth, y + kWindowHeight) - at(x, y + kWindowHeight) -
                              at(x + kWindowWidth, y) + at(x, y);
            most = std::max(most, std::fabs(in));
        }
    }
    return static_cast<float>(most / (kWindowWidth * kWindowHeight));
}

GentleFlashes Presented;

}  // namespace

void gentle_flashes_reset(GentleFlashes& state) {
    state.shown.clear();
    state.settled = true;
}

// Deviation: Gentle flashes
// The viewer's choice softens the presented copy only; Screen and the show's timing stay.
void gentle_flashes_apply(GentleFlashes& state, uint8_t* rgb) {
    const Tables& t = tables();
    static std::vector<float> next(kValues);
    for (std::size_t i = 0; i < kValues; ++i) next[i] = t.linear[rgb[i]];
    if (state.shown.size() != kValues) {
        state.shown = next;
        state.settled = true;
        return;
    }
    const float change = largest_window_change(state.shown, next);
    if (change < kGentleStepLimit) {
        // Ordinary motion and still pictures are presented exactly as they come.
        state.shown.swap(next);
        state.settled = true;
        return;
    }
    // The blend moves the mean of every window by the same share of its change, so the largest
    // window change is the limit exactly; the next frames take the rest.
    const float share = kGentleStepLimit / change;
    for (std::size_t i = 0; i < kValues; ++i) {
        float& v = state.shown[i];
        v += share * (next[i] - v);
        rgb[i] = t.encode[static_cast<int>(std::clamp(v, 0.0f, 1.0f) * kEncodeSteps + 0.5f)];
    }
    state.settled = false;
}

bool soften_presented_frame(uint8_t* rgb) {
    if (!Display.gentle_flashes) {
        gentle_flashes_reset(Presented);
        return false;
    }
    gentle_flashes_apply(Presented, rgb);
    return !Presented.settled;
}

bool presented_frame_settled() { return Presented.settled; }
