// Loading the page over a slow link, as a host that serves the site's precompressed copies sends
// it: how many bytes came over the wire, how long until the start screen said ready, and how
// long from Start to the first frame, each beside its floor measured in the same run: the
// bytes' own time on the link (latency and throughput as set), and one animation frame of the
// same page (the least any picture after a click can take).
//   node bench/web/first_frame.mjs [--mbit 5] [--encoding gzip|br|identity] [--rounds 5]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import {launch, option, siteDir, waitFor} from '../../tests/web/harness.mjs';

const mbit = parseFloat(option('--mbit', '5'));
const encoding = option('--encoding', 'gzip');
const rounds = parseInt(option('--rounds', '5'), 10);
const latencyMs = 40;
if (!['gzip', 'br', 'identity'].includes(encoding)) {
  console.error(`first_frame.mjs: --encoding must be gzip, br or identity, not ${encoding}`);
  process.exit(2);
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
};
const suffix = {gzip: '.gz', br: '.br', identity: ''}[encoding];

// A static host that answers with the precompressed copy where the browser accepts its encoding.
function serve() {
  let sent = 0;
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(siteDir, path.normalize(name));
    if (!file.startsWith(siteDir + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const accepted = (req.headers['accept-encoding'] || '').split(',').map((s) => s.trim().split(';')[0]);
    const packed = suffix !== '' && accepted.includes(encoding) && fs.existsSync(file + suffix);
    const body = fs.readFileSync(packed ? file + suffix : file);
    sent += body.length;
    const headers = {'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Content-Length': body.length};
    if (packed) headers['Content-Encoding'] = encoding;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      sent: () => sent,
      reset: () => { sent = 0; },
      close: () => server.close(),
    }));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const server = await serve();
const chromium = await launch({width: 1024, height: 768});
const rows = [];
try {
  for (let r = 0; r < rounds; ++r) {
    const page = await chromium.browser.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', {cacheDisabled: true});
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: latencyMs, downloadThroughput: mbit * 1e6 / 8, uploadThroughput: mbit * 1e6 / 8,
    });
    server.reset();
    const opened = Date.now();
    await page.goto(server.url);
    await waitFor(page, () => window.sarvelPage.state !== 'loading', 120000);
    const readyS = (Date.now() - opened) / 1000;
    const state = await page.evaluate(() => window.sarvelPage.state);
    if (state !== 'ready') throw new Error(`the page ended its loading in state ${state}`);
    const bytes = server.sent();
    // The page's animation frame: the median of ten intervals.
    const frameMs = await page.evaluate(() => new Promise((resolve) => {
      const times = [];
      const step = (t) => {
        times.push(t);
        if (times.length < 11) {
          requestAnimationFrame(step);
          return;
        }
        const gaps = times.slice(1).map((x, i) => x - times[i]).sort((a, b) => a - b);
        resolve(gaps[5]);
      };
      requestAnimationFrame(step);
    }));
    await page.select('#sound', 'off');
    await page.click('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 30000);
    const firstMs = await page.evaluate(() =>
      window.sarvelPage.module.sarvelStats().firstPresentedMs - window.sarvelPage.startedMs);
    // The page's files come in on a few connections at once: the link's floor is the bytes at
    // its rate plus one round trip for the page and one for what it asks for.
    const linkS = bytes * 8 / (mbit * 1e6) + 2 * latencyMs / 1000;
    rows.push({bytes, readyS, linkS, firstMs, frameMs});
    await page.close();
  }
} finally {
  await chromium.close();
  server.close();
}

for (const [i, row] of rows.entries()) {
  console.log(`round ${i + 1}: ${(row.bytes / 1e6).toFixed(3)} MB sent (${encoding}), ready ${row.readyS.toFixed(2)} s ` +
              `(link floor ${row.linkS.toFixed(2)} s), first frame ${row.firstMs.toFixed(0)} ms after Start ` +
              `(one animation frame ${row.frameMs.toFixed(1)} ms)`);
}
const ready = median(rows.map((r) => r.readyS / r.linkS));
const first = median(rows.map((r) => r.firstMs));
const frame = median(rows.map((r) => r.frameMs));
console.log(`median over ${rows.length} rounds at ${mbit} Mbit/s: ready after ${ready.toFixed(2)}x the link floor; ` +
            `first frame ${first.toFixed(0)} ms after Start, ${(first / frame).toFixed(1)}x one animation frame`);
