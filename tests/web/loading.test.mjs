// Loading while the start screen is shown: progress over a slow link, nothing fetched after
// Start, a damaged program found before Start in one line, and a retry where one can help.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {launch, openPage, serve, siteDir, sleep, waitFor} from './harness.mjs';

const state = (page) => page.evaluate(() => window.sarvelPage.state);

describe('loading the page', {timeout: 120000}, () => {
  test('over a 5 Mbit/s link: progress, then Start, and nothing is fetched after Start', async (t) => {
    const server = await serve(siteDir);
    const chromium = await launch({width: 1024, height: 768});
    try {
      const page = await chromium.browser.newPage();
      const cdp = await page.createCDPSession();
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 40, downloadThroughput: 5e6 / 8, uploadThroughput: 1e6 / 8,
      });
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(server.url);
      // The start screen is up while the files come in, Start waiting for them.
      await waitFor(page, () => document.getElementById('progress').value > 0.05, 20000);
      const during = await page.evaluate(() => ({
        state: window.sarvelPage.state,
        formShown: !document.getElementById('start').hidden,
        go: document.getElementById('go').disabled,
        text: document.getElementById('loaded').textContent,
        value: document.getElementById('progress').value,
      }));
      assert.equal(during.state, 'loading');
      assert.ok(during.formShown);
      assert.equal(during.go, true);
      assert.match(during.text, /^Loading the show: \d+\.\d of \d+\.\d MB$/);
      assert.ok(during.value < 1, `progress ${during.value} while loading`);
      await waitFor(page, () => window.sarvelPage.state !== 'loading', 60000);
      assert.equal(await state(page), 'ready');
      assert.equal(await page.$eval('#loaded', (e) => e.textContent), 'Ready.');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'go');

      const before = server.requests.length;
      await page.select('#sound', 'off');
      await page.click('#go');
      await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
      const ms = await page.evaluate(() => {
        const p = window.sarvelPage;
        return p.module.sarvelStats().firstPresentedMs - p.startedMs;
      });
      t.diagnostic(`first frame ${Math.round(ms)} ms after Start`);
      assert.deepEqual(server.requests.slice(before), [], 'requests made after Start');
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });

  test('a damaged program is found before Start: one line of the page\'s, and no retry', async () => {
    const wasm = fs.readFileSync(path.join(siteDir, 'sarvel.wasm'));
    const damaged = Buffer.from(wasm);
    damaged.fill(0x5a, 4096, 8192);
    const server = await serve(siteDir, [], {'sarvel.wasm': damaged});
    const chromium = await launch({width: 800, height: 600});
    try {
      const {page} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state !== 'loading', 30000);
      assert.equal(await state(page), 'fault');
      const line = await page.$eval('#fault', (e) => e.textContent);
      assert.equal(line, 'sarvel.wasm is damaged: this browser cannot run it as the show\'s program');
      assert.equal(await page.$eval('#go', (b) => b.disabled), true);
      assert.equal(await page.$eval('#retry', (b) => b.hidden), true);
    } finally {
      await chromium.close();
      server.close();
    }
  });

  test('a busy server: one line and "Try again", which fetches only what failed', async () => {
    const server = await serve(siteDir, [], {}, ['sarvel.dat.pack']);
    const chromium = await launch({width: 800, height: 600});
    try {
      const {page, errors} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state !== 'loading', 30000);
      assert.equal(await state(page), 'fault');
      assert.equal(await page.$eval('#fault', (e) => e.textContent),
                   'sarvel.dat.pack could not be loaded: the server answered 503 Service Unavailable');
      assert.equal(await page.$eval('#retry', (b) => b.hidden), false);
      const before = server.requests.length;
      await page.click('#retry');
      await waitFor(page, () => window.sarvelPage.state !== 'loading', 30000);
      assert.equal(await state(page), 'ready');
      assert.deepEqual(server.requests.slice(before), ['sarvel.dat.pack']);
      assert.equal(await page.$eval('#fault', (e) => e.hidden), true);
      assert.equal(await page.$eval('#retry', (b) => b.hidden), true);
      // The 503 itself is the browser's console error for a failed request; nothing else.
      assert.deepEqual(errors.filter((e) => !/503/.test(e)), []);
    } finally {
      await chromium.close();
      server.close();
    }
  });
});

describe('the precompressed copies', () => {
  test('a .gz and a .br copy are beside each file of the page and unpack to it', async () => {
    const zlib = await import('node:zlib');
    for (const name of fs.readdirSync(siteDir).filter((n) => !/\.(gz|br)$/.test(n))) {
      const bytes = fs.readFileSync(path.join(siteDir, name));
      assert.ok(zlib.gunzipSync(fs.readFileSync(path.join(siteDir, name + '.gz'))).equals(bytes), name + '.gz');
      assert.ok(zlib.brotliDecompressSync(fs.readFileSync(path.join(siteDir, name + '.br'))).equals(bytes),
                name + '.br');
    }
  });
});
