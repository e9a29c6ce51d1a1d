// Every sync flash of the song is drawn on the page's canvas, in each of three whole shows played
// at once (three browsers, so the run takes one show's length). The page is watched on every
// animation frame: the canvas, averaged over a small copy, jumps well above its neighbours for a
// flash, and each such jump must fall on a flash command of the song as it is heard.
// A slow test (about seven minutes): scripts/browser_test.sh runs it with --slow only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {findFlashes, flashTimes} from './flashes.mjs';
import {launch, serve, siteDir, sleep, waitFor} from './harness.mjs';

const kShows = 3;
// Installed before the page's own script: the canvas averaged over a 32x20 copy, with the song's
// heard time, on every animation frame, after the page's draw where it drew (the page asks for
// animation frames only while it has a frame to draw; the watcher's own come after the frame's
// callbacks, on a timer).
function watchCanvas() {
  window.sarvelFlashSamples = [];
  const small = new OffscreenCanvas(32, 20);
  const ctx = small.getContext('2d', {willReadFrequently: true});
  let lastFrame = -1;
  const sample = (t) => {
    const module = window.sarvelPage && window.sarvelPage.module;
    const canvas = document.getElementById('screen');
    if (!module || !canvas || canvas.hidden || canvas.width < 2 || t <= lastFrame) return;
    lastFrame = t;
    ctx.drawImage(canvas, 0, 0, canvas.width, canvas.height, 0, 0, 32, 20);
    const d = ctx.getImageData(0, 0, 32, 20).data;
    let sum = 0;
    for (let p = 0; p < d.length; p += 4) sum += 0.299 * d[p] + 0.587 * d[p + 1] + 0.114 * d[p + 2];
    window.sarvelFlashSamples.push([module._sarvel_web_heard_frames(), sum / (d.length / 4)]);
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((t) => {
    callback(t);
    sample(t);
  });
  const tick = (t) => {
    raf(tick);
    setTimeout(() => sample(t), 0);
  };
  raf(tick);
}

async function playWholeShow(url) {
  const chromium = await launch({width: 640, height: 480});
  try {
    const page = await chromium.browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && errors.push(`console: ${m.text()}`));
    await page.evaluateOnNewDocument(watchCanvas);
    await page.goto(url);
    await waitFor(page, () => window.sarvelPage.state === 'ready', 60000);
    await page.select('#scale', 'nearest');
    await page.click('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 60000);
    // The context's rate, while the sound is open (at the end it is closed).
    let rate = 0;
    // The show lasts a little over six minutes and ends by itself. (Polled here: one wait of
    // that length would outlast the browser protocol's own time limit.)
    const deadline = Date.now() + 9 * 60000;
    while (await page.evaluate(() => window.sarvelPage.state) === 'running') {
      assert.ok(Date.now() < deadline, 'the show did not end within nine minutes');
      rate = rate || await page.evaluate(() => window.sarvelPage.module.sarvelStats().sampleRate);
      await sleep(2000);
    }
    assert.ok(rate > 0, 'the sound was open');
    const raw = await page.evaluate(() => window.sarvelFlashSamples);
    const stats = await page.evaluate(() => window.sarvelPage.module.sarvelStats());
    return {rate, samples: raw.map(([frames, luma]) => ({heard: frames / rate, luma})), stats, errors};
  } finally {
    await chromium.close();
  }
}

test(`every flash of the song is drawn on the canvas in ${kShows} whole shows at once`, {timeout: 12 * 60000}, async () => {
  const expected = flashTimes(fs.readFileSync(path.join(siteDir, 'sarvel.xm')));
  assert.ok(expected.length > 0, 'the song has flash commands');
  const server = await serve(siteDir);
  try {
    const shows = [];
    for (let s = 0; s < kShows; ++s) {
      shows.push(playWholeShow(server.url));
      await sleep(1500);  // their starts apart, so that their flashes do not all fall together
    }
    const results = await Promise.all(shows);
    const faults = [];
    results.forEach((r, s) => {
      const found = findFlashes(r.samples);
      // The heard count starts with the output, a little before the song: that offset is the
      // median distance of the jumps from their nearest flash command, the same for all.
      const near = found.map((f) => expected.reduce((a, t) => (Math.abs(f - t) < Math.abs(f - a) ? t : a)));
      const offsets = found.map((f, i) => f - near[i]).sort((a, b) => a - b);
      const offset = offsets.length ? offsets[offsets.length >> 1] : 0;
      // Each flash is seen within a tenth of a second of its heard time, and nothing else.
      const at = (t) => found.some((f) => Math.abs(f - offset - t) < 0.1);
      const missing = expected.filter((t) => !at(t)).map((t) => t.toFixed(2));
      const stray = found.filter((f) => !expected.some((t) => Math.abs(f - offset - t) < 0.1));
      console.log(`show ${s + 1}: ${expected.length - missing.length} of ${expected.length} flashes drawn ` +
                  `(${offset.toFixed(3)} s after their commands), ${stray.length} other jumps, ` +
                  `${r.samples.length} animation frames watched; ${r.stats.refreshes} refreshes, ` +
                  `${r.stats.missed} missed, ${r.stats.late} taken late, ` +
                  `${r.stats.mustShowLeftOut} flashes or scene starts left out`);
      if (offset < -0.1 || offset > 0.5) faults.push(`show ${s + 1}: flashes ${offset.toFixed(3)} s off the song`);
      if (missing.length) faults.push(`show ${s + 1}: flashes not drawn at ${missing.join(' ')} s`);
      // What the canvas showed around each of them: mean luma per animation frame.
      for (const t of missing) {
        const around = r.samples.filter((x) => Math.abs(x.heard - offset - t) < 0.1);
        console.log(`show ${s + 1}, ${t} s: ${around.map((x) => x.luma.toFixed(0)).join(' ')}`);
      }
      if (stray.length) faults.push(`show ${s + 1}: jumps that are no flash at ${stray.map((t) => t.toFixed(2)).join(' ')} s`);
      if (r.errors.length) faults.push(`show ${s + 1}: ${r.errors.join('; ')}`);
    });
    assert.deepEqual(faults, []);
  } finally {
    server.close();
  }
});
