// Live seeks in the page against a floor, in one run: the show plays in headless Chromium and is
// sent to 50 random refreshes (a fixed seed), each timed from the request to the animation frame
// that draws the target's picture; the floor is the desktop program replaying the show to the
// same refreshes on its virtual platform (`sarvel --frames DIR --from T --to T'`, a one-frame
// clip, timed as a whole process). Prints the median, p95 and worst of both and the page's as a
// multiple of the floor's; and, before the seeks, the page's main-thread busy time over 5 s
// paused against 5 s playing (Chromium's TaskDuration), as a share of the wall time and as a
// ratio. Before Start it waits on the start screen until the page has made its checkpoints ahead
// (--ahead wait, the default), or presses Start at once, which stops that (--ahead start).
// Run by hand after ./web.sh --build; not part of the tests.
//   node bench/web/seek_bench.mjs [--targets 50] [--seed 1] [--sound on|off] [--ahead wait|start]
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launch, nativeDir, option, serve, siteDir, sleep, waitFor} from '../../tests/web/harness.mjs';

const count = parseInt(option('--targets', '50'), 10);
const seed = parseInt(option('--seed', '1'), 10);
const sound = option('--sound', 'on');
const aheadMode = option('--ahead', 'wait');
const lastRefresh = 24190;

// A small fixed generator, so that every run seeks to the same refreshes.
function random(state) {
  let s = state >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}
const next = random(seed);
const targets = Array.from({length: count}, () => 1 + Math.floor(next() * lastRefresh));

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const summary = (ms) => ({median: quantile(ms, 0.5), p95: quantile(ms, 0.95), worst: Math.max(...ms)});

// The floor: the native replay of the show to each refresh, one process each.
const nativeMs = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-seek-bench-'));
for (const target of targets) {
  const dir = path.join(scratch, String(target));
  const from = (Math.floor(target * 1e9 / 70) / 1e9).toFixed(9);
  const to = (Math.floor((target + 1) * 1e9 / 70) / 1e9).toFixed(9);
  const t0 = process.hrtime.bigint();
  const run = spawnSync(path.join(nativeDir, 'sarvel'), ['--frames', dir, '--from', from, '--to', to],
                        {cwd: nativeDir, encoding: 'utf8'});
  nativeMs.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (run.status !== 0) throw new Error(`the native replay to ${target} failed: ${run.stderr}`);
}
fs.rmSync(scratch, {recursive: true, force: true});

// The page: the show playing, each seek timed in the page from the request to the animation
// frame on which the target's picture was drawn.
const server = await serve(siteDir);
const chromium = await launch({width: 1280, height: 960});
const pageMs = [];
let busy = null;
try {
  const page = await chromium.browser.newPage();
  await page.goto(server.url);
  await waitFor(page, () => window.sarvelPage.state === 'ready', 30000);
  await page.select('#sound', sound);
  if (aheadMode === 'wait') {
    await waitFor(page, () => window.sarvelPage.ahead().state === 'done', 180000);
  }
  const made = await page.evaluate(() => window.sarvelPage.ahead());
  console.log(`checkpoints made ahead before Start: ${made.checkpoints} (${made.state || 'not begun'})`);
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.time?.()?.firstDrawn >= 0, 30000);
  await sleep(1000);
  // The main thread's busy share, playing and then paused (the water, scene 2: a new picture
  // every refresh).
  await page.evaluate(() => window.sarvelPage.seek(940));
  await waitFor(page, () => window.sarvelPage.time().firstDrawn === 940, 30000);
  const busyShare = async () => {
    const a = await page.metrics();
    await sleep(5000);
    const b = await page.metrics();
    return (b.TaskDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp);
  };
  const playing = await busyShare();
  await page.keyboard.press('Space');
  await waitFor(page, () => window.sarvelPage.time().paused, 5000);
  const paused = await busyShare();
  await page.keyboard.press('Space');
  busy = {playing, paused};
  for (const target of targets) {
    const ms = await page.evaluate((refresh) => new Promise((resolve, reject) => {
      const t0 = performance.now();
      window.sarvelPage.seek(refresh);
      const poll = () => {
        const t = window.sarvelPage.time();
        if (!t.seeking && t.firstDrawn === refresh) {
          resolve(performance.now() - t0);
        } else if (performance.now() - t0 > 30000) {
          reject(new Error(`the seek to ${refresh} did not land: ${JSON.stringify(t)}`));
        } else {
          requestAnimationFrame(poll);
        }
      };
      requestAnimationFrame(poll);
    }), target);
    pageMs.push(ms);
    await sleep(300);
  }
} finally {
  await chromium.close();
  server.close();
}

const page = summary(pageMs);
const floor = summary(nativeMs);
const line = (name, s) => `${name.padEnd(34)} median ${(s.median / 1000).toFixed(3)} s  p95 ${(s.p95 / 1000).toFixed(3)} s  worst ${(s.worst / 1000).toFixed(3)} s`;
console.log(`main thread busy: playing ${(100 * busy.playing).toFixed(1)}%, paused ${(100 * busy.paused).toFixed(1)}% of the wall time (paused / playing ${(busy.paused / busy.playing).toFixed(3)})`);
console.log(`${count} seeks to random refreshes (seed ${seed}), sound ${sound}`);
console.log(line('page, live seek to the frame drawn', page));
console.log(line('floor, native replay (a process)', floor));
console.log(`page / floor: median ${(page.median / floor.median).toFixed(2)}x  p95 ${(page.p95 / floor.p95).toFixed(2)}x  worst ${(page.worst / floor.worst).toFixed(2)}x`);
