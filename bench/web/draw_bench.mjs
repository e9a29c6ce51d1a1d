// The page's drawing against a floor, in one headless Chromium run per window size: the plain
// page (plain.html: a 320x200 frame through a palette onto a canvas, scaled by one drawImage),
// then for each scaling mode the page's drawing alone (frames.html: the page's own drawer fed
// the show's frames, recorded by the desktop program, without the show's computation) and the
// whole page playing the show, one after the other in the same browser, each measured over the
// same stretch of wall time, with the plain page again before and after each. Prints the CPU
// share of the renderer (the page and its program) and of the GPU process (compositing), the
// 70 Hz refreshes taken late or missed, those taken as the wait to their picture start began
// whose wait ended late ("woke late": they would have been taken late otherwise), the distinct
// frames drawn a minute, and each row's renderer CPU (and its renderer and GPU CPU together) as a
// multiple of the plain page's runs beside it.
//   node bench/web/draw_bench.mjs [--sizes 1280x960,1920x1080] [--modes integer,sharp,nearest]
//                                 [--from-s S] [--seconds S] [--paths 2d] [--pages drawing,show]
//                                 [--sound on|off]
// --paths: the page's drawing paths to measure each mode with (the page's ?draw=; "default" is
// the page's own choice, so that it can be set beside the others).
// --pages: which of the two rows each mode gets.
// --sound: the page's sound choice for the whole page (on by default; off times it by the clock).
// Mode "none" is the show with its drawing switched off (nearest 4:3, the canvas taken away):
// what the program itself costs, its frames made but not drawn.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {launch, nativeDir, option, serve, siteDir, sleep, waitFor} from '../../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sizes = option('--sizes', '1280x960,1920x1080').split(',').map((s) => s.split('x').map(Number));
const modes = option('--modes', 'integer,sharp,nearest').split(',');
// The show is measured from this many seconds after Start (the credits are still pictures).
const fromS = parseFloat(option('--from-s', '15'));
const seconds = parseFloat(option('--seconds', '30'));
const paths = option('--paths', '').split(',').filter((p) => p !== '').map((p) => (p === 'default' ? '' : p));
const pages = option('--pages', 'drawing,show').split(',');
const sound = option('--sound', 'on');
if (!['on', 'off'].includes(sound)) {
  console.error(`draw_bench.mjs: --sound must be on or off, not ${sound}`);
  process.exit(2);
}
const modeNames = {nearest: 'nearest 4:3', integer: 'integer', sharp: 'sharp bilinear', none: 'show, not drawn'};
const modeValues = {nearest: 0, integer: 1, sharp: 2};

// The show's frames from the same point on, as the desktop program records them: the drawing
// alone plays them over and over (at most 20 s of them).
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-draw-bench-'));
const frameCount = Math.round(Math.min(seconds, 20) * 70);
const recorded = spawnSync(path.join(nativeDir, 'sarvel'),
                           ['--frames', path.join(work, 'frames'), '--from', String(fromS),
                            '--to', String(fromS + frameCount / 70)],
                           {cwd: nativeDir, stdio: ['ignore', 'ignore', 'inherit']});
if (recorded.status !== 0) throw new Error(`the desktop program in ${nativeDir} did not record the frames`);
// One folder served: the page's program and style, the floor and the drawing-alone page.
for (const name of ['sarvel.js', 'sarvel.wasm', 'page.css']) fs.symlinkSync(path.join(siteDir, name), path.join(work, name));
for (const name of ['plain.html', 'plain.js', 'frames.html', 'frames.js']) fs.symlinkSync(path.join(here, name), path.join(work, name));
const site = await serve(siteDir);
const floor = await serve(work);

async function measure(browser, setUp, readStats) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  const cdp = await browser.target().createCDPSession();
  const cpu = async () => {
    const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
    const sum = {renderer: 0, gpu: 0};
    for (const p of processInfo) {
      if (p.type === 'renderer') sum.renderer += p.cpuTime;
      if (p.type === 'GPU') sum.gpu += p.cpuTime;
    }
    return sum;
  };
  const note = await setUp(page);
  const a = {s: await page.evaluate(readStats), c: await cpu(), t: performance.now()};
  await sleep(seconds * 1000);
  const b = {s: await page.evaluate(readStats), c: await cpu(), t: performance.now()};
  await page.close();
  await cdp.detach();
  const wall = (b.t - a.t) / 1000;
  const d = (k) => (b.s[k] ?? 0) - (a.s[k] ?? 0);
  return {
    renderer: (b.c.renderer - a.c.renderer) / wall,
    gpu: (b.c.gpu - a.c.gpu) / wall,
    drawnPerMinute: (60 * d('drawn')) / wall,
    refreshes: d('refreshes'),
    late: d('late'),
    wokeLate: d('wokeLate'),
    missed: d('missed'),
    note,
    errors,
  };
}

const plainRun = (browser) => measure(browser, async (page) => {
  await page.goto(floor.url + 'plain.html');
  await sleep(3000);
  return '';
}, () => window.plainStats);

const drawingRun = (browser, mode, path) => measure(browser, async (page) => {
  await page.goto(`${floor.url}frames.html?count=${frameCount}&scale=${modeValues[mode]}` + (path ? '&draw=' + path : ''));
  await waitFor(page, () => window.framesStats.ready || window.framesStats.fault !== '', 120000);
  const fault = await page.evaluate(() => window.framesStats.fault);
  if (fault) throw new Error(`frames.html: ${fault}`);
  await sleep(3000);
  return page.evaluate(() => {
    const used = window.framesModule.sarvelDrawing();
    return `${used.path}, ${used.mode}${used.notice ? ' (' + used.notice + ')' : ''}`;
  });
}, () => window.framesModule.sarvelStats());

const showRun = (browser, mode, path) => measure(browser, async (page) => {
  await page.goto(site.url + (path ? '?draw=' + path : ''));
  await waitFor(page, () => window.sarvelPage.state === 'ready', 30000);
  await page.select('#sound', sound);
  await page.select('#scale', mode === 'none' ? 'nearest' : mode);
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 30000);
  if (mode === 'none') await page.evaluate(() => { window.sarvelPage.module.sarvelCanvas = null; });
  await sleep(fromS * 1000);
  return page.evaluate(() => {
    const m = window.sarvelPage.module;
    const used = m.sarvelDrawing ? m.sarvelDrawing() : null;
    return used ? `${used.path}, ${used.mode}${used.notice ? ' (' + used.notice + ')' : ''}` : '';
  });
}, () => window.sarvelPage.module.sarvelStats());

const pct = (x) => ((100 * x).toFixed(1) + '%').padStart(7);
try {
  for (const [width, height] of sizes) {
    const {browser, close} = await launch({width, height});
    try {
      // The floor before and after every row, each row set against the two beside it: the
      // machine is shared, and its load drifts over a run. The first plain page only warms up.
      await plainRun(browser);
      const rows = [];
      const floors = [await plainRun(browser)];
      const add = async (name, run) => {
        const r = await run();
        floors.push(await plainRun(browser));
        rows.push([name, r, floors[floors.length - 2], floors[floors.length - 1]]);
      };
      for (const mode of modes) {
        for (const p of paths.length ? paths : ['']) {
          const name = (modeNames[mode] ?? mode) + (p ? ` ?draw=${p}` : paths.length ? ' (default)' : '');
          if (pages.includes('drawing') && mode !== 'none') await add(`${name}, drawing`, () => drawingRun(browser, mode, p));
          if (pages.includes('show') || mode === 'none') await add(`${name}, page`, () => showRun(browser, mode, p));
        }
      }
      const spread = Math.max(...floors.map((f) => f.renderer)) / Math.min(...floors.map((f) => f.renderer));
      console.log(`${width}x${height}, ${seconds} s each, the show from ${fromS} s after Start; ` +
                  `the plain page's renderer ${floors.map((f) => pct(f.renderer).trim()).join(' ')} (spread ${spread.toFixed(2)}x)`);
      console.log(`  ${'page'.padEnd(26)} renderer    GPU  ratio  +GPU ratio  drawn/min  refreshes  late  missed  woke late`);
      for (const [name, r, f0, f1] of rows) {
        const floorCpu = (f0.renderer + f1.renderer) / 2;
        const floorBoth = (f0.renderer + f0.gpu + f1.renderer + f1.gpu) / 2;
        console.log(`  ${name.padEnd(26)} ${pct(r.renderer)} ${pct(r.gpu)} ${(r.renderer / floorCpu).toFixed(2).padStart(5)}x ` +
                    `${((r.renderer + r.gpu) / floorBoth).toFixed(2).padStart(9)}x ${Math.round(r.drawnPerMinute).toString().padStart(10)} ` +
                    `${String(r.refreshes).padStart(10)} ${String(r.late).padStart(5)} ${String(r.missed).padStart(7)} ${String(r.wokeLate).padStart(10)}` +
                    (r.note ? `  ${r.note}` : '') + (r.errors.length ? `  errors: ${r.errors.join('; ')}` : ''));
      }
    } finally {
      await close();
    }
  }
} finally {
  site.close();
  floor.close();
  fs.rmSync(work, {recursive: true, force: true});
}
