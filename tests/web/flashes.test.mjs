// The flash detector of the whole-show test, on canvas brightness seen in headless Chromium
// around two flashes: found where the flash was drawn, not found where it was not.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {findFlashes} from './flashes.mjs';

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
  {name: 'a picture that brightens and stays', lumas: [40, 40, 90, 92, 93, 93, 93], flash: false},
];

test('a flash is found where it was drawn and only there', () => {
  for (const c of cases) {
    const found = findFlashes(at(c.lumas));
    assert.deepEqual(found, c.flash ? [kFlashAt] : [], c.name);
  }
});
