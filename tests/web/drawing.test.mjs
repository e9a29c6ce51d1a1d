// The page's drawer on a frame of known pixels, fed from outside the program. Integer scaling's
// canvas holds the frame itself. Sharp bilinear's canvas holds the frame filtered along one axis
// where the picture's other axis is a whole multiple of the frame's, which the viewer sees as the
// browser's own linear scaling of the blocks; elsewhere the frame prescaled to whole blocks, made
// by the worker (or on the page's thread).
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

// Feeds the known frame, once, to a new drawer on the page (the page's start form hidden, as it
// would cover the picture in a screenshot).
async function feedKnownFrame(page, scale, draw) {
  await page.evaluate(async (pixels, scale, draw) => {
    document.getElementById('start').hidden = true;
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
  }, [...frame()], scale, draw);
}

// The canvases shown on the stage: name (id or class) and rectangle in device pixels.
const shownCanvases = (page) => page.evaluate(() => {
  const ratio = window.devicePixelRatio;
  return [...document.querySelectorAll('#stage canvas')]
    .filter((e) => !e.hidden && getComputedStyle(e).visibility !== 'hidden')
    .map((e) => {
      const r = e.getBoundingClientRect();
      return {name: e.id || e.className, rect: [r.left * ratio, r.top * ratio, r.width * ratio, r.height * ratio]};
    });
});

// What a screenshot shows of a rectangle of device pixels, once the page has drawn.
async function seenPicture(page, rect) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(async (b64, rect) => {
    const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
    const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const [x, y, w, h] = rect.map(Math.round);
    return {width: w, height: h, data: [...ctx.getImageData(x, y, w, h).data]};
  }, await page.screenshot({type: 'png', encoding: 'base64'}), rect);
}

// Feeds the known frame to a new drawer and returns the drawn canvas's pixels, the drawing in
// use, the canvases shown and what a screenshot shows of the picture.
async function drawKnownFrame(browser, url, scale, draw) {
  const {page, errors} = await openPage(browser, url);
  await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
  await feedKnownFrame(page, scale, draw);
  const drawn = await page.evaluate(async () => {
    const m = window.drawnModule;
    const start = performance.now();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const read = await m.sarvelCanvasPixels();
      if (read && read.data.some((v, i) => i % 4 !== 3 && v !== 0)) {
        return {width: read.width, height: read.height, data: [...read.data], drawing: m.sarvelDrawing()};
      }
      if (performance.now() - start > 10000) return null;
    }
  });
  assert.ok(drawn, 'nothing was drawn');
  const shown = await shownCanvases(page);
  drawn.shown = shown.map((c) => c.name);
  drawn.seen = await seenPicture(page, shown[0].rect);
  drawn.errors = errors;
  await page.close();
  return drawn;
}

const pixel = (data, i) => [data[i], data[i + 1], data[i + 2]];

// The colours seen at the centres of the three plain quadrants.
const quadrantColours = (seen) => [[0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]
  .map(([fx, fy]) => pixel(seen.data, (Math.floor(fy * seen.height) * seen.width + Math.floor(fx * seen.width)) * 4));

// Every pixel of the canvas is the source pixel of its bx x by block.
function wrongBlocks(drawn, bx, by) {
  const source = frame();
  let wrong = 0;
  for (let y = 0; y < drawn.height; ++y) {
    for (let x = 0; x < drawn.width; ++x) {
      const s = (Math.floor(y / by) * W + Math.floor(x / bx)) * 4;
      const o = (y * drawn.width + x) * 4;
      if (pixel(drawn.data, o).join() !== pixel(source, s).join()) ++wrong;
    }
  }
  return wrong;
}

// Filtered down (rows) or across (columns): each line of the canvas along the filtered axis is a
// line of the frame, or a blend lying between a line and the next. The picture is larger than
// the frame, so the lines go down the frame one at a time and each is drawn whole at least
// once. Returns what is wrong.
function wrongLines(drawn, across) {
  const source = frame();
  const lines = across ? drawn.width : drawn.height;
  const length = across ? H : W;
  const count = across ? W : H;
  const at = (width, line, k) => (across ? k * width + line : line * width + k) * 4;
  const whole = (line, s) => {
    for (let k = 0; k < length; ++k) {
      if (pixel(drawn.data, at(drawn.width, line, k)).join() !== pixel(source, at(W, s, k)).join()) return false;
    }
    return true;
  };
  const between = (line, s) => {
    for (let k = 0; k < length; ++k) {
      const d = pixel(drawn.data, at(drawn.width, line, k));
      const a = pixel(source, at(W, s, k));
      const b = pixel(source, at(W, s + 1, k));
      for (let c = 0; c < 3; ++c) if (d[c] < Math.min(a[c], b[c]) || d[c] > Math.max(a[c], b[c])) return false;
    }
    return true;
  };
  const met = new Array(count).fill(0);
  let last = 0;
  for (let line = 0; line < lines; ++line) {
    // Lines of the frame that are alike (the plain quadrants) are passed as soon as met.
    if (last + 1 < count && whole(line, last + 1)) {
      ++met[++last];
    } else if (whole(line, last)) {
      ++met[last];
    } else if (!(last + 1 < count && between(line, last))) {
      return [`line ${line} of the canvas is neither line ${last} or ${last + 1} of the frame nor a blend of the two`];
    }
  }
  const never = met.findIndex((n) => n === 0);
  return never >= 0 ? [`line ${never} of the frame is never drawn whole`] : [];
}

const cases = [
  {name: 'sharp bilinear filtered down', size: [1280, 960], scale: 2, draw: '', canvas: [W, 960], lines: 'rows',
   mode: 'sharp bilinear 4x4', shown: ['screen']},
  {name: 'sharp bilinear filtered across', size: [1100, 800], scale: 2, draw: '', canvas: [1067, H],
   lines: 'columns', mode: 'sharp bilinear 3x4', shown: ['screen']},
  {name: 'sharp bilinear, prescaled in the worker', size: [1920, 1080], scale: 2, draw: '', canvas: [1280, 1000],
   blocks: [4, 5], mode: 'sharp bilinear 4x5', shown: ['sarvel-prescaled']},
  {name: 'sharp bilinear, prescaled on the page\'s thread', size: [1920, 1080], scale: 2, draw: 'noworker',
   canvas: [1280, 1000], blocks: [4, 5], mode: 'sharp bilinear 4x5', shown: ['screen']},
  {name: 'integer', size: [1600, 1200], scale: 1, draw: '', canvas: [W, H], blocks: [1, 1], mode: 'integer 5x6',
   shown: ['screen']},
];

describe('the page\'s drawer on a known frame', {timeout: 120000}, () => {
  for (const c of cases) {
    test(c.name, async () => {
      const server = await serve(siteDir);
      const chromium = await launch({width: c.size[0], height: c.size[1]});
      try {
        const drawn = await drawKnownFrame(chromium.browser, server.url, c.scale, c.draw);
        assert.equal(drawn.drawing.mode, c.mode);
        assert.deepEqual(drawn.shown, c.shown, 'the canvases shown');
        assert.deepEqual([drawn.width, drawn.height], c.canvas);
        if (c.blocks) {
          const wrong = wrongBlocks(drawn, ...c.blocks);
          assert.equal(wrong, 0, `${wrong} pixels of the drawn canvas are not their block's source pixel`);
        } else {
          assert.deepEqual(wrongLines(drawn, c.lines === 'columns'), []);
        }
        // What the viewer sees: each plain quadrant in its colour at its centre.
        assert.deepEqual(quadrantColours(drawn.seen), quadrants.slice(1));
        assert.deepEqual(drawn.errors, []);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }

  // A window resized across the forms: the picture is drawn each time by the canvas that is shown.
  test('sharp bilinear follows the window from the prescale to the filter and back', async () => {
    const server = await serve(siteDir);
    const chromium = await launch({width: 1920, height: 1080});
    try {
      const {page, errors} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await feedKnownFrame(page, 2, '');
      const seenAt = async (size) => {
        await page.setViewport({width: size[0], height: size[1]});
        await waitFor(page, (s) => window.drawnModule.sarvelDrawing().size === s, 10000, size.join('x'));
        const shown = await shownCanvases(page);
        assert.equal(shown.length, 1, `one canvas shown at ${size.join('x')}: ${JSON.stringify(shown)}`);
        assert.deepEqual(quadrantColours(await seenPicture(page, shown[0].rect)), quadrants.slice(1),
                         `the picture at ${size.join('x')}`);
        return shown[0].name;
      };
      assert.equal(await seenAt([1920, 1080]), 'sarvel-prescaled');
      assert.equal(await seenAt([1280, 960]), 'screen');
      assert.equal(await seenAt([1920, 1080]), 'sarvel-prescaled');
      assert.equal(await seenAt([1100, 800]), 'screen');
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });

  // The filter drawn by the page along one axis against the browser's own linear scaling of the
  // prescaled blocks, in the same browser: the viewer sees the same picture, pixel for pixel
  // within the rounding of the two filters' weights.
  // The last: a screen of two device pixels to the CSS pixel, as phones have, where the picture
  // of 1280x960 device pixels is 640x480 in the page.
  for (const [width, height, ratio] of [[1280, 960, 1], [1100, 800, 1], [640, 480, 2]]) {
    test(`sharp bilinear filtered by the page looks as the browser's own at ${width}x${height}` +
         (ratio > 1 ? `, ${ratio} device pixels a pixel` : ''), async () => {
      const server = await serve(siteDir);
      const chromium = await launch({width, height, deviceScaleFactor: ratio});
      try {
        const own = await drawKnownFrame(chromium.browser, server.url, 2, 'blocks');
        const filtered = await drawKnownFrame(chromium.browser, server.url, 2, '');
        assert.notDeepEqual([filtered.width, filtered.height], [own.width, own.height], 'the two drew alike');
        assert.deepEqual([filtered.seen.width, filtered.seen.height], [own.seen.width, own.seen.height]);
        let worst = 0;
        let off = 0;
        for (let i = 0; i < own.seen.data.length; ++i) {
          if (i % 4 === 3) continue;
          const d = Math.abs(own.seen.data[i] - filtered.seen.data[i]);
          worst = Math.max(worst, d);
          if (d > 2) ++off;
        }
        assert.equal(off, 0, `${off} channels differ by more than 2 (the worst by ${worst})`);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }
});
