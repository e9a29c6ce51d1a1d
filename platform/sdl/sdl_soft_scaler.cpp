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
    make_scale_taps(columns_, std::max(plan.target.w, 0), kScreenWidth, plan.prescale_x, linear);
    make_scale_taps(rows_, std::max(plan.target.h, 0), kScreenHeight, plan.prescale_y, linear);
    line0_.assign(columns_.size(), 0);
    line1_.assign(columns_.size(), 0);
}

void SoftScaler::build_line(const uint32_t* row, uint32_t* line) const {
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const ScaleTap& t = columns_[x];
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
    ScaleTap previous_tap{0xFFFF, 0xFFFF, 0xFFFF};
    for (std::size_t y = 0; y < rows_.size(); ++y) {
        const ScaleTap& t = rows_[y];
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
