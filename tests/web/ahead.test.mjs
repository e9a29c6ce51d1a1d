// The checkpoints made ahead on the start screen: a page left there until they are made seeks far
// at once after Start, on from one of them (none is made again, none is dropped), and lands on
// the native frame; Start while they are being made stops the making at once, the show plays
// from its first refresh as the native program draws it, and seeks go on from what was made.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {
  decodePngs, launch, nativeFramePng, nativeFrames, openPage, readCanvasFrame, removeScratchDirs,
  serve, siteDir, waitFor,
} from './harness.mjs';

const time = (page) => page.evaluate(() => window.sarvelPage.time());
const ahead = (page) => page.evaluate(() => window.sarvelPage.ahead());

// A seek to `refresh`, paused on arrival, landed: the canvas is the native frame.
async function seekLandsOnNativeFrame(page, refresh) {
  await page.evaluate((r) => window.sarvelPage.module._sarvel_web_seek(r, 1), refresh);
  await waitFor(page, (r) => {
    const t = window.sarvelPage.time();
    return t && !t.seeking && t.paused && t.refresh === r;
  }, 60000, refresh);
  const [native] = await decodePngs(page, [nativeFramePng(refresh)]);
  const {rgb, mixed} = await readCanvasFrame(page);
  assert.equal(mixed, 0);
  assert.ok(rgb.equals(native), `the canvas is not the native frame of refresh ${refresh}`);
}

describe('checkpoints made ahead on the start screen', {timeout: 300000}, () => {
  let server;
  let chromium;

  before(async () => {
    server = await serve(siteDir);
    chromium = await launch();
  });

  after(async () => {
    await chromium?.close();
    server?.close();
    removeScratchDirs();
  });

  test('a page left on the start screen until they are made seeks far on from them, onto the native frame', async () => {
    const {page, errors} = await openPage(chromium.browser, server.url);
    await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
    await page.select('#scale', 'integer');
    await waitFor(page, () => window.sarvelPage.ahead().state === 'done', 120000);
    const made = (await ahead(page)).checkpoints;
    // Every step's gate and every 5 s of the long loops, over the show's 5:45.
    assert.ok(made > 60, `only ${made} checkpoints were made`);
    // Start stays on the screen meanwhile and the console has none of the show's text yet.
    assert.equal(await page.$eval('#go', (b) => b.disabled), false);
    assert.equal(await page.$eval('#console', (e) => e.textContent), '');
    await page.click('#go');
    await waitFor(page, () => window.sarvelPage.module && window.sarvelPage.time()?.firstDrawn >= 0, 30000);
    await seekLandsOnNativeFrame(page, 21000);
    await seekLandsOnNativeFrame(page, 11111);
    // The show started is the one they were made of: they all stayed, and the seeks found every
    // place taken already.
    assert.equal((await ahead(page)).checkpoints, made);
    assert.equal((await ahead(page)).state, 'done');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('Start while they are being made stops the making, and the show plays from its first refresh', async () => {
    const native = await nativeFrames(400);
    try {
      const {page, errors} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await page.select('#scale', 'integer');
      await waitFor(page, () => {
        const a = window.sarvelPage.ahead();
        return a.state === 'making' && a.checkpoints >= 3;
      }, 60000);
      await page.click('#go');
      await waitFor(page, () => window.sarvelPage.module && window.sarvelPage.time()?.firstDrawn >= 0, 30000);
      const stopped = await ahead(page);
      assert.equal(stopped.state, 'stopped');
      assert.ok(stopped.checkpoints >= 3, `${stopped.checkpoints} checkpoints kept`);
      // The first picture comes as the start-up on the real clock ends, a few refreshes in, and
      // the console has the start-up text once.
      const first = (await time(page)).firstDrawn;
      assert.ok(first >= 1 && first < 140, `the show started at ${first}`);
      const text = await page.$eval('#console', (e) => e.textContent);
      assert.equal(text.split('-- Sarvel --').length, 2, text);
      const nativeRgb = await decodePngs(page, native.files);
      const {rgb, mixed} = await readCanvasFrame(page);
      assert.equal(mixed, 0);
      assert.notEqual(nativeRgb.findIndex((n) => n.equals(rgb)), -1, 'the canvas is none of the native credits frames');
      // Far past what was made, and back among it.
      await seekLandsOnNativeFrame(page, 20000);
      await seekLandsOnNativeFrame(page, 940);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      native.cleanup();
    }
  });
});
