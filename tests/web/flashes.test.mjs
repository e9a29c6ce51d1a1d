// The flash detector of the whole-show test, on canvas brightness seen in headless Chromium
// around flashes: found where the flash was drawn, not found where it was not.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {findFlashes, kMostFlashFrames} from './flashes.mjs';

// Samples one refresh apart from heard time 10 s; the flash, where there is one, at 10.05 s.
const at = (lumas) => lumas.map((luma, i) => ({heard: 10 + i / 70, luma}));
const kFlashAt = 10 + 2 / 70;

const cases = [
  // A new bright scene begins two refreshes after the flash, with the dark refresh between.
  {name: 'flash, dark refresh, new scene', lumas: [31, 31, 134, 31, 127, 125, 124], flash: true},
  // The display left out the dark refresh: the new scene follows the flash directly.
  {name: 'flash, then the new scene at once', lumas: [31, 31, 134, 127, 125, 124, 123], flash: true},
  {name: 'the same without the flash', lumas: [31, 31, 127, 125, 124, 123, 122], flash: false},
  {name: 'flash over a bright fading picture', lumas: [95, 93, 134, 91, 90, 89, 88], flash: true},
  {name: 'the same without the flash', lumas: [95, 93, 91, 90, 89, 88, 87], flash: false},
  {name: 'flash over a brighter fading picture', lumas: [110, 108, 134, 106, 104, 103, 102], flash: true},
  {name: 'a rise too small to be a flash', lumas: [110, 108, 119, 106, 104, 103, 102], flash: false},
  {name: 'a picture that brightens and stays', lumas: [40, 40, 90, 92, 93, 93, 93, 93, 93], flash: false},
  // Seen in a whole show: the next scene's first picture came a refresh late, and the flash
  // stood on the canvas for two animation frames.
  {name: 'flash drawn twice, then the next scene', lumas: [36, 36, 139, 139, 69, 68, 65, 64], flash: true},
  {name: 'flash drawn twice, then a bright new scene', lumas: [31, 31, 134, 134, 127, 125, 124], flash: true},
  {name: 'flash drawn twice over a bright fading picture', lumas: [98, 97, 134, 134, 92, 91, 90], flash: true},
  {name: 'flash drawn as long as it may be', lumas: [36, 36, ...Array(kMostFlashFrames).fill(139), 40, 40, 40],
   flash: true},
  // A bright picture that stands longer is a scene of its own, not a flash.
  {name: 'a bright picture a little too long', lumas: [36, 36, ...Array(kMostFlashFrames + 1).fill(139), 40, 40, 40],
   flash: false},
  // The end of the samples comes before the fall after the flash could be seen.
  {name: 'a rise at the very end', lumas: [36, 36, 139, 139, 40, 40], flash: false},
];

test('a flash is found where it was drawn and only there', () => {
  for (const c of cases) {
    const found = findFlashes(at(c.lumas));
    assert.deepEqual(found, c.flash ? [kFlashAt] : [], c.name);
  }
});
