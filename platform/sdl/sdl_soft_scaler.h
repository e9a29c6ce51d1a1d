// The picture scaled on the CPU into 32-bit window memory, for hosts whose only OpenGL is a
// software rasterizer (there a GPU-style draw costs most of a core). Same placement and look as
// the GPU path: nearest for the nearest and integer modes, and for sharp bilinear a linear
// filter of the whole-number prescaled picture, which blends only across pixel edges.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/scaling.h"

class SoftScaler {
public:
    // Sets the picture's place and filter; cheap when nothing changed.
    void plan(const ScalePlan& plan);
    // Scales the 320x200 source (32-bit pixels) into the plan's target rectangle of dst, whose
    // rows are pitch_bytes apart. Pixels outside the rectangle are not touched.
    void scale(const uint32_t* source, uint8_t* dst, int pitch_bytes);

private:
    void build_line(const uint32_t* row, uint32_t* line) const;

    ScalePlan plan_{};
    bool planned_ = false;
    std::vector<ScaleTap> columns_;
    std::vector<ScaleTap> rows_;
    std::vector<uint32_t> line0_;
    std::vector<uint32_t> line1_;
};
