// Where the page's CPU goes: the whole page playing the show in one headless Chromium, and each
// thread of its renderer and GPU processes with its share of a core over the same stretch of wall
// time (read from /proc, so Linux only), threads of one name summed.
//   node bench/web/threads.mjs [--size 1280x960] [--mode sharp|integer|nearest] [--draw PATH]
//                              [--from-s S] [--seconds S] [--sound on|off]
// --draw: the page's drawing path (its ?draw=), the page's own choice without it.
import fs from 'node:fs';

import {launch, option, serve, siteDir, sleep, waitFor} from '../../tests/web/harness.mjs';

const [width, height] = option('--size', '1280x960').split('x').map(Number);
const mode = option('--mode', 'sharp');
const draw = option('--draw', '');
const fromS = parseFloat(option('--from-s', '15'));
const seconds = parseFloat(option('--seconds', '15'));
const sound = option('--sound', 'on');
if (!['sharp', 'integer', 'nearest'].includes(mode) || !['on', 'off'].includes(sound) || !(seconds > 0)) {
  console.error('usage: node bench/web/threads.mjs [--size WxH] [--mode sharp|integer|nearest] [--draw PATH] ' +
                '[--from-s S] [--seconds S] [--sound on|off]');
  process.exit(2);
}
const ticksPerSecond = 100;  // USER_HZ on Linux

// Each thread's CPU ticks (user and system) by thread id, with its name.
function threads(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(tid, {name, ticks: Number(fields[11]) + Number(fields[12])});
    } catch {
      // The thread ended between the listing and the read.
    }
  }
  return out;
}

const site = await serve(siteDir);
const {browser, close} = await launch({width, height});
try {
  const cdp = await browser.target().createCDPSession();
  const page = await browser.newPage();
  await page.goto(site.url + (draw ? '?draw=' + encodeURIComponent(draw) : ''));
  await waitFor(page, () => window.sarvelPage.state === 'ready', 30000);
  await page.select('#sound', sound);
  await page.select('#scale', mode);
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 30000);
  await sleep(fromS * 1000);
  const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
  const processes = processInfo.filter((p) => p.type === 'renderer' || p.type === 'GPU');
  const before = processes.map((p) => threads(p.id));
  const stats0 = await page.evaluate(() => window.sarvelPage.module.sarvelStats());
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const after = processes.map((p) => threads(p.id));
  const wall = (performance.now() - t0) / 1000;
  const stats1 = await page.evaluate(() => window.sarvelPage.module.sarvelStats());
  const used = await page.evaluate(() => window.sarvelPage.module.sarvelDrawing());
  console.log(`${width}x${height}, ${used.path}, ${used.mode}, sound ${sound}, ${seconds} s from ${fromS} s after Start: ` +
              `${stats1.drawn - stats0.drawn} frames drawn, ${stats1.late - stats0.late} refreshes taken late`);
  const share = (ticks) => `${((100 * ticks) / ticksPerSecond / wall).toFixed(1)}%`;
  processes.forEach((p, i) => {
    const byName = new Map();
    for (const [tid, t] of after[i]) {
      const d = t.ticks - (before[i].get(tid)?.ticks ?? 0);
      byName.set(t.name, (byName.get(t.name) ?? 0) + d);
    }
    const total = [...byName.values()].reduce((a, b) => a + b, 0);
    if (total === 0) return;
    const parts = [...byName].filter(([, d]) => d > 0).sort((a, b) => b[1] - a[1]);
    console.log(`  ${p.type} ${share(total)}: ` + parts.map(([n, d]) => `${n} ${share(d)}`).join(', '));
  });
} finally {
  await close();
  site.close();
}
