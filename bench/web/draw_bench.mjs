// The page's drawing against a floor, in one headless Chromium run per window size: the plain
// page (plain.html: a 320x200 frame through a palette onto a canvas, scaled by one drawImage)
// and the show in each scaling mode, one after the other in the same browser, each measured
// over the same stretch of wall time. Prints the CPU share of the renderer (the page and its
// program) and of the GPU process (compositing), the 70 Hz refreshes taken late or missed and
// the distinct frames drawn a minute, and each mode's renderer CPU as a multiple of the plain
// page's.
//   node bench/web/draw_bench.mjs [--sizes 1280x960,1920x1080] [--modes integer,sharp,nearest]
//                                 [--from-s S] [--seconds S] [--paths webgl,2d]
// --paths: the page's drawing paths to measure each mode with (the page's ?draw=).
// Mode "none" is the show with its drawing switched off (nearest 4:3, the canvas taken away):
// what the program itself costs, its frames made but not drawn.
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {launch, serve, siteDir, sleep, waitFor} from '../../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const sizes = option('--sizes', '1280x960,1920x1080').split(',').map((s) => s.split('x').map(Number));
const modes = option('--modes', 'integer,sharp,nearest').split(',');
// The show is measured from this many seconds after Start (the credits are still pictures).
const fromS = parseFloat(option('--from-s', '15'));
const seconds = parseFloat(option('--seconds', '30'));
const paths = option('--paths', '').split(',').filter((p) => p !== '');
const modeNames = {0: 'nearest 4:3', 1: 'integer', 2: 'sharp bilinear', none: 'show, not drawn'};

const site = await serve(siteDir);
const floor = await serve(here);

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

const showRun = (browser, mode, path) => measure(browser, async (page) => {
  await page.goto(site.url + (path ? '?draw=' + path : ''));
  await waitFor(page, () => window.sarvelPage.state === 'ready', 30000);
  await page.select('#sound', 'on');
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
      const rows = [['plain page', await plainRun(browser)]];
      for (const mode of modes) {
        for (const p of paths.length ? paths : ['']) {
          rows.push([modeNames[mode] ?? mode, await showRun(browser, mode, p)]);
        }
      }
      // The floor once more at the end: the spread between the two is the run's own noise.
      rows.push(['plain page', await plainRun(browser)]);
      const floorCpu = (rows[0][1].renderer + rows[rows.length - 1][1].renderer) / 2;
      const floorBoth = (rows[0][1].renderer + rows[0][1].gpu + rows[rows.length - 1][1].renderer +
                         rows[rows.length - 1][1].gpu) / 2;
      console.log(`${width}x${height}, ${seconds} s each, the show from ${fromS} s after Start`);
      console.log('  page             renderer    GPU  ratio  +GPU ratio  drawn/min  refreshes  late  missed');
      for (const [name, r] of rows) {
        console.log(`  ${name.padEnd(15)} ${pct(r.renderer)} ${pct(r.gpu)} ${(r.renderer / floorCpu).toFixed(2).padStart(5)}x ` +
                    `${((r.renderer + r.gpu) / floorBoth).toFixed(2).padStart(9)}x ${Math.round(r.drawnPerMinute).toString().padStart(10)} ` +
                    `${String(r.refreshes).padStart(10)} ${String(r.late).padStart(5)} ${String(r.missed).padStart(7)}` +
                    (r.note ? `  ${r.note}` : '') + (r.errors.length ? `  errors: ${r.errors.join('; ')}` : ''));
      }
    } finally {
      await close();
    }
  }
} finally {
  site.close();
  floor.close();
}
