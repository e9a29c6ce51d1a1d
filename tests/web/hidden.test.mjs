// A hidden page (another tab brought to the front, which headless Chromium reports as hidden
// and throttles as a browser does): without sound the show stands still and goes on from the
// same moment, with sound it keeps in step and hands over no frames while hidden.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {launch, openPage, serve, siteDir, sleep, waitFor} from './harness.mjs';

const stats = (page) => page.evaluate(() => window.sarvelPage.module.sarvelStats());

async function withShow(sound, run) {
  const server = await serve(siteDir);
  const chromium = await launch({width: 800, height: 600});
  try {
    const {page, errors} = await openPage(chromium.browser, server.url);
    // The tab that hides the show when it comes to the front; the show's tab is in front first.
    const other = await chromium.browser.newPage();
    await page.bringToFront();
    await waitFor(page, () => !document.hidden, 5000);
    await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
    await page.select('#sound', sound);
    await page.click('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
    const hide = async () => {
      await other.bringToFront();
      await waitFor(page, () => document.hidden, 5000);
    };
    const show = async () => {
      await page.bringToFront();
      await waitFor(page, () => !document.hidden, 5000);
    };
    await run(page, hide, show);
    assert.deepEqual(errors, []);
  } finally {
    await chromium.close();
    server.close();
  }
}

describe('a hidden page', {timeout: 90000}, () => {
  test('without sound the show pauses while hidden and goes on from there: no jump', async () => {
    await withShow('off', async (page, hide, show) => {
      await sleep(500);
      const a = await stats(page);
      await hide();
      await sleep(3000);
      const b = await stats(page);
      assert.equal(b.hidden, true);
      assert.ok(b.refreshes - a.refreshes < 35,
                `${b.refreshes - a.refreshes} refreshes passed in 3 s hidden`);
      await show();
      await sleep(1000);
      const c = await stats(page);
      assert.equal(c.hidden, false);
      const after = c.refreshes - b.refreshes;
      assert.ok(after >= 55 && after <= 85, `${after} refreshes in the second after the return`);
      assert.ok(c.missed - b.missed <= 3, `${c.missed - b.missed} refreshes missed after the return`);
      assert.equal(await page.evaluate(() => window.sarvelPage.state), 'running');
    });
  });

  test('with sound the show keeps with the music and hands over no frames while hidden', async () => {
    await withShow('on', async (page, hide, show) => {
      // The water moves, so its frames are handed over.
      await waitFor(page, () => window.sarvelPage.module.sarvelStats().songPosition >= 1, 30000);
      await sleep(1500);
      const before = await stats(page);
      await sleep(1000);
      const a = await stats(page);
      const shownPerSecond = a.presented - before.presented;
      await hide();
      const hiddenAt = Date.now();
      await sleep(3000);
      const b = await stats(page);
      const seconds = (Date.now() - hiddenAt) / 1000;
      assert.equal(b.audioState, 'running');
      const heard = (b.heardFrames - a.heardFrames) / b.sampleRate;
      assert.ok(heard > seconds - 0.3 && heard < seconds + 0.6, `${heard} s heard in ${seconds} s hidden`);
      assert.ok(b.presented - a.presented <= 2, `${b.presented - a.presented} frames handed over while hidden`);
      assert.ok(b.withheld - a.withheld > 60, `${b.withheld - a.withheld} frames withheld`);
      await show();
      await sleep(1000);
      const c = await stats(page);
      // As many frames a second as before the page was hidden.
      const after = c.presented - b.presented;
      assert.ok(after >= 0.7 * shownPerSecond && shownPerSecond > 20,
                `${after} frames handed over in the second after the return, ${shownPerSecond} before`);
      assert.ok(c.withheld - b.withheld <= 3, `${c.withheld - b.withheld} withheld after the return`);
    });
  });
});
