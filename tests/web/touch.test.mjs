// Phones and tablets, emulated with their screens and touch: the start screen fits with targets
// a finger can hit, the show starts by a tap, a tap on the picture brings the controls, which
// skip the rest, end the show and go full screen (or fill the window where a page cannot have
// full screen); Esc there only leaves it.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {KnownDevices} from 'puppeteer-core';

import {launch, serve, siteDir, sleep, waitFor} from './harness.mjs';

const devices = KnownDevices;
const small = {
  name: '320 px phone',
  userAgent: devices['iPhone 13'].userAgent,
  viewport: {width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true, isLandscape: false},
};
const shots = process.env.SARVEL_WEB_SHOTS || path.join(siteDir, '..', 'shots');

async function open(browser, url, device, setup) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.emulate(device);
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.goto(url);
  await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
  return {page, errors};
}

// What iPhone Safari offers a page: no element full screen, and an audio session to set.
function likeIphoneSafari() {
  Object.defineProperty(Element.prototype, 'requestFullscreen', {value: undefined, configurable: true});
  Object.defineProperty(Element.prototype, 'webkitRequestFullscreen', {value: undefined, configurable: true});
  Object.defineProperty(navigator, 'audioSession', {value: {type: 'auto'}, configurable: true});
}

const state = (page) => page.evaluate(() => window.sarvelPage.state);
const controlsShown = (page) => page.$eval('#controls', (e) => !e.hidden);

async function tapPicture(page) {
  const box = await page.$eval('#stage', (e) => {
    const r = e.getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 3};
  });
  await page.touchscreen.tap(box.x, box.y);
}

// Brings the controls up with a tap on the picture (unless they are up) and taps one of them.
async function tapControl(page, id) {
  if (!(await controlsShown(page))) await tapPicture(page);
  await waitFor(page, () => !document.getElementById('controls').hidden, 2000);
  await page.tap(`#${id}`);
}

describe('on phones and tablets', {timeout: 180000}, () => {
  let server;
  let chromium;

  before(async () => {
    server = await serve(siteDir);
    chromium = await launch();
  });

  after(async () => {
    await chromium?.close();
    server?.close();
  });

  test('the start screen fits from 320 px wide, every control at least 44 px', async () => {
    for (const device of [small, devices['iPhone 13'], devices['iPhone 13 landscape'], devices['Pixel 5'],
      devices['iPad Mini landscape']]) {
      const {page} = await open(chromium.browser, server.url, device);
      const fit = await page.evaluate(() => {
        const r = document.getElementById('start').getBoundingClientRect();
        const small = [...document.querySelectorAll('#start select, #start button')]
          .filter((e) => !e.hidden)
          .map((e) => ({id: e.id, w: e.getBoundingClientRect().width, h: e.getBoundingClientRect().height}))
          .filter((b) => b.w < 44 || b.h < 44);
        return {
          left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight,
          scrollWidth: document.documentElement.scrollWidth, small,
        };
      });
      const where = `${device.name}: ${JSON.stringify(fit)}`;
      assert.ok(fit.left >= 0 && fit.right <= fit.width, `the form is wider than the screen on ${where}`);
      assert.ok(fit.top >= 0 && fit.bottom <= fit.height, `the form is taller than the screen on ${where}`);
      assert.ok(fit.scrollWidth <= fit.width, `the page scrolls sideways on ${where}`);
      assert.deepEqual(fit.small, [], `controls under 44 px on ${device.name}`);
      if (device === small) await page.screenshot({path: path.join(shots, 'start-320.png')});
      await page.close();
    }
  });

  test('iPhone: tap Start, the controls skip the rest and end the show; full window, Esc leaves it', async () => {
    const {page, errors} = await open(chromium.browser, server.url, devices['iPhone 13'], likeIphoneSafari);
    await page.tap('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
    assert.equal(await page.evaluate(() => navigator.audioSession.type), 'playback');
    const s = await page.evaluate(() => window.sarvelPage.module.sarvelStats());
    assert.equal(s.audioState, 'running');
    assert.equal(await controlsShown(page), false);

    // A tap shows the controls, which go again after a few seconds; a second tap hides them.
    await tapPicture(page);
    assert.equal(await controlsShown(page), true);
    const sizes = await page.$$eval('#controls button', (bs) => bs.map((b) => {
      const r = b.getBoundingClientRect();
      return Math.min(r.width, r.height);
    }));
    assert.ok(sizes.every((d) => d >= 44), `control sizes ${sizes}`);
    await waitFor(page, () => document.getElementById('controls').hidden, 6000);
    await tapPicture(page);
    await tapPicture(page);
    assert.equal(await controlsShown(page), false);

    // No element full screen here: the picture fills the window, and Esc only leaves that.
    await tapControl(page, 'fullscreen');
    const filled = await page.evaluate(() => {
      const r = document.getElementById('stage').getBoundingClientRect();
      return {on: document.documentElement.classList.contains('full-window'), left: r.left, top: r.top,
              width: r.width, height: r.height, innerWidth, innerHeight};
    });
    assert.deepEqual(filled, {on: true, left: 0, top: 0, width: filled.innerWidth, height: filled.innerHeight,
                              innerWidth: filled.innerWidth, innerHeight: filled.innerHeight});
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('full-window')), false);

    // The first Esc the show gets skips the scenes not yet begun: the show plays on (an Esc
    // that had reached it from the full window would make this the second, ending it at once).
    await tapControl(page, 'skip');
    await sleep(1500);
    assert.equal(await state(page), 'running');
    await tapControl(page, 'end');
    await waitFor(page, () => window.sarvelPage.state === 'ended', 5000);
    assert.equal(await page.evaluate(() => window.sarvelPage.exitCode), 0);
    assert.match(await page.$eval('#console', (e) => e.textContent), /Thank you for watching this demo/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
    await page.screenshot({path: path.join(shots, 'end-iphone.png')});

    // Watch again: back to the start screen with the program kept, and it plays again.
    await page.tap('#again');
    assert.equal(await state(page), 'ready');
    await page.tap('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
    assert.equal(await state(page), 'running');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('Pixel in landscape: full screen from the controls, Esc only leaves it', async () => {
    const {page, errors} = await open(chromium.browser, server.url, devices['Pixel 5 landscape']);
    await page.select('#sound', 'off');
    await page.tap('#go');
    await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
    await tapControl(page, 'fullscreen');
    await waitFor(page, () => document.fullscreenElement?.id === 'stage', 5000);
    await page.keyboard.press('Escape');
    await waitFor(page, () => document.fullscreenElement === null, 5000);
    // Had the Esc reached the show, the next one would be its second and end the show at once.
    await page.keyboard.press('Escape');
    await sleep(1500);
    assert.equal(await state(page), 'running');
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.sarvelPage.state === 'ended', 5000);
    assert.equal(await page.evaluate(() => window.sarvelPage.exitCode), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
