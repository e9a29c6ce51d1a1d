// CPU scaling of the picture into window memory: column and row taps made once per size, one
// filtered line per source row, rows that repeat copied whole.
#include "platform/sdl/sdl_soft_scaler.h"

#include <algorithm>
#include <cstring>

namespace {

// All four bytes of a 32-bit pixel blended at once, two bytes per multiply: a + (b - a) * w / 256
// per byte, w of 0..256, whatever the channel layout.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t iw = 256 - w;
    const uint32_t lo = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t hi =
        (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return lo | hi;
}

}  // namespace

void SoftScaler::make_taps(std::vector<Tap>& taps, int out, int in, int prescale, bool linear) {
    taps.resize(static_cast<std::size_t>(out));
    const int64_t texels = int64_t{in} * prescale;
    for (int x = 0; x < out; ++x) {
        if (!linear) {
            // Nearest: the source pixel under the output pixel's centre.
            const auto s = static_cast<uint16_t>((int64_t{2 * x + 1} * in) / (int64_t{2} * out));
            taps[static_cast<std::size_t>(x)] = {s, s, 0};
            continue;
        }
        // Centre of output pixel x in prescaled texels, in 1/256: (x + 0.5) * texels / out - 0.5,
        // the way a linear texture sample with clamped edges reads it.
        const int64_t u256 = (int64_t{2 * x + 1} * texels * 256) / (int64_t{2} * out) - 128;
        int64_t t0 = u256 >= 0 ? u256 >> 8 : -1;
        uint16_t w = static_cast<uint16_t>(u256 >= 0 ? u256 & 255 : 0);
        int64_t t1 = t0 + 1;
        t0 = std::clamp<int64_t>(t0, 0, texels - 1);
        t1 = std::clamp<int64_t>(t1, 0, texels - 1);
        const auto s0 = static_cast<uint16_t>(t0 / prescale);
        const auto s1 = static_cast<uint16_t>(t1 / prescale);
        if (s0 == s1) w = 0;
        taps[static_cast<std::size_t>(x)] = {s0, s1, w};
    }
}

void SoftScaler::plan(const ScalePlan& plan) {
    if (planned_ && plan.mode == plan_.mode && plan.target.w == plan_.target.w &&
        plan.target.h == plan_.target.h && plan.target.x == plan_.target.x &&
        plan.target.y == plan_.target.y && plan.prescale_x == plan_.prescale_x &&
        plan.prescale_y == plan_.prescale_y) {
        return;
    }
    plan_ = plan;
    planned_ = true;
    const bool linear = plan.mode == ScaleMode::SharpBilinear;
    make_taps(columns_, std::max(plan.target.w, 0), kScreenWidth, plan.prescale_x, linear);
    make_taps(rows_, std::max(plan.target.h, 0), kScreenHeight, plan.prescale_y, linear);
    line0_.assign(columns_.size(), 0);
    line1_.assign(columns_.size(), 0);
}

void SoftScaler::build_line(const uint32_t* row, uint32_t* line) const {
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const Tap& t = columns_[x];
        line[x] = t.w == 0 ? row[t.s0] : blend(row[t.s0], row[t.s1], t.w);
    }
}

void SoftScaler::scale(const uint32_t* source, uint8_t* dst, int pitch_bytes) {
    if (!planned_ || columns_.empty() || rows_.empty()) return;
    const std::size_t line_bytes = columns_.size() * sizeof(uint32_t);
    // line0_ holds the filtered source row line0_row, line1_ the row after it when a blend needs
    // it.
    int line0_row = -1;
    int line1_row = -1;
    const uint8_t* previous = nullptr;
    Tap previous_tap{0xFFFF, 0xFFFF, 0xFFFF};
    for (std::size_t y = 0; y < rows_.size(); ++y) {
        const Tap& t = rows_[y];
        uint8_t* out =
            dst +
            (static_cast<std::ptrdiff_t>(plan_.target.y) + static_cast<std::ptrdiff_t>(y)) *
                pitch_bytes +
            static_cast<std::ptrdiff_t>(plan_.target.x) * 4;
        if (previous != nullptr && t.s0 == previous_tap.s0 && t.s1 == previous_tap.s1 &&
            t.w == previous_tap.w) {
            std::memcpy(out, previous, line_bytes);
            continue;
        }
        if (line0_row != t.s0) {
            if (line1_row == t.s0) {
                line0_.swap(line1_);
                line1_row = -1;
            } else {
                build_line(source + static_cast<std::size_t>(t.s0) * kScreenWidth, line0_.data());
            }
            line0_row = t.s0;
        }
        if (t.w == 0) {
            std::memcpy(out, line0_.data(), line_bytes);
        } else {
            if (line1_row != t.s1) {
                build_line(source + static_cast<std::size_t>(t.s1) * kScreenWidth, line1_.data());
                line1_row = t.s1;
            }
            auto* o = reinterpret_cast<uint32_t*>(out);
            for (std::size_t x = 0; x < columns_.size(); ++x)
                o[x] = blend(line0_[x], line1_[x], t.w);
        }
        previous = out;
        previous_tap = t;
    }
}
