// Picture placement for the three scaling modes of the live outputs.
#include "platform/scaling.h"

#include <algorithm>

PixelRect fit_four_by_three(int out_w, int out_h) {
    PixelRect r;
    if (out_w <= 0 || out_h <= 0) return r;
    // Compare w/h with 4/3 in integers; the other side is rounded to the nearest pixel.
    if (int64_t{out_w} * 3 >= int64_t{out_h} * 4) {
        r.h = out_h;
        r.w = static_cast<int>((int64_t{out_h} * 4 + 1) / 3);
        r.w = std::min(r.w, out_w);
    } else {
        r.w = out_w;
        r.h = static_cast<int>((int64_t{out_w} * 3 + 2) / 4);
        r.h = std::min(r.h, out_h);
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

ScalePlan plan_scaling(ScaleMode mode, int out_w, int out_h) {
    ScalePlan plan;
    plan.mode = mode;
    if (mode == ScaleMode::IntegerAspect) {
        // Candidates k*(5,6) and k*(4,5); the largest area wins, 5x6 on a tie (it is exact).
        int best_sx = 0;
        int best_sy = 0;
        int64_t best_area = 0;
        static const int kBlocks[2][2] = {{5, 6}, {4, 5}};
        for (const auto& block : kBlocks) {
            const int k =
                std::min(out_w / (kScreenWidth * block[0]), out_h / (kScreenHeight * block[1]));
            if (k < 1) continue;
            const int64_t area =
                int64_t{kScreenWidth} * block[0] * k * kScreenHeight * block[1] * k;
            if (area > best_area) {
                best_area = area;
                best_sx = block[0] * k;
                best_sy = block[1] * k;
            }
        }
        if (best_area > 0) {
            plan.target.w = kScreenWidth * best_sx;
            plan.target.h = kScreenHeight * best_sy;
            plan.target.x = (out_w - plan.target.w) / 2;
            plan.target.y = (out_h - plan.target.h) / 2;
            plan.prescale_x = best_sx;
            plan.prescale_y = best_sy;
            return plan;
        }
        plan.mode = ScaleMode::SharpBilinear;
    }
    plan.target = fit_four_by_three(out_w, out_h);
    if (plan.mode == ScaleMode::SharpBilinear) {
        plan.prescale_x = std::max(1, plan.target.w / kScreenWidth);
        plan.prescale_y = std::max(1, plan.target.h / kScreenHeight);
        // A target that is already a whole multiple needs no filtering at all.
        if (plan.prescale_x * kScreenWidth == plan.target.w &&
            plan.prescale_y * kScreenHeight == plan.target.h) {
            plan.mode = ScaleMode::Nearest43;
        }
    }
    return plan;
}

void make_scale_taps(std::vector<ScaleTap>& taps, int out, int in, int prescale, bool linear) {
    taps.resize(static_cast<std::size_t>(std::max(out, 0)));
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
        auto w = static_cast<uint16_t>(u256 >= 0 ? u256 & 255 : 0);
        int64_t t1 = t0 + 1;
        t0 = std::clamp<int64_t>(t0, 0, texels - 1);
        t1 = std::clamp<int64_t>(t1, 0, texels - 1);
        const auto s0 = static_cast<uint16_t>(t0 / prescale);
        const auto s1 = static_cast<uint16_t>(t1 / prescale);
        if (s0 == s1) w = 0;
        taps[static_cast<std::size_t>(x)] = {s0, s1, w};
    }
}
