// Photosensitivity check of a 320x200 picture sequence against the general flash and red flash
// thresholds of WCAG 2.3.1: no more than three flashes in any one-second period over a quarter
// of any 10-degree field of view.
#pragma once

#include <cstdint>
#include <vector>

// The 10-degree field at the show's size: WCAG's 341x256 at 1024x768, scaled to 320x200.
inline constexpr int kFieldWidth = 107;
inline constexpr int kFieldHeight = 67;

// sRGB value 0..255 to linear light 0..1, and the relative luminance of a colour.
double srgb_to_linear(uint8_t v);
double relative_luminance(uint8_t r, uint8_t g, uint8_t b);

struct FlashSecond {
    int second = 0;   // periods beginning in this second of the sequence
    int general = 0;  // most general flashes in one of them, in some field
    int red = 0;      // most red flashes
    int general_field_x = 0, general_field_y = 0;  // where the most general flashes are
};

struct FlashReport {
    uint64_t frames = 0;
    int fps = 0;
    std::vector<FlashSecond> seconds;
    // The most transitions that one field saw over the whole sequence.
    uint64_t most_general_transitions = 0;
    uint64_t most_red_transitions = 0;
    int worst_general = 0;
    int worst_red = 0;
    // Seconds in which a one-second period begins that has more than three flashes.
    std::vector<int> failing_seconds;
    bool passes() const { return failing_seconds.empty(); }
};

// Fed frame by frame (320x200 RGB, 8 bits a channel) at fps frames a second.
//
// A transition is a change of a pixel's relative luminance by at least 0.1 from its last
// extreme, opposite in direction to the transition before it, with the darker state below 0.8;
// a red transition a change by more than 20 of (R - G - B) x 320 (linear values, negative as 0)
// to or from a saturated red (R / (R + G + B) >= 0.8). Transitions of one frame count in a field
// when they cover at least a quarter of it; a flash is a pair of them, so a period fails with
// more than six.
class FlashAnalysis {
public:
    explicit FlashAnalysis(int fps);
    void add_frame(const uint8_t* rgb);
    FlashReport finish();

private:
    struct Pixel {
        float low, high;  // extremes since the last transition
        int8_t dir;       // 0 none yet, 1 the last transition rose, -1 it fell
        bool high_saturated;
    };
    // Frames at which each field position saw a transition of the kind.
    using Events = std::vector<std::vector<uint32_t>>;
    void count_fields(const std::vector<uint8_t>& hits, Events& events);
    static bool step(Pixel& p, float value);
    static bool red_step(Pixel& p, float value, bool saturated);

    int fps_;
    uint32_t frame_ = 0;
    std::vector<Pixel> lum_, red_;
    std::vector<uint8_t> lum_hit_, red_hit_;
    std::vector<uint32_t> sums_;
    Events general_events_, red_events_;
    uint64_t general_hits_ = 0, red_hits_ = 0;
};
