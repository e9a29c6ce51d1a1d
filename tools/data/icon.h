// The program's icon, drawn from the show's emblem picture: a small raster one and a scalable
// one, the same bytes on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/generators.h"

namespace icon {

// The emblem's ring and star as a round badge, `size` x `size` RGBA (8 bits a channel): the
// picture's pixels as the display shows them (1.2 times as tall as wide), averaged over each
// icon pixel, transparent outside the badge.
std::vector<uint8_t> raster(const gen::Picture& emblem, int size);

// The same badge as SVG: the ring and star outlines from the emblem's shapes, in colours taken
// from the emblem picture.
std::string svg(const gen::Picture& emblem);

}  // namespace icon
