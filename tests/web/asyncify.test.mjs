// The page's program built with Asyncify's checks (build-web/checked, the sarvel_web_checked
// target): every wait of the show unwinds and rewinds only through instrumented code, or the
// program stops with an abort, which these tests report. They play the page with that program in
// place of the site's, with sound and without, through the credits, the first scenes and Esc.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {launch, openPage, serve, siteDir, sleep, waitFor} from './harness.mjs';

const checkedDir = process.env.SARVEL_CHECKED_DIR || path.join(path.dirname(siteDir), 'checked');

describe('the program with Asyncify\'s checks', {timeout: 180000}, () => {
  for (const sound of ['on', 'off']) {
    test(`sound ${sound}: the show waits, plays on and ends on Esc without an abort`, async () => {
      const replaced = {};
      for (const name of ['sarvel.js', 'sarvel.wasm']) {
        replaced[name] = fs.readFileSync(path.join(checkedDir, name));
      }
      const server = await serve(siteDir, [], replaced);
      const chromium = await launch({width: 800, height: 600});
      try {
        const {page, errors} = await openPage(chromium.browser, server.url);
        await waitFor(page, () => window.sarvelPage.state !== 'loading', 60000);
        assert.equal(await page.evaluate(() => window.sarvelPage.state), 'ready');
        await page.select('#sound', sound);
        await page.click('#go');
        // Ten seconds of the show's 70 Hz refreshes: the credits' waits for song positions, the
        // retrace waits and the first scene changes all yield to the browser many times.
        // A failed unwind surfaces as an uncaught error ("unreachable") or as the page's fault
        // line; either ends the wait at once, so that the test names it instead of timing out.
        const deadline = Date.now() + 60000;
        while (errors.length === 0 && Date.now() < deadline &&
               !(await page.evaluate(() => window.sarvelPage.state !== 'running' ||
                                           !document.getElementById('fault').hidden ||
                                           window.sarvelPage.module?.sarvelStats().refreshes > 700))) {
          await sleep(200);
        }
        const running = await page.evaluate(() => ({
          state: window.sarvelPage.state,
          fault: document.getElementById('fault').hidden ? '' : document.getElementById('fault').textContent,
          presented: window.sarvelPage.module?.sarvelStats().presented,
        }));
        assert.deepEqual({fault: running.fault, errors}, {fault: '', errors: []});
        assert.equal(running.state, 'running');
        assert.ok(running.presented > 0, 'no frame presented in 60 s');
        await page.keyboard.press('Escape');
        await waitFor(page, () => window.sarvelPage.state === 'ended', 60000);
        assert.equal(await page.$eval('#fault', (e) => e.hidden), true,
                     await page.$eval('#fault', (e) => e.textContent));
        assert.deepEqual(errors, []);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }
});
