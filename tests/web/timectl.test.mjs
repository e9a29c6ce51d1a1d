// Time control in the page: a link opens the show at its moment, pause holds the picture and the
// song, the seek bar and Page Down/Page Up land on their refreshes, the bar's buttons take their
// own keys, copy link makes the link to the moment on screen, a screenshot is the exact frame as
// PNG with its pixel aspect, a seek clears a first Esc, and a phone can do the same by touch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {KnownDevices} from 'puppeteer-core';

import {
  decodePngs, launch, nativeFramePng, openPage, readCanvasFrame, removeScratchDirs, scratchDirs, serve,
  siteDir, sleep, waitFor,
} from './harness.mjs';

const time = (page) => page.evaluate(() => window.sarvelPage.time());
const stats = (page) => page.evaluate(() => window.sarvelPage.module.sarvelStats());
const landed = (page) => waitFor(page, () => {
  const t = window.sarvelPage.time();
  return t && !t.seeking && t.refresh > 0;
}, 20000);

// m:ss.s of a refresh's start rounded up to the tenth, as the scene list writes times.
function tenths(refresh) {
  const t = Math.ceil(refresh * 10 / 70);
  return `${Math.floor(t / 600)}:${String(Math.floor(t / 10) % 60).padStart(2, '0')}.${t % 10}`;
}

// The chunks of a PNG file: IHDR's size and pHYs's pixels a unit across and down, and its unit.
function pngHeader(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  const out = {};
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') out.size = [data.readUInt32BE(0), data.readUInt32BE(4), data[8], data[9]];
    if (type === 'pHYs') out.phys = [data.readUInt32BE(0), data.readUInt32BE(4), data[8]];
    at += 12 + length;
  }
  return out;
}

async function start(page, hash = '') {
  if (hash) await page.evaluate((h) => { location.hash = h; }, hash);
  await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
  await page.select('#scale', 'integer');
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.module && window.sarvelPage.time()?.firstDrawn >= 0, 30000);
}

async function showBar(page) {
  await page.mouse.move(300, 300);
  await page.mouse.move(310, 310);
  await waitFor(page, () => !document.getElementById('controls').hidden, 2000);
}

describe('time control in the page', {timeout: 300000}, () => {
  let server;
  let chromium;
  let page;
  let errors;

  before(async () => {
    server = await serve(siteDir);
    chromium = await launch();
  });

  after(async () => {
    await chromium?.close();
    server?.close();
    removeScratchDirs();
  });

  test('a page opened at #t=2:00 shows refresh 8400 first, the native frame', async () => {
    ({page, errors} = await openPage(chromium.browser, server.url + '#t=2:00'));
    await start(page);
    const t = await time(page);
    assert.equal(t.firstDrawn, 8400);
    const [native] = await decodePngs(page, [nativeFramePng(8400)]);
    const {rgb, mixed} = await readCanvasFrame(page);
    assert.equal(mixed, 0);
    // The second end picture stands still from 8290 to 8869: what is on the canvas now is 8400's.
    assert.ok(rgb.equals(native), 'the canvas is not the native frame of refresh 8400');
    assert.equal(await page.$eval('#status', (e) => e.hidden), true);
    // The hash stays as the link gave it while the show plays.
    await sleep(1500);
    assert.equal(await page.evaluate(() => location.hash), '#t=2:00');
    assert.deepEqual(errors, []);
  });

  test('a link with a bad time is a notice in the page\'s words, and the show starts at its beginning', async () => {
    const other = await openPage(chromium.browser, server.url + '#t=1:75');
    await start(other.page);
    const line = await other.page.$eval('#status', (e) => !e.hidden && e.textContent);
    assert.equal(line, 'The link\'s time 1:75 is not in the show (times as 1:23.4 or 83.4 up to 5:45.5, ' +
                       'scenes 1 to 19): it plays from its beginning.');
    const first = (await time(other.page)).firstDrawn;
    // (Its first picture comes as the start-up on the real clock ends, a few refreshes in.)
    assert.ok(first >= 1 && first < 140, `the show started at ${first}`);
    assert.equal(await other.page.$eval('#fault', (e) => e.hidden), true);
    assert.deepEqual(other.errors, []);
    await other.page.close();
  });

  test('the page reads times with the desktop\'s parser of --start', async () => {
    const cases = [
      ['83.4', 5838], ['1:23.4', 5838], ['0:13.5', 945], ['120', 8400], ['scene:12', 12500], ['scene:1', 1],
      ['5:45.5', 24185], ['5:46', -1], ['0:60', -1], ['1:2', -1], ['scene:20', -1], ['scene:0', -1], ['', -1],
      ['abc', -1], ['-1', -1], ['1e3', -1],
    ];
    const got = await page.evaluate((texts) => texts.map((text) => {
      const m = window.sarvelPage.module;
      const bytes = new TextEncoder().encode(text);
      const p = m._malloc(bytes.length + 1);
      m.HEAPU8.set(bytes, p);
      m.HEAPU8[p + bytes.length] = 0;
      const refresh = m._sarvel_web_parse_time(p);
      m._free(p);
      return refresh;
    }), cases.map(([text]) => text));
    assert.deepEqual(cases.map(([text], i) => [text, got[i]]), cases);
  });

  test('a hashchange while playing seeks; a bad one is a notice and the show plays on', async () => {
    await page.evaluate(() => { location.hash = '#scene=2'; });
    // The seek drops what was drawn before it: the first frame drawn after it is 940's.
    await waitFor(page, () => window.sarvelPage.time().firstDrawn === 940, 20000);
    await page.evaluate(() => { location.hash = '#t=9:99'; });
    await waitFor(page, () => !document.getElementById('status').hidden, 2000);
    const line = await page.$eval('#status', (e) => e.textContent);
    assert.match(line, /^The link's time 9:99 is not in the show .*: it plays from its beginning\.$/);
    // A broken escape in the link is a bad value too, not an error of the page.
    await page.evaluate(() => { location.hash = '#scene=%E0%A4%A'; });
    await waitFor(page, () => window.sarvelPage.status.startsWith('The link\'s scene %E0%A4%A is not'), 2000);
    const a = await time(page);
    await sleep(500);
    const b = await time(page);
    assert.ok(!b.seeking && b.refresh > a.refresh && b.refresh < 2554, `the show went to ${b.refresh}`);
    assert.deepEqual(errors, []);
  });

  test('pause holds the picture and the song; play goes on', async () => {
    // The water: every refresh a new picture.
    const moving1 = (await readCanvasFrame(page)).rgb;
    await sleep(300);
    const moving2 = (await readCanvasFrame(page)).rgb;
    assert.ok(!moving1.equals(moving2), 'the water does not move before the pause');
    await page.keyboard.press('Space');
    await waitFor(page, () => window.sarvelPage.time().paused, 2000);
    const a = {t: await time(page), s: await stats(page), rgb: (await readCanvasFrame(page)).rgb};
    await sleep(1500);
    const b = {t: await time(page), s: await stats(page), rgb: (await readCanvasFrame(page)).rgb};
    assert.ok(a.rgb.equals(b.rgb), 'the picture changed while paused');
    assert.equal(b.s.heardFrames, a.s.heardFrames, 'the sound went on while paused');
    assert.equal(b.s.taken, a.s.taken);
    assert.equal(b.t.refresh, a.t.refresh);
    await showBar(page);
    assert.equal(await page.$eval('#play', (e) => e.textContent), 'Play');
    await page.click('#play');
    await sleep(1000);
    const c = {t: await time(page), s: await stats(page)};
    assert.equal(c.t.paused, false);
    assert.ok(c.s.heardFrames - b.s.heardFrames > 0.5 * c.s.sampleRate, 'the sound did not go on');
    assert.ok(c.t.refresh - b.t.refresh >= 35, `${c.t.refresh - b.t.refresh} refreshes after play`);
  });

  test('a click on the seek bar, Page Down, Page Up, Right and Home land on their refreshes', async () => {
    const scenes = await page.evaluate(() => window.sarvelPage.scenes);
    assert.deepEqual(scenes.slice(0, 3).map((s) => s.start), [1, 940, 2554]);
    assert.equal(scenes.length, 19);
    await page.keyboard.press('Space');
    await waitFor(page, () => window.sarvelPage.time().paused, 2000);
    await showBar(page);
    const bar = await page.$eval('#seek', (e) => {
      const r = e.getBoundingClientRect();
      return {left: r.left, width: r.width, y: r.top + r.height / 2};
    });
    const last = (await time(page)).last;
    assert.equal(last, 24190);
    const x = bar.left + 0.6 * bar.width;
    const expected = Math.round(((x - bar.left) / bar.width) * last);
    await page.mouse.click(x, bar.y);
    await landed(page);
    let t = await time(page);
    assert.equal(t.refresh, expected);
    assert.equal(t.paused, true, 'a seek while paused stays paused');
    const next = scenes.find((s) => s.start > expected).start;
    const on = scenes.filter((s) => s.start <= expected).at(-1).start;
    const before = scenes.filter((s) => s.start < on).at(-1).start;
    for (const [key, target] of [['PageDown', next], ['PageUp', on], ['PageUp', before], ['ArrowRight', before + 350],
      ['Home', 1]]) {
      await page.keyboard.press(key);
      await landed(page);
      t = await time(page);
      assert.equal(t.refresh, target, `${key} landed on ${t.refresh}, not ${target}`);
    }
  });

  test('keys typed into the bar\'s buttons act once', async () => {
    assert.equal((await time(page)).paused, true);
    await showBar(page);
    await page.focus('#play');
    await page.keyboard.press('Space');
    await sleep(300);
    assert.equal((await time(page)).paused, false, 'Space on the play button paused and resumed at once');
    await page.keyboard.press('Enter');
    await sleep(300);
    assert.equal((await time(page)).paused, true, 'Enter on the play button did not act once');
    // The seek bar takes the show's own keys, once.
    await page.focus('#seek');
    const from = (await time(page)).refresh;
    await page.keyboard.press('ArrowRight');
    await landed(page);
    assert.equal((await time(page)).refresh, from + 350);
    // Tab brings the bar up when it is hidden and goes through it in its order.
    await page.evaluate(() => { document.getElementById('controls').hidden = true; });
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('controls').contains(document.activeElement)), true);
    await page.focus('#seek');
    const order = [];
    for (let i = 0; i < 8; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['play', 'prev-scene', 'next-scene', 'copy-link', 'screenshot', 'skip', 'end', 'fullscreen']);
    assert.equal(await page.$eval('#controls', (e) => e.hidden), false);
    assert.equal((await time(page)).paused, true);
    await page.evaluate(() => document.activeElement.blur());
  });

  test('F1 draws the overlay over the picture handed to the canvas, never into the show\'s frame', async () => {
    assert.equal((await time(page)).paused, true);
    const frames = () => page.evaluate(() => {
      const m = window.sarvelPage.module;
      const p = m._sarvel_web_frame_rgb();
      const shown = m.sarvelSourcePixels();
      const top = (rgb, channels) => Array.from({length: 320 * 12}, (_, i) => rgb[i * channels] * 65536 + rgb[i * channels + 1] * 256 + rgb[i * channels + 2]);
      return {frame: top(m.HEAPU8.subarray(p, p + 192000), 3), shown: top(shown, 4)};
    });
    const before = await frames();
    assert.deepEqual(before.shown, before.frame);
    await page.keyboard.press('F1');
    await waitFor(page, () => {
      const m = window.sarvelPage.module;
      const p = m._sarvel_web_frame_rgb();
      const shown = m.sarvelSourcePixels();
      for (let i = 0; i < 320 * 12; ++i) if (shown[i * 4] !== m.HEAPU8[p + i * 3]) return true;
      return false;
    }, 2000);
    const on = await frames();
    assert.deepEqual(on.frame, before.frame, 'the overlay went into the show\'s frame');
    assert.notDeepEqual(on.shown, on.frame);
    await page.keyboard.press('F1');
    await sleep(300);
    const off = await frames();
    assert.deepEqual(off.shown, off.frame, 'the overlay stayed after a second F1');
  });

  test('copy link gives the link to the moment on screen, and it opens there', async () => {
    const context = chromium.browser.defaultBrowserContext();
    await context.overridePermissions(server.url.replace(/\/$/, ''), ['clipboard-read', 'clipboard-write']);
    await page.keyboard.press('PageDown');
    await landed(page);
    await page.keyboard.press('Period');
    await landed(page);
    const t = await time(page);
    assert.equal(t.paused, true);
    await showBar(page);
    await page.click('#copy-link');
    await waitFor(page, () => window.sarvelPage.link !== '', 2000);
    const link = await page.evaluate(() => window.sarvelPage.link);
    assert.equal(link, `${server.url}#t=${tenths(t.refresh)}`);
    assert.equal(await page.evaluate(() => location.href), link);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
    // Making the link moves nothing.
    await sleep(300);
    assert.equal((await time(page)).refresh, t.refresh);

    const other = await openPage(chromium.browser, link);
    await start(other.page);
    const first = (await time(other.page)).firstDrawn;
    assert.ok(first >= t.refresh && first < t.refresh + 7, `the link opened at ${first}, not at ${t.refresh}`);
    assert.deepEqual(other.errors, []);
    await other.page.close();
  });

  test('the screenshot button saves the exact frame with its 5:6 pixels, and a 4:3 copy', async () => {
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-shots-'));
    scratchDirs.push(downloads);
    const cdp = await page.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
    const t = await time(page);
    assert.equal(t.paused, true);
    await showBar(page);
    await page.click('#screenshot');
    const name = `sarvel-${tenths(t.refresh).replace(':', '-')}`;
    const exact = path.join(downloads, `${name}.png`);
    const copy = path.join(downloads, `${name}-4x3.png`);
    const deadline = Date.now() + 10000;
    while (!(fs.existsSync(exact) && fs.existsSync(copy)) && Date.now() < deadline) await sleep(100);
    assert.ok(fs.existsSync(exact) && fs.existsSync(copy), `no ${name}.png and -4x3.png in ${fs.readdirSync(downloads)}`);
    assert.deepEqual(pngHeader(fs.readFileSync(exact)), {size: [320, 200, 8, 2], phys: [6, 5, 0]});
    assert.deepEqual(pngHeader(fs.readFileSync(copy)), {size: [1600, 1200, 8, 2], phys: [1, 1, 0]});
    const [shot, native] = await decodePngs(page, [exact, nativeFramePng(t.refresh)]);
    assert.ok(shot.equals(native), `the screenshot is not the native frame of refresh ${t.refresh}`);
    const big = await page.evaluate(async (b64) => {
      const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      c.getContext('2d').drawImage(bitmap, 0, 0);
      const d = c.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
      // Pixel (x, y) of the picture is the block at (5x, 6y).
      const at = (x, y) => [...d.subarray(((6 * y + 5) * 1600 + 5 * x + 4) * 4, ((6 * y + 5) * 1600 + 5 * x + 4) * 4 + 3)];
      return [at(0, 0), at(160, 100), at(319, 199)];
    }, fs.readFileSync(copy).toString('base64'));
    const px = (x, y) => [...shot.subarray((y * 320 + x) * 3, (y * 320 + x) * 3 + 3)];
    assert.deepEqual(big, [px(0, 0), px(160, 100), px(319, 199)]);
    // The notice is drawn over the picture on screen, never into the saved frame.
    assert.ok(!shot.equals((await readCanvasFrame(page)).rgb), 'no notice over the picture after a screenshot');
  });

  test('a seek clears a first Esc, so End the show still ends it from there', async () => {
    await page.keyboard.press('Space');
    await waitFor(page, () => !window.sarvelPage.time().paused, 2000);
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.sarvelPage.time().escapes === 1, 2000);
    await page.keyboard.press('ArrowLeft');
    await landed(page);
    await waitFor(page, () => window.sarvelPage.time().escapes === 0, 5000);
    await showBar(page);
    await page.click('#end');
    await waitFor(page, () => window.sarvelPage.state === 'ended', 10000);
    assert.equal(await page.evaluate(() => window.sarvelPage.exitCode), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('time control on a phone', {timeout: 120000}, () => {
  test('a tap shows the bar; taps pause, seek on the bar and skip a scene', async () => {
    const server = await serve(siteDir);
    const chromium = await launch();
    try {
      const page = await chromium.browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.emulate(KnownDevices['Pixel 5']);
      await page.goto(server.url + '#scene=2');
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await page.select('#sound', 'off');
      await page.tap('#go');
      await waitFor(page, () => window.sarvelPage.module && window.sarvelPage.time()?.firstDrawn === 940, 30000);
      const tapBar = async () => {
        if (await page.$eval('#controls', (e) => e.hidden)) {
          const r = await page.$eval('#stage', (e) => {
            const b = e.getBoundingClientRect();
            return {x: b.left + b.width / 2, y: b.top + b.height / 3};
          });
          await page.touchscreen.tap(r.x, r.y);
        }
        await waitFor(page, () => !document.getElementById('controls').hidden, 2000);
      };
      await tapBar();
      const sizes = await page.$$eval('#controls button, #seek', (es) => es.map((e) => {
        const r = e.getBoundingClientRect();
        return {id: e.id, w: r.width, h: r.height};
      }));
      assert.deepEqual(sizes.filter((b) => b.w < 44 || b.h < 44), [], 'targets under 44 px');
      await page.tap('#play');
      await waitFor(page, () => window.sarvelPage.time().paused, 2000);
      await tapBar();
      await page.tap('#next-scene');
      await landed(page);
      // One reading of the time: two could straddle the animation frame that draws the landing.
      const after = await time(page);
      assert.deepEqual({refresh: after.refresh, paused: after.paused}, {refresh: 2554, paused: true});
      await tapBar();
      const bar = await page.$eval('#seek', (e) => {
        const r = e.getBoundingClientRect();
        return {left: r.left, width: r.width, y: r.top + r.height / 2};
      });
      const x = Math.round(bar.left + 0.25 * bar.width);
      await page.touchscreen.tap(x, bar.y);
      await landed(page);
      assert.equal((await time(page)).refresh, Math.round(((x - bar.left) / bar.width) * 24190));
      // A drag shows where it goes and seeks once let go.
      await tapBar();
      const x2 = Math.round(bar.left + 0.5 * bar.width);
      await page.touchscreen.touchStart(x, bar.y);
      await page.touchscreen.touchMove(Math.round((x + x2) / 2), bar.y);
      await page.touchscreen.touchMove(x2, bar.y);
      assert.equal((await time(page)).seeking, false, 'the drag seeks before it is let go');
      const dragTo = Math.round(((x2 - bar.left) / bar.width) * 24190);
      const label = `${Math.floor(dragTo / 4200)}:${String(Math.floor(dragTo / 70) % 60).padStart(2, '0')} of 5:45`;
      await waitFor(page, (text) => document.getElementById('time').textContent === text, 2000, label);
      await page.touchscreen.touchEnd();
      await landed(page);
      assert.equal((await time(page)).refresh, dragTo);
      await tapBar();
      await page.tap('#play');
      await waitFor(page, () => !window.sarvelPage.time().paused, 2000);
      await tapBar();
      await page.tap('#end');
      await waitFor(page, () => window.sarvelPage.state === 'ended', 10000);
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });
});
