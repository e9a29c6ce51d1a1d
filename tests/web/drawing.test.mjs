// The page's drawer on a frame of known pixels, fed from outside the program: sharp bilinear's
// prescaled canvas (made by the worker, or on the page's thread) holds every pixel as a whole
// block and is what the viewer sees; integer scaling holds the frame itself.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {launch, openPage, serve, siteDir, waitFor} from './harness.mjs';

const W = 320;
const H = 200;
// Four quadrants of one colour each, but the top left one holds a pattern of every pixel.
const quadrants = [[200, 40, 10], [10, 180, 60], [30, 60, 220], [240, 220, 30]];
function frame() {
  const rgba = new Uint8Array(W * H * 4);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const q = (y >= H / 2 ? 2 : 0) + (x >= W / 2 ? 1 : 0);
      const c = q === 0 ? [(x * 7) & 255, (y * 13) & 255, (x ^ y) & 255] : quadrants[q];
      rgba.set([...c, 255], (y * W + x) * 4);
    }
  }
  return rgba;
}

const cases = [
  {name: 'sharp bilinear, prescaled in the worker', size: [1280, 960], scale: 2, draw: '', blocks: [4, 4],
   mode: 'sharp bilinear 4x4', shown: ['sarvel-prescaled']},
  {name: 'sharp bilinear, prescaled on the page\'s thread', size: [1280, 960], scale: 2, draw: 'noworker',
   blocks: [4, 4], mode: 'sharp bilinear 4x4', shown: ['screen']},
  {name: 'integer', size: [1600, 1200], scale: 1, draw: '', blocks: [1, 1], mode: 'integer 5x6', shown: ['screen']},
];

describe('the page\'s drawer on a known frame', {timeout: 120000}, () => {
  for (const c of cases) {
    test(c.name, async () => {
      const server = await serve(siteDir);
      const chromium = await launch({width: c.size[0], height: c.size[1]});
      try {
        const {page, errors} = await openPage(chromium.browser, server.url);
        await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
        const drawn = await page.evaluate(async (pixels, scale, draw) => {
          const m = await window.createSarvel({
            noInitialRun: true, sarvelCanvas: document.getElementById('screen'),
            sarvelNotice: document.getElementById('notice'), sarvelDrawPath: draw || null,
          });
          window.drawnModule = m;
          let given = false;
          m.sarvelFeedDrawer(scale, () => {
            if (given) return null;
            given = true;
            return new Uint8Array(pixels);
          });
          const start = performance.now();
          for (;;) {
            await new Promise((r) => requestAnimationFrame(r));
            const read = await m.sarvelCanvasPixels();
            if (read && read.data.some((v, i) => i % 4 !== 3 && v !== 0)) {
              return {width: read.width, height: read.height, data: [...read.data], drawing: m.sarvelDrawing(),
                      shown: [...document.querySelectorAll('#stage canvas')]
                        .filter((e) => !e.hidden && getComputedStyle(e).visibility !== 'hidden')
                        .map((e) => e.id || e.className)};
            }
            if (performance.now() - start > 10000) return null;
          }
        }, [...frame()], c.scale, c.draw);
        assert.ok(drawn, 'nothing was drawn');
        assert.equal(drawn.drawing.mode, c.mode);
        assert.deepEqual(drawn.shown, c.shown, 'the canvases shown');
        const [bx, by] = c.blocks;
        assert.deepEqual([drawn.width, drawn.height], [W * bx, H * by]);
        // Every output pixel is the source pixel of its block.
        const source = frame();
        let wrong = 0;
        for (let y = 0; y < drawn.height; ++y) {
          for (let x = 0; x < drawn.width; ++x) {
            const s = (Math.floor(y / by) * W + Math.floor(x / bx)) * 4;
            const o = (y * drawn.width + x) * 4;
            if (drawn.data[o] !== source[s] || drawn.data[o + 1] !== source[s + 1] || drawn.data[o + 2] !== source[s + 2]) ++wrong;
          }
        }
        assert.equal(wrong, 0, `${wrong} pixels of the drawn canvas are not their block's source pixel`);
        // What the viewer sees: each plain quadrant in its colour at its centre.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const seen = await page.evaluate(async (b64) => {
          const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
          const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
          ctx.drawImage(bitmap, 0, 0);
          const shown = [...document.querySelectorAll('#stage canvas')]
            .filter((e) => !e.hidden && getComputedStyle(e).visibility !== 'hidden');
          const r = shown[0].getBoundingClientRect();
          const at = (fx, fy) => [...ctx.getImageData(Math.floor(r.left + fx * r.width), Math.floor(r.top + fy * r.height), 1, 1).data.slice(0, 3)];
          return [at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)];
        }, await page.screenshot({type: 'png', encoding: 'base64'}));
        assert.deepEqual(seen, quadrants.slice(1));
        assert.deepEqual(errors, []);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }
});
