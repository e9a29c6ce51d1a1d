// Measures the page in headless Chromium over the whole show (a report, not a test): for each
// 10-second stretch, the 70 Hz refreshes the show missed or took late and the CPU time of the
// renderer (the page and its program), the GPU process (compositing), the audio service and the
// browser process;
// then the same for the busiest minute; first, how long the page took to be ready and the first
// frame to come after Start, over a link of the speed given (--mbit, none by default).
//   node tests/web/measure.mjs [--scale integer|sharp|nearest] [--width W --height H] [--seconds S] [--shots DIR]
//                              [--mbit M]
import {launch, openPage, option, serve, siteDir, sleep, waitFor} from './harness.mjs';

const scale = option('--scale', 'sharp');
const width = parseInt(option('--width', '1280'), 10);
const height = parseInt(option('--height', '960'), 10);
const seconds = parseInt(option('--seconds', '400'), 10);
const mbit = parseFloat(option('--mbit', '0'));
// A screenshot every 30 s into this folder, to look at the scenes as the page shows them.
const shotsDir = option('--shots', '');
const windowS = 10;

const server = await serve(siteDir);
const {browser, close} = await launch({width, height});
try {
  const {page, errors} = await openPage(browser, 'about:blank');
  if (mbit > 0) {
    const link = await page.createCDPSession();
    await link.send('Network.enable');
    await link.send('Network.emulateNetworkConditions', {
      offline: false, latency: 40, downloadThroughput: mbit * 1e6 / 8, uploadThroughput: mbit * 1e6 / 8,
    });
  }
  const opened = Date.now();
  await page.goto(server.url);
  const cdp = await browser.target().createCDPSession();
  const cpu = async () => {
    const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
    const sum = {renderer: 0, gpu: 0, audio: 0, browser: 0};
    for (const p of processInfo) {
      const kind = p.type === 'GPU' ? 'gpu' : /audio/i.test(p.type) ? 'audio' : p.type;
      sum[kind] = (sum[kind] || 0) + p.cpuTime;
    }
    return sum;
  };
  await waitFor(page, () => window.sarvelPage.state === 'ready', 120000);
  const readyS = (Date.now() - opened) / 1000;
  await page.select('#scale', scale);
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.module && window.sarvelPage.module.sarvelStats().presented > 0, 30000);
  const firstMs = await page.evaluate(() =>
    window.sarvelPage.module.sarvelStats().firstPresentedMs - window.sarvelPage.startedMs);
  console.log(`ready ${readyS.toFixed(2)} s after opening${mbit > 0 ? ` over ${mbit} Mbit/s` : ''}, ` +
              `first frame ${firstMs.toFixed(0)} ms after Start`);
  const stats = () => page.evaluate(() => window.sarvelPage.module.sarvelStats());

  const rows = [];
  let prev = {s: await stats(), c: await cpu(), t: performance.now()};
  for (let elapsed = 0; elapsed < seconds; elapsed += windowS) {
    await sleep(windowS * 1000);
    const state = await page.evaluate(() => window.sarvelPage.state);
    if (state !== 'running') break;
    if (shotsDir && elapsed % 30 === 0) {
      await page.screenshot({path: `${shotsDir}/scene-${String(elapsed + windowS).padStart(3, '0')}s.png`});
    }
    const now = {s: await stats(), c: await cpu(), t: performance.now()};
    const wall = (now.t - prev.t) / 1000;
    rows.push({
      from: elapsed,
      refreshes: now.s.refreshes - prev.s.refreshes,
      missed: now.s.missed - prev.s.missed,
      late: now.s.late - prev.s.late,
      drawn: now.s.drawn - prev.s.drawn,
      animationFrames: now.s.animationFrames - prev.s.animationFrames,
      renderer: (now.c.renderer - prev.c.renderer) / wall,
      gpu: (now.c.gpu - prev.c.gpu) / wall,
      audio: (now.c.audio - prev.c.audio) / wall,
      browser: (now.c.browser - prev.c.browser) / wall,
      position: now.s.songPosition,
    });
    prev = now;
  }
  const pct = (x) => (100 * x).toFixed(1).padStart(5) + '%';
  console.log(`scale ${scale}, viewport ${width}x${height}, audio ${prev.s.audioOutput} at ${prev.s.sampleRate} Hz`);
  console.log('   from  song  refreshes  missed  late>2ms  drawn/rAF   renderer    GPU  audio browser');
  for (const r of rows) {
    console.log(`${String(r.from).padStart(6)}s ${String(r.position).padStart(5)} ${String(r.refreshes).padStart(10)} ` +
                `${String(r.missed).padStart(7)} ${String(r.late).padStart(9)} ` +
                `${(r.drawn + '/' + r.animationFrames).padStart(10)} ${pct(r.renderer).padStart(10)} ${pct(r.gpu)} ${pct(r.audio)} ${pct(r.browser)}`);
  }
  // The busiest minute: the six stretches in a row with the most renderer time.
  let best = -1;
  let bestAt = 0;
  for (let i = 0; i + 6 <= rows.length; ++i) {
    const load = rows.slice(i, i + 6).reduce((a, r) => a + r.renderer, 0);
    if (load > best) {
      best = load;
      bestAt = i;
    }
  }
  if (best >= 0) {
    const m = rows.slice(bestAt, bestAt + 6);
    const total = (k) => m.reduce((a, r) => a + r[k], 0);
    console.log(`busiest minute (from ${m[0].from}s): ${total('refreshes')} refreshes, ${total('missed')} missed, ` +
                `${total('late')} taken more than 2 ms late; renderer ${pct(total('renderer') / 6)} of a core, ` +
                `GPU process ${pct(total('gpu') / 6)}, audio service ${pct(total('audio') / 6)}, ` +
                `browser process ${pct(total('browser') / 6)}`);
  }
  console.log(`whole run: ${prev.s.refreshes} refreshes, ${prev.s.missed} missed, ${prev.s.late} late, ` +
              `latest take ${(prev.s.maxLateUs / 1000).toFixed(1)} ms after it was due`);
  if (errors.length) console.log('page errors:', errors.join('; '));
} finally {
  await close();
  server.close();
}
