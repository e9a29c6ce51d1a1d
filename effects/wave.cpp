// Wave scroller: the sine table built at start-up and the per-frame displaced copy.
#include "effects/wave.h"

#include <cmath>

#include "platform/platform.h"

uint8_t WaveTable[320];
int32_t WaveCounter = 0;

void BuildWaveTable() {
    // The angle runs in single precision; sin and the product are double, truncated to integer.
    float s = 0.0f;
    const float step = 0.0098125f;
    for (int i = 0; i < 320; ++i) {
        WaveTable[i] =
            static_cast<uint8_t>(static_cast<int32_t>(std::sin(static_cast<double>(s)) * 16.0));
        s = s + step;
    }
}

void WaveFrame(const uint8_t* picture) {
    ++WaveCounter;
    for (int y = 24; y <= 173; ++y) {
        const int row = y * kScreenWidth;
        // WaveCounter + x * y as a running sum; unsigned so that it wraps like the 32-bit
        // register it was. Only bits 5 and 6 pick the distance: entries 0, 32, 64, 96.
        uint32_t phase = static_cast<uint32_t>(WaveCounter);
        for (int x = 0; x < kScreenWidth; ++x) {
            const uint8_t d = WaveTable[phase & 0x60];
            // Linear destination: the last pixels of a row may land at the start of the next.
            Screen[row + x + d] = picture[row + x];
            phase += static_cast<uint32_t>(y);
        }
    }
}
